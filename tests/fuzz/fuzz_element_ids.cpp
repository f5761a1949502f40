// Element ids read from node names ("wall[1001]", "Level 2:Door:4711").
#include "progress/ElementId.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    const int id = parseElementId(name);
    if (id < -1 && name.find('-') == std::string::npos)
        __builtin_trap();   // a negative id needs a sign in the name

    int value = 0;
    for (std::size_t pos = 0; pos <= name.size() && pos < 8; ++pos)
        for (std::size_t length : {std::size_t(0), std::size_t(1), name.size() - pos, name.size() + 5})
            readLeadingInt(name, pos, length, value);
    return 0;
}
