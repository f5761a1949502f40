#include "UrlDecode.h"

namespace {

// The value of an upper-case hexadecimal digit, or -1.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string urlDecode(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    const std::string::size_type n = text.size();
    for (std::string::size_type i = 0; i < n; ++i)
    {
        const char c = text[i];
        if (c == '%')
        {
            if (i + 1 == n)
            {
                result += '%';
                continue;
            }
            if (i + 2 < n)
            {
                const int high = hexValue(text[i + 1]);
                const int low = hexValue(text[i + 2]);
                if (high >= 0 && low >= 0)
                {
                    result += static_cast<char>(high * 16 + low);
                    i += 2;
                    continue;
                }
            }
            // Not an escape: the '%' is dropped and the character after it is taken as it is
            // ("%+" gives "+", "%%41" gives "%41").
            result += text[++i];
            continue;
        }
        result += (c == '+') ? ' ' : c;
    }
    return result;
}
