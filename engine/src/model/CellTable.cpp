#include "model/CellTable.h"

#include "model/RoomKeeper.h"

#include <algorithm>
#include <numeric>

namespace {

// Reads a signed decimal as %+d writes it: a sign, then "0" or digits without a leading zero.
bool parseSigned(std::string_view text, std::size_t& pos, int& value)
{
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-'))
        return false;
    const bool negative = text[pos] == '-';
    ++pos;
    const std::size_t start = pos;
    long long v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    {
        v = v * 10 + (text[pos] - '0');
        if (v > 2147483648LL)
            return false;
        ++pos;
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || (digits > 1 && text[start] == '0') || (negative && v == 0))
        return false;
    if (negative)
        v = -v;
    if (v > 2147483647LL || v < -2147483647LL - 1)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

bool CellTable::parseCellKey(std::string_view key, int& level, int& x, int& y, int& z)
{
    // "L" and the level with at least two digits, as %02d writes it.
    if (key.size() < 12 || key[0] != 'L')
        return false;
    std::size_t pos = 1;
    int l = 0;
    while (pos < key.size() && key[pos] >= '0' && key[pos] <= '9')
    {
        l = l * 10 + (key[pos] - '0');
        if (l > 1000000)
            return false;
        ++pos;
    }
    const std::size_t digits = pos - 1;
    if (digits < 2 || (digits > 2 && key[1] == '0'))
        return false;
    if (!parseSigned(key, pos, x) || pos >= key.size() || key[pos++] != 'X')
        return false;
    if (!parseSigned(key, pos, y) || pos >= key.size() || key[pos++] != 'Y')
        return false;
    if (!parseSigned(key, pos, z) || pos >= key.size() || key[pos++] != 'Z')
        return false;
    if (pos != key.size())
        return false;
    level = l;
    return true;
}

std::uint64_t CellTable::hashOf(int level, int x, int y, int z)
{
    std::uint64_t h = static_cast<std::uint32_t>(x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<std::uint32_t>(z) * 0x165667B19E3779F9ull;
    h ^= static_cast<std::uint32_t>(level) * 0x27D4EB2F165667C5ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

void CellTable::clear()
{
    entries.clear();
    infos.clear();
    buckets.clear();
    otherKeys.clear();
    sorted = true;
}

void CellTable::reserve(std::size_t n)
{
    entries.reserve(n);
    infos.reserve(n);
}

void CellTable::add(std::string_view key, unsigned int fileIndex)
{
    if (!entries.empty())
    {
        const std::string& last = entries.back().first;
        const int order = std::string_view(last).compare(key);
        if (order == 0)
            return;  // listed again by a later file: the first file keeps the cell
        if (order > 0)
            sorted = false;
    }
    Info info;
    if (!parseCellKey(key, info.level, info.x, info.y, info.z))
        info.level = -1;
    info.fileIndex = fileIndex;
    entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
    infos.push_back(info);
}

void CellTable::finish()
{
    if (!sorted)
    {
        // Rare: files not listed in key order. Sort by key, the first file of a key first, and
        // keep one entry per key.
        std::vector<unsigned int> order(entries.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [this](unsigned int a, unsigned int b) { return entries[a].first < entries[b].first; });
        std::vector<value_type> e;
        std::vector<Info> f;
        e.reserve(order.size());
        f.reserve(order.size());
        for (unsigned int i : order)
        {
            if (!e.empty() && e.back().first == entries[i].first)
            {
                f.back().fileIndex = std::min(f.back().fileIndex, infos[i].fileIndex);
                continue;
            }
            e.push_back(std::move(entries[i]));
            f.push_back(infos[i]);
        }
        entries.swap(e);
        infos.swap(f);
        sorted = true;
    }
    rebuildIndex();
}

void CellTable::rebuildIndex()
{
    std::size_t capacity = 16;
    while (capacity < entries.size() * 2)
        capacity *= 2;
    buckets.assign(capacity, npos);
    otherKeys.clear();
    const std::size_t mask = capacity - 1;
    for (unsigned int i = 0; i < entries.size(); ++i)
    {
        const Info& c = infos[i];
        if (c.level < 0)
        {
            otherKeys.push_back(i);
            continue;
        }
        std::size_t b = hashOf(c.level, c.x, c.y, c.z) & mask;
        while (buckets[b] != npos)
            b = (b + 1) & mask;
        buckets[b] = i;
    }
}

unsigned int CellTable::indexOf(int level, int x, int y, int z) const
{
    if (buckets.empty())
        return npos;
    const std::size_t mask = buckets.size() - 1;
    for (std::size_t b = hashOf(level, x, y, z) & mask;; b = (b + 1) & mask)
    {
        const unsigned int i = buckets[b];
        if (i == npos)
            return npos;
        const Info& c = infos[i];
        if (c.x == x && c.y == y && c.z == z && c.level == level)
            return i;
    }
}

unsigned int CellTable::indexOf(std::string_view key) const
{
    int level, x, y, z;
    if (parseCellKey(key, level, x, y, z))
        return indexOf(level, x, y, z);
    for (unsigned int i : otherKeys)
        if (entries[i].first == key)
            return i;
    return npos;
}

CellTable::iterator CellTable::find(std::string_view key)
{
    const unsigned int i = indexOf(key);
    return i == npos ? entries.end() : entries.begin() + i;
}

CellTable::const_iterator CellTable::find(std::string_view key) const
{
    const unsigned int i = indexOf(key);
    return i == npos ? entries.end() : entries.begin() + i;
}

osg::observer_ptr<Room>& CellTable::operator[](std::string_view key)
{
    unsigned int i = indexOf(key);
    if (i == npos)
    {
        add(key, npos);
        finish();
        i = indexOf(key);
    }
    return entries[i].second;
}
