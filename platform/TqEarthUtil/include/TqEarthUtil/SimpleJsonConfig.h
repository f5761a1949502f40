#ifndef TQEARTHUTIL_SIMPLEJSONCONFIG_H
#define TQEARTHUTIL_SIMPLEJSONCONFIG_H

#include <set>
#include <string>

namespace TqEarthUtil {

// Reads a list of element names from a JSON document at a local path or an http(s) address.
//
// Accepted layouts (anything else reads as no names):
//   ["wall[1001]", "Level 2:Door:4711"]                 a top-level array of strings
//   {"names": ["wall[1001]", "Level 2:Door:4711"]}      an object whose "names" member is one
// Items that are not strings are skipped; names are kept exactly as written (case, spaces).
//
// Addresses are fetched with a connect timeout of about 2 seconds and a bound on the whole
// transfer, so an unreachable or stalled server costs the caller a few seconds at most.
class SimpleJsonConfig
{
public:
    SimpleJsonConfig();
    ~SimpleJsonConfig();

    // Reads the names at path (replacing any read before). False, with no names, when the
    // document cannot be fetched or parsed.
    bool loadJsonFile(std::string path);

    // The names the last loadJsonFile read; empty when nothing could be read.
    std::set<std::string> getValues();

    // Limits of an address read, in milliseconds.
    static const long kConnectTimeoutMs = 2000;
    static const long kTransferTimeoutMs = 4000;
    // Largest document accepted, in bytes.
    static const std::size_t kMaxDocumentBytes = 16u * 1024u * 1024u;

private:
    SimpleJsonConfig(const SimpleJsonConfig&) = delete;
    SimpleJsonConfig& operator=(const SimpleJsonConfig&) = delete;

    std::set<std::string> _values;
};

} // namespace TqEarthUtil

#endif
