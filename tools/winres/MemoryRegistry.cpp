/*
 * Keeps a registry tree in memory: four root-name spellings collapse through shortRootName to one
 * short name, and each root is a RegistryKey whose values and subkeys sit in maps ordered by
 * NoCaseLess. Paths are split on backslashes and walked one level at a time, either read-only
 * (find, value, exists) or creating what is absent (create). A root's entry in roots is made the
 * first time it is looked up, so dump lists only roots that some call has touched. dump and
 * keysBelow build their lines by walking the tree depth-first.
 */
#include "MemoryRegistry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace winres {

namespace {

// Cuts at each backslash and keeps empty pieces, so "HKCR\\A" gives {"HKCR", "A"}, a doubled
// backslash gives an empty name between them, and an empty path gives {""}, which no root matches.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : path)
    {
        if (c == '\\')
        {
            parts.push_back(current);
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// Writes the key's own line, then its values, then each subkey recursively, all in NoCaseLess
// order; the default value, named "", prints as "path [] = ...".
void dumpKey(const std::string& path, const RegistryKey& key, std::vector<std::string>& out)
{
    out.push_back(path);
    for (const auto& value : key.values)
        out.push_back(path + " [" + value.first + "] = " + value.second.describe());
    for (const auto& child : key.subkeys)
        dumpKey(path + "\\" + child.first, *child.second, out);
}

// Unlike dumpKey, the starting key itself is not listed; child paths are built from the caller's
// spelling of path plus each stored subkey name.
void collectKeys(const std::string& path, const RegistryKey& key, std::vector<std::string>& out)
{
    for (const auto& child : key.subkeys)
    {
        const std::string childPath = path + "\\" + child.first;
        out.push_back(childPath);
        collectKeys(childPath, *child.second, out);
    }
}

} // namespace

// Compares upper-cased bytes, and a string that is a prefix of the other sorts first ("ab" <
// "ABC"); names that differ only in case are equal, so a map keeps one entry under the spelling
// inserted first.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        const int ca = std::toupper(static_cast<unsigned char>(a[i]));
        const int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

std::string RegistryValue::describe() const
{
    switch (type)
    {
    case Type::String:
        return "s '" + text + "'";
    case Type::Dword:
        return "d '" + std::to_string(number) + "'";
    case Type::Binary:
    {
        // Each byte becomes two upper-case hex digits, e.g. {0x0A, 0xFF} gives "b '0AFF'"; byte
        // has room for two digits and the terminator.
        std::string hex;
        char byte[3];
        for (uint8_t b : bytes)
        {
            std::snprintf(byte, sizeof(byte), "%02X", b);
            hex += byte;
        }
        return "b '" + hex + "'";
    }
    case Type::MultiString:
    {
        std::string joined;
        // Parts are joined by a backslash and a zero character, the same two-character separator
        // the script parser splits on.
        for (std::size_t i = 0; i < strings.size(); ++i)
            joined += (i ? "\\0" : "") + strings[i];
        return "m '" + joined + "'";
    }
    }
    return {};
}

bool RegistryValue::operator==(const RegistryValue& other) const
{
    // Compares every field, including those the type does not use.
    return type == other.type && text == other.text && number == other.number && bytes == other.bytes &&
           strings == other.strings;
}

RegistryKey* RegistryKey::child(const std::string& name) const
{
    const auto found = subkeys.find(name);
    return found == subkeys.end() ? nullptr : found->second.get();
}

RegistryKey& RegistryKey::openOrCreate(const std::string& name)
{
    // operator[] inserts an empty pointer for a new name, so an existing subkey, with its values
    // and children, is returned untouched.
    std::unique_ptr<RegistryKey>& slot = subkeys[name];
    if (!slot)
        slot = std::make_unique<RegistryKey>();
    return *slot;
}

bool RegistryKey::removeChild(const std::string& name)
{
    // Erasing the owning pointer destroys the whole subtree; false when no such child exists.
    return subkeys.erase(name) > 0;
}

std::string MemoryRegistry::shortRootName(const std::string& rootName)
{
    // Lookup ignores case, so "hkey_local_machine" and "HKLM" both give "HKLM".
    static const std::map<std::string, std::string, NoCaseLess> names = {
        {"HKCR", "HKCR"}, {"HKEY_CLASSES_ROOT", "HKCR"},     {"HKCU", "HKCU"}, {"HKEY_CURRENT_USER", "HKCU"},
        {"HKLM", "HKLM"}, {"HKEY_LOCAL_MACHINE", "HKLM"},    {"HKU", "HKU"},   {"HKEY_USERS", "HKU"},
        {"HKCC", "HKCC"}, {"HKEY_CURRENT_CONFIG", "HKCC"},   {"HKPD", "HKPD"}, {"HKEY_PERFORMANCE_DATA", "HKPD"},
        {"HKDD", "HKDD"}, {"HKEY_DYN_DATA", "HKDD"}};
    const auto found = names.find(rootName);
    return found == names.end() ? std::string() : found->second;
}

RegistryKey* MemoryRegistry::root(const std::string& rootName)
{
    const std::string name = shortRootName(rootName);
    // roots[name] creates an empty root on first use, so even a read-only lookup adds that root to
    // later dumps.
    return name.empty() ? nullptr : &roots[name];
}

RegistryKey* MemoryRegistry::find(const std::string& path)
{
    const std::vector<std::string> parts = splitPath(path);
    // Walking stops at the first missing child and returns null; a path that is only a root name
    // returns that root.
    RegistryKey* key = root(parts[0]);
    for (std::size_t i = 1; key && i < parts.size(); ++i)
        key = key->child(parts[i]);
    return key;
}

const RegistryValue* MemoryRegistry::value(const std::string& path, const std::string& name)
{
    RegistryKey* key = find(path);
    if (!key)
        return nullptr;
    const auto found = key->values.find(name);
    return found == key->values.end() ? nullptr : &found->second;
}

RegistryKey* MemoryRegistry::create(const std::string& path)
{
    const std::vector<std::string> parts = splitPath(path);
    RegistryKey* key = root(parts[0]);
    for (std::size_t i = 1; key && i < parts.size(); ++i)
        key = &key->openOrCreate(parts[i]);
    return key;
}

std::vector<std::string> MemoryRegistry::dump() const
{
    std::vector<std::string> out;
    for (const auto& rootKey : roots)
        dumpKey(rootKey.first, rootKey.second, out);
    return out;
}

std::vector<std::string> MemoryRegistry::keysBelow(const std::string& path)
{
    std::vector<std::string> out;
    RegistryKey* key = find(path);
    if (!key)
        return out;
    collectKeys(path, *key, out);
    return out;
}

} // namespace winres
