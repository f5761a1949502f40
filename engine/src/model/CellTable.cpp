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

// The name without directory and without its last extension (osgDB::getStrippedName), in one
// backward pass over the base name.
std::string_view strippedOf(std::string_view name)
{
    std::size_t start = name.size();
    std::size_t end = name.size();
    bool dotSeen = false;
    for (; start > 0; --start)
    {
        const char c = name[start - 1];
        if (c == '/' || c == '\\')
            break;
        if (c == '.' && !dotSeen)
        {
            end = start - 1;
            dotSeen = true;
        }
    }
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

const unsigned int kNamePrefetchDistance = 8;

// One high bit per byte of word that is zero.
inline std::uint64_t zeroBytes(std::uint64_t word)
{
    const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((word & low7) + low7) | word | low7);
}

inline std::uint64_t mixWord(std::uint64_t h, std::uint64_t word)
{
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}

// The hash of a key of at least eight characters, eight at a time (the last eight overlapping the
// word before when the length is no multiple of eight). With FindSeparators, separators gets a
// high bit for each '/' or '\\' met on the way.
template <bool FindSeparators>
inline std::uint64_t hashLongKey(const char* p, std::size_t n, std::uint64_t& separators)
{
    const std::uint64_t slashes = 0x2F2F2F2F2F2F2F2Full, backslashes = 0x5C5C5C5C5C5C5C5Cull;
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(n) * 0xC2B2AE3D27D4EB4Full);
    std::uint64_t word;
    separators = 0;
    for (; n > 8; p += 8, n -= 8)
    {
        std::memcpy(&word, p, 8);
        if (FindSeparators)
            separators |= zeroBytes(word ^ slashes) | zeroBytes(word ^ backslashes);
        h = mixWord(h, word);
    }
    std::memcpy(&word, p + n - 8, 8);
    if (FindSeparators)
        separators |= zeroBytes(word ^ slashes) | zeroBytes(word ^ backslashes);
    h = mixWord(h, word);
    h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// The folder and extension the first file name of a model has, which the others mostly share
// ("L00+0X+0Y+0Z.osgb"): the key of a name with both lies between them, unless that part holds a
// separator. Reading the key off that way costs no scan of the name besides hashing the key.
class NameShape
{
public:
    explicit NameShape(std::string_view first)
    {
        const std::string_view key = strippedOf(first);
        const std::size_t start = static_cast<std::size_t>(key.data() - first.data());
        const std::size_t end = start + key.size();
        // Only an extension (with its dot) of at most eight characters, after a key, in a name of
        // at least eight.
        if (key.empty() || end == first.size() || first.size() - end > 8 || first.size() < 8)
            return;
        folder = first.substr(0, start);
        extensionLength = first.size() - end;
        // The extension as the last bytes of a name's last eight, compared in memory order.
        unsigned char maskBytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (std::size_t i = 8 - extensionLength; i < 8; ++i)
            maskBytes[i] = 0xFF;
        std::memcpy(&extensionMask, maskBytes, 8);
        std::memcpy(&extensionWord, first.data() + first.size() - 8, 8);
        extensionWord &= extensionMask;
        usable = true;
    }

    // The key of name and its hash, when name has the shape and a key of at least eight characters.
    bool keyOf(std::string_view name, std::string_view& key, std::uint64_t& hash) const
    {
        if (!usable || name.size() < folder.size() + extensionLength + 8)
            return false;
        std::uint64_t tail;
        std::memcpy(&tail, name.data() + name.size() - 8, 8);
        if ((tail & extensionMask) != extensionWord)
            return false;
        if (!folder.empty() && name.compare(0, folder.size(), folder) != 0)
            return false;
        key = name.substr(folder.size(), name.size() - folder.size() - extensionLength);
        std::uint64_t separators = 0;
        hash = hashLongKey<true>(key.data(), key.size(), separators);
        return separators == 0;
    }

private:
    bool usable = false;
    std::string_view folder;
    std::size_t extensionLength = 0;
    std::uint64_t extensionWord = 0;  // the name's last eight bytes, masked to the extension
    std::uint64_t extensionMask = 0;
};

} // namespace

std::uint64_t CellTable::hashOf(std::string_view key)
{
    if (key.size() >= 8)
    {
        std::uint64_t separators = 0;
        return hashLongKey<false>(key.data(), key.size(), separators);
    }
    std::uint64_t word = 0;
    for (char c : key)
        word = (word << 8) | static_cast<unsigned char>(c);
    std::uint64_t h = mixWord(0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(key.size()) * 0xC2B2AE3D27D4EB4Full), word);
    h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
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

inline unsigned int CellTable::find(std::string_view key, std::uint64_t hash, std::size_t& bucket) const
{
    const std::size_t mask = buckets.size() - 1;
    const std::uint32_t hashBits = entryOf(0, hash);
    const std::uint32_t hashMask = ~indexMask;
    for (bucket = hash & mask; buckets[bucket] != npos; bucket = (bucket + 1) & mask)
    {
        const std::uint32_t entry = buckets[bucket];
        if ((entry & hashMask) == hashBits && listedKey(fileOf(entry)) == key)
            return fileOf(entry);
    }
    return npos;
}

void CellTable::build(std::set<int>& levels)
{
    const unsigned int n = files.getNumFileNames();
    keyLengths.assign(n, 0);
    // At most half full: most probes end at their first or second bucket.
    std::size_t capacity = 16;
    while (capacity < std::size_t(n) * 2)
        capacity *= 2;
    buckets.assign(capacity, npos);
    // Enough bits for every file index below n with the field never all ones (so never npos).
    indexBits = 1;
    while (indexBits < 32 && (std::uint64_t(1) << indexBits) <= n)
        ++indexBits;
    indexMask = indexBits >= 32 ? ~0u : ((1u << indexBits) - 1);
    cellCount = 0;
    char lastLevel[2] = {0, 0};
    bool anyLevel = false;
    const NameShape shape(n > 0 ? std::string_view(files.getFileName(0)) : std::string_view());
    for (unsigned int i = 0; i < n; ++i)
    {
#if defined(__GNUC__)
        // The names lie apart in memory: ask for the bytes of a name a few files ahead.
        if (i + kNamePrefetchDistance < n)
            __builtin_prefetch(files.getFileName(i + kNamePrefetchDistance).data() + 8);
#endif
        const std::string_view name = files.getFileName(i);
        std::string_view key;
        std::uint64_t hash = 0;
        if (!shape.keyOf(name, key, hash))
        {
            key = strippedOf(name);
            if (key.empty() || key.size() > 0xFFFF)
                continue;
            hash = hashOf(key);
        }
        else if (key.size() > 0xFFFF)
            continue;
        std::size_t bucket = 0;
        if (find(key, hash, bucket) != npos)
            continue;  // a later file listing the key again: the first file keeps the cell
        keyLengths[i] = static_cast<std::uint16_t>(key.size());
        buckets[bucket] = entryOf(i, hash);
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
    std::size_t bucket = 0;
    return find(key, hashOf(key), bucket);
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
