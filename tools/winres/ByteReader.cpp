/*
 * Implements ByteReader's bounds-checked little-endian reads and the UTF-16 to UTF-8 conversion
 * that its text reads end in. Each read first asks has(). If the bytes are not all there, it sets
 * failedRead, which nothing clears, and returns zero or empty. A caller can therefore read a whole
 * record and check failed() once. utf16z scans for the zero unit and then hands the length it
 * found to utf16.
 */
#include "ByteReader.h"

#include <fstream>
#include <iterator>

namespace winres {

uint8_t ByteReader::u8(std::size_t offset)
{
    if (!has(offset, 1))
    {
        failedRead = true;
        return 0;
    }
    return data[offset];
}

uint16_t ByteReader::u16(std::size_t offset)
{
    if (!has(offset, 2))
    {
        failedRead = true;
        return 0;
    }
    // Low byte first: bytes 0x34, 0x12 give 0x1234.
    return static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
}

uint32_t ByteReader::u32(std::size_t offset)
{
    if (!has(offset, 4))
    {
        failedRead = true;
        return 0;
    }
    return static_cast<uint32_t>(data[offset]) | (static_cast<uint32_t>(data[offset + 1]) << 8) |
           (static_cast<uint32_t>(data[offset + 2]) << 16) | (static_cast<uint32_t>(data[offset + 3]) << 24);
}

std::vector<uint8_t> ByteReader::bytes(std::size_t offset, std::size_t count)
{
    if (!has(offset, count))
    {
        failedRead = true;
        return {};
    }
    return std::vector<uint8_t>(data + offset, data + offset + count);
}

std::string ByteReader::utf16(std::size_t offset, std::size_t count)
{
    // Checking count against size / 2 first keeps count * 2 from overflowing before has() sees it.
    if (count > size / 2 || !has(offset, count * 2))
    {
        failedRead = true;
        return {};
    }
    std::vector<uint16_t> units(count);
    for (std::size_t i = 0; i < count; ++i)
        units[i] = u16(offset + 2 * i);
    return utf16ToUtf8(units);
}

std::string ByteReader::utf16z(std::size_t offset, std::size_t* units)
{
    std::size_t count = 0;
    while (true)
    {
        // With no zero unit before the end, the read fails and *units is 0, not the number of
        // units scanned.
        if (!has(offset + 2 * count, 2))
        {
            failedRead = true;
            if (units)
                *units = 0;
            return {};
        }
        if (u16(offset + 2 * count) == 0)
            break;
        ++count;
    }
    if (units)
        *units = count;
    return utf16(offset, count);
}

std::string utf16ToUtf8(const std::vector<uint16_t>& units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
        {
            // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000
            // + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
        {
            // A high surrogate with no low one after it, or a low one alone, becomes U+FFFD.
            c = 0xFFFD;
        }
        // One to four bytes by range; U+00E9 gives C3 A9.
        if (c < 0x80)
        {
            out += static_cast<char>(c);
        }
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of file does not set bad, so only a read error returns false. A file that
    // cannot be opened leaves out unchanged.
    return !in.bad();
}

} // namespace winres
