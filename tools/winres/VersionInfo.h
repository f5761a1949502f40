#ifndef LUMORA_WINRES_VERSIONINFO_H
#define LUMORA_WINRES_VERSIONINFO_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace winres {

// The fixed part of a version block (VS_FIXEDFILEINFO).
struct FixedFileInfo
{
    uint32_t fileVersionMS = 0, fileVersionLS = 0;
    uint32_t productVersionMS = 0, productVersionLS = 0;
    uint32_t fileFlagsMask = 0, fileFlags = 0, fileOS = 0, fileType = 0, fileSubtype = 0;
};

// A decoded version resource (RT_VERSION): the fixed part, the string tables keyed by their
// language-and-code-page name ("040904B0"), and the translations of "VarFileInfo".
class VersionInfo
{
public:
    // Decodes the resource data; false with a reason when it is not a well-formed version block.
    bool parse(const std::vector<uint8_t>& data, std::string& error);

    const FixedFileInfo& fixed() const { return fixedInfo; }
    const std::map<std::string, std::map<std::string, std::string>>& stringTables() const { return tables; }
    const std::vector<std::pair<uint16_t, uint16_t>>& translations() const { return languageCodePages; }

    // The value of key in the table named tableName; false when either is missing.
    bool value(const std::string& tableName, const std::string& key, std::string& out) const;

private:
    FixedFileInfo fixedInfo;
    std::map<std::string, std::map<std::string, std::string>> tables;
    std::vector<std::pair<uint16_t, uint16_t>> languageCodePages;
};

} // namespace winres

#endif
