#ifndef LUMORA_WINRES_MEMORYREGISTRY_H
#define LUMORA_WINRES_MEMORYREGISTRY_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace winres {

// Orders names the way the registry compares them: without regard to (ASCII) case.
struct NoCaseLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};

struct RegistryValue
{
    enum class Type { String, Dword, Binary, MultiString };
    Type type = Type::String;
    std::string text;                 // String
    uint32_t number = 0;              // Dword
    std::vector<uint8_t> bytes;       // Binary
    std::vector<std::string> strings; // MultiString

    static RegistryValue string(const std::string& s) { RegistryValue v; v.text = s; return v; }
    std::string describe() const;
    bool operator==(const RegistryValue& other) const;
};

struct RegistryKey
{
    std::map<std::string, RegistryValue, NoCaseLess> values; // "" is the default value
    std::map<std::string, std::unique_ptr<RegistryKey>, NoCaseLess> subkeys;

    RegistryKey* child(const std::string& name) const;
    RegistryKey& openOrCreate(const std::string& name);
    bool removeChild(const std::string& name); // with everything below it
};

// A registry held in memory, for running registration scripts on this machine. Root keys are
// named by their long names (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, ...) or short ones (HKCR, HKCU).
class MemoryRegistry
{
public:
    // The root key for a long or short root name, or null for an unknown name.
    RegistryKey* root(const std::string& rootName);
    // The key at a path "HKCR\CLSID\{...}", or null.
    RegistryKey* find(const std::string& path);
    bool exists(const std::string& path) { return find(path) != nullptr; }
    // The value name (empty for the default) of the key at path, or null.
    const RegistryValue* value(const std::string& path, const std::string& name);
    // Creates the keys of path as needed and returns the last one (null for an unknown root).
    RegistryKey* create(const std::string& path);

    // Every key and value, one line each, in name order: "HKCR\Key" and "HKCR\Key [name] = s 'text'".
    std::vector<std::string> dump() const;
    // Paths of every key below path (path itself not included), sorted.
    std::vector<std::string> keysBelow(const std::string& path);

    // The short name of a root ("HKCR"), or empty for an unknown name.
    static std::string shortRootName(const std::string& rootName);

private:
    std::map<std::string, RegistryKey> roots; // by short name
};

} // namespace winres

#endif
