#include "model/CellTable.h"

#include "model/RoomKeeper.h"

#include <charconv>
#include <cstring>

namespace {

// Start of the base name (after the last '/' or '\\').
std::size_t baseStart(std::string_view name)
{
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] != '/' && name[start - 1] != '\\')
        --start;
    return start;
}

// The name without directory and without its last extension (osgDB::getStrippedName).
std::string_view strippedOf(std::string_view name)
{
    const std::size_t start = baseStart(name);
    std::size_t dot = name.size();
    while (dot > start && name[dot - 1] != '.')
        --dot;
    const std::size_t end = dot > start ? dot - 1 : name.size();
    return name.substr(start, end - start);
}

char* writeSigned(char* out, char* last, int value)
{
    long long v = value;
    *out++ = v < 0 ? '-' : '+';
    if (v < 0)
        v = -v;
    return std::to_chars(out, last, v).ptr;
}

} // namespace

std::uint64_t CellTable::hashOf(std::string_view key)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key)
    {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h ^ (h >> 31);
}

std::size_t CellTable::formatCellKey(char* buffer, int level, int x, int y, int z)
{
    char* out = buffer;
    char* const last = buffer + 127;
    *out++ = 'L';
    if (level >= 0 && level < 10)
        *out++ = '0';
    out = std::to_chars(out, last, level).ptr;
    out = writeSigned(out, last, x);
    *out++ = 'X';
    out = writeSigned(out, last, y);
    *out++ = 'Y';
    out = writeSigned(out, last, z);
    *out++ = 'Z';
    *out = 0;
    return static_cast<std::size_t>(out - buffer);
}

std::string_view CellTable::listedKey(unsigned int fi) const
{
    if (fi >= keyLengths.size() || keyLengths[fi] == 0 || fi >= files.getNumFileNames())
        return std::string_view();
    const std::string& name = files.getFileName(fi);
    const std::size_t start = baseStart(name);
    if (name.size() - start < keyLengths[fi])
        return std::string_view();
    return std::string_view(name).substr(start, keyLengths[fi]);
}

void CellTable::build(std::set<int>& levels)
{
    const unsigned int n = files.getNumFileNames();
    keyLengths.assign(n, 0);
    std::size_t capacity = 16;
    while (capacity < std::size_t(n) * 2)
        capacity *= 2;
    buckets.assign(capacity, npos);
    cellCount = 0;
    const std::size_t mask = capacity - 1;
    char lastLevel[2] = {0, 0};
    bool anyLevel = false;
    for (unsigned int i = 0; i < n; ++i)
    {
        const std::string_view key = strippedOf(files.getFileName(i));
        if (key.empty() || key.size() > 0xFFFF)
            continue;
        std::size_t b = hashOf(key) & mask;
        bool listed = false;
        for (; buckets[b] != npos; b = (b + 1) & mask)
        {
            if (listedKey(buckets[b]) == key)
            {
                listed = true;  // a later file listing the key again: the first file keeps the cell
                break;
            }
        }
        if (listed)
            continue;
        keyLengths[i] = static_cast<std::uint16_t>(key.size());
        buckets[b] = i;
        ++cellCount;

        // The level: atoi of the two characters after the first one.
        const char c1 = key.size() > 1 ? key[1] : 0, c2 = key.size() > 2 ? key[2] : 0;
        if (!anyLevel || c1 != lastLevel[0] || c2 != lastLevel[1])
        {
            char digits[3] = {c1, c2, 0};
            levels.insert(std::atoi(digits));
            lastLevel[0] = c1;
            lastLevel[1] = c2;
            anyLevel = true;
        }
    }
}

unsigned int CellTable::indexOf(std::string_view key) const
{
    if (buckets.empty() || key.empty())
        return npos;
    const std::size_t mask = buckets.size() - 1;
    for (std::size_t b = hashOf(key) & mask; buckets[b] != npos; b = (b + 1) & mask)
        if (listedKey(buckets[b]) == key)
            return buckets[b];
    return npos;
}

unsigned int CellTable::indexOf(int level, int x, int y, int z) const
{
    char buffer[128];
    const std::size_t length = formatCellKey(buffer, level, x, y, z);
    return indexOf(std::string_view(buffer, length));
}

std::string CellTable::keyOf(unsigned int fi) const
{
    return std::string(listedKey(fi));
}

osg::observer_ptr<Room>& CellTable::operator[](std::string_view key)
{
    const unsigned int fi = indexOf(key);
    if (fi == npos)
        return unlisted[std::string(key)];
    return slots[fi].room;
}

void CellTable::iterator::skip()
{
    const unsigned int n = static_cast<unsigned int>(table->keyLengths.size());
    while (fi < n && table->keyLengths[fi] == 0)
        ++fi;
}
