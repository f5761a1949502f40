#include <bim/ProgressControl.h>

#include <cstring>

namespace {

// The integer atoi reads from a code at pos, kept as sign and significant digits so that
// components of any length compare without overflow.
struct Component
{
    bool negative = false;
    const char* digits = 0;   // first significant digit
    std::size_t length = 0;   // 0 for the value 0
};

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

Component readComponent(const std::string& code, std::size_t pos)
{
    Component c;
    std::size_t p = pos;
    while (p < code.size() && isSpace(code[p]))
        ++p;
    if (p < code.size() && (code[p] == '+' || code[p] == '-'))
    {
        c.negative = code[p] == '-';
        ++p;
    }
    while (p < code.size() && code[p] == '0')
        ++p;
    const std::size_t first = p;
    while (p < code.size() && code[p] >= '0' && code[p] <= '9')
        ++p;
    c.length = p - first;
    c.digits = code.data() + first;
    if (c.length == 0)
        c.negative = false;   // -0 is 0
    return c;
}

// <0, 0, >0 as a is less than, equal to or greater than b.
int compareComponents(const Component& a, const Component& b)
{
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    int magnitude = 0;
    if (a.length != b.length)
        magnitude = a.length < b.length ? -1 : 1;
    else if (a.length > 0)
        magnitude = std::memcmp(a.digits, b.digits, a.length);
    if (magnitude == 0)
        return 0;
    magnitude = magnitude < 0 ? -1 : 1;
    return a.negative ? -magnitude : magnitude;
}

} // namespace

bool ProgressControl::wbsLess::operator()(const std::string& a, const std::string& b) const
{
    std::size_t pa = 0;
    std::size_t pb = 0;
    for (;;)
    {
        const int order = compareComponents(readComponent(a, pa), readComponent(b, pb));
        if (order != 0)
            return order < 0;
        const std::size_t nextA = a.find('.', pa + 1);
        const std::size_t nextB = b.find('.', pb + 1);
        if (nextA == std::string::npos)
            return nextB != std::string::npos;
        if (nextB == std::string::npos)
            return false;
        pa = nextA + 1;
        pb = nextB + 1;
    }
}
