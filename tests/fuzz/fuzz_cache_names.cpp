// File-cache entry names of server addresses: no address may name a file outside the cache, and
// the names of temporary files are read back to their writer.
#include "cache/ServerFileCache.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void checkEntry(const std::string& address)
{
    const std::string entry = bim::serverCacheEntryPath(address);
    if (entry.empty())
        return;
    if (entry[0] == '/' || entry[0] == '\\')
        __builtin_trap();   // absolute
    std::string segment;
    for (std::size_t i = 0; i <= entry.size(); ++i)
    {
        if (i == entry.size() || entry[i] == '/' || entry[i] == '\\')
        {
            if (segment.empty() || segment == "." || segment == "..")
                __builtin_trap();   // climbs, or an empty name
            segment.clear();
        }
        else
            segment += entry[i];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkEntry(text);
    checkEntry("http://h/" + text);
    checkEntry("http://" + text);
    checkEntry("https://127.0.0.1:8012/m/" + text + ".zip");

    long pid = 0;
    if (bim::temporaryFileWriter(text, pid) && pid <= 0)
        __builtin_trap();
    return 0;
}
