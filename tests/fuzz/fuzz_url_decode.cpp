// The percent-decoding of the texts a page passes (schedules, element maps).
#include "UrlDecode.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = urlDecode(text);
    if (decoded.size() > text.size())
        __builtin_trap();   // decoding never lengthens a text
    urlDecode(decoded);
    return 0;
}
