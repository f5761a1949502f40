// The list of element names to highlight, as the configuration server hands it out.
#include <TqEarthUtil/SimpleJsonConfig.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The list is read from a path or an address; a local file takes the network out.
    static const std::string path = "/tmp/lumora-fuzz-names-" + std::to_string(::getpid()) + ".json";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    TqEarthUtil::SimpleJsonConfig config;
    const bool read = config.loadJsonFile(path);
    const std::set<std::string> names = config.getValues();
    if (!read && !names.empty())
        __builtin_trap();   // a failed read has no names
    for (const std::string& name : names)
        if (name.empty())
            __builtin_trap();   // empty names are skipped
    return 0;
}
