#ifndef LUMORA_WINRES_TYPELIBRARY_H
#define LUMORA_WINRES_TYPELIBRARY_H

#include <cstdint>
#include <string>
#include <vector>

namespace winres {

// Kinds of type description (TYPEKIND).
enum class TypeKind
{
    Enum = 0,
    Record = 1,
    Module = 2,
    Interface = 3,
    Dispatch = 4,
    CoClass = 5,
    Alias = 6,
    Union = 7
};

// A reference from one type description to another: a type of the same library (by name) or a
// type of an imported library (by its identifier when the reference carries one).
struct TypeReference
{
    bool imported = false;
    std::string name;       // local types
    std::string guid;       // imported types referred to by identifier, else empty
    std::string importFile; // imported types: the file of their library
    int flags = 0;          // implemented interfaces of a class: IMPLTYPEFLAG bits (1 default, 2 source)
};

struct TypeInfoEntry
{
    TypeKind kind = TypeKind::Interface;
    std::string name;
    std::string guid;
    std::string helpString;
    uint16_t majorVersion = 0, minorVersion = 0;
    uint32_t typeFlags = 0;
    int functionCount = 0;
    bool hasBase = false;
    TypeReference base;                      // interfaces: what they derive from
    std::vector<TypeReference> implemented;  // classes: their interfaces
};

// A type library in the MSFT format (what MIDL and widl write, resource TYPELIB): the library's
// attributes, its type descriptions with names and help strings, and the libraries it imports.
class TypeLibrary
{
public:
    bool load(const std::string& path, std::string& error);
    bool parse(const std::vector<uint8_t>& bytes, std::string& error);

    const std::string& name() const { return libraryName; }
    const std::string& guid() const { return libraryGuid; }
    const std::string& helpString() const { return libraryHelp; }
    uint16_t majorVersion() const { return major; }
    uint16_t minorVersion() const { return minor; }
    uint32_t lcid() const { return localeId; }
    const std::vector<TypeInfoEntry>& types() const { return entries; }
    const std::vector<std::string>& importFiles() const { return imports; }
    const TypeInfoEntry* find(const std::string& typeName) const;

private:
    std::string libraryName, libraryGuid, libraryHelp;
    uint16_t major = 0, minor = 0;
    uint32_t localeId = 0;
    std::vector<TypeInfoEntry> entries;
    std::vector<std::string> imports;
};

} // namespace winres

#endif
