#ifndef LUMORA_WINRES_RESOURCEFILE_H
#define LUMORA_WINRES_RESOURCEFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace winres {

// A resource type or name: a number, or a text (compared without regard to case).
struct ResourceId
{
    bool isNumber = true;
    uint16_t number = 0;
    std::string text;

    static ResourceId fromNumber(uint16_t n) { ResourceId id; id.number = n; return id; }
    static ResourceId fromText(const std::string& t) { ResourceId id; id.isNumber = false; id.text = t; return id; }
    bool matches(const ResourceId& other) const;
    std::string describe() const;
};

// Resource types with numbers of their own.
enum : uint16_t
{
    ResourceTypeString = 6,
    ResourceTypeVersion = 16
};

struct Resource
{
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::vector<uint8_t> data;
};

// The resources of a compiled resource file: a COFF object whose .rsrc section holds the resource
// directory (what a resource compiler writes for the linker), or a .res file.
class ResourceFile
{
public:
    // Reads path; false with a reason in error when it is neither form or is damaged.
    bool load(const std::string& path, std::string& error);
    bool parse(const std::vector<uint8_t>& bytes, std::string& error);

    const std::vector<Resource>& resources() const { return entries; }
    // The first resource of that type and name (any language), or null.
    const Resource* find(const ResourceId& type, const ResourceId& name) const;
    // String id of the string tables (RT_STRING blocks of sixteen); false when it is not there.
    bool string(unsigned id, std::string& out) const;

private:
    bool parseCoff(const std::vector<uint8_t>& bytes, std::string& error);
    bool parseRes(const std::vector<uint8_t>& bytes, std::string& error);

    std::vector<Resource> entries;
};

} // namespace winres

#endif
