/*
 * Reads an int from a slice of text the way atoi does and uses it to take an element id from a
 * name. Overflow is reported as failure.
 */
#include "progress/ElementId.h"

#include <climits>
#include <cstdint>

bool readLeadingInt(const std::string& text, std::size_t pos, std::size_t length, int& value)
{
    // A slice past the text is clipped, so npos reads to the end, and a pos past the end reads
    // nothing, which gives 0.
    const std::size_t end = (pos > text.size() || length > text.size() - pos) ? text.size() : pos + length;
    std::size_t p = pos;
    while (p < end && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (text[p] == '+' || text[p] == '-'))
    {
        negative = text[p] == '-';
        ++p;
    }
    std::int64_t magnitude = 0;
    for (; p < end && text[p] >= '0' && text[p] <= '9'; ++p)
    {
        magnitude = magnitude * 10 + (text[p] - '0');
        // Stopping above INT_MAX + 1 keeps the int64 from overflowing while still letting
        // "-2147483648" fit.
        if (magnitude > std::int64_t(INT_MAX) + 1)
            return false;
    }
    const std::int64_t v = negative ? -magnitude : magnitude;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    value = int(v);
    return true;
}

int parseElementId(const std::string& name)
{
    const std::size_t open = name.rfind('[');
    const std::size_t close = name.rfind(']');
    int id = -1;
    // "[]" gives a difference of 1 and falls through; for "a[12]", open is 1 and close is 4, so
    // "12" is read.
    if (open != std::string::npos && close != std::string::npos && close - open >= 2)
    {
        // A "]" before the "[" makes the unsigned difference huge: the rest of the name is read.
        if (!readLeadingInt(name, open + 1, close - open - 1, id))
            return -1;
        return id;
    }
    const std::size_t colon = name.rfind(':');
    if (colon != std::string::npos)
    {
        if (!readLeadingInt(name, colon + 1, std::string::npos, id))
            return -1;
        return id;
    }
    return -1;
}
