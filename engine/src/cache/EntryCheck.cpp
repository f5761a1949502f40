/*
 * Gives a file-cache entry a size and a 64-bit content hash and stores them as a one-line text
 * record. One Hasher serves both a file streamed in 1 MiB chunks and bytes already in memory, so
 * the same bytes give equal checks either way. writeEntryCheck and readEntryCheck round-trip the
 * record format.
 */
#include "EntryCheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace bim {

namespace {

// Called here only with r = 31, so both shifts stay within 1 to 63.
inline std::uint64_t rotateLeft(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

const std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
const std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

// A simple word-wise mixing hash: not for adversaries, for detecting damaged bytes.
struct Hasher
{
    std::uint64_t state = 0x27D4EB2F165667C5ULL;
    std::uint64_t length = 0;
    // Bytes of a partial 8-byte word waiting for more input; tailSize counts them and stays below
    // 8 between calls.
    unsigned char tail[8];
    size_t tailSize = 0;

    void word(std::uint64_t w)
    {
        state = rotateLeft(state ^ (w * kPrime2), 31) * kPrime1;
    }

    void update(const unsigned char* data, size_t n)
    {
        length += n;
        // Completes a word left by an earlier call first, so input split across calls hashes the
        // same as one call: 3 bytes then 10 bytes fill the tail to 8, hash it, then leave 5 in the
        // tail.
        while (n > 0 && tailSize > 0 && tailSize < 8)
        {
            tail[tailSize++] = *data++;
            --n;
            if (tailSize == 8)
            {
                std::uint64_t w;
                std::memcpy(&w, tail, 8);
                word(w);
                tailSize = 0;
            }
        }
        while (n >= 8)
        {
            std::uint64_t w;
            // memcpy avoids unaligned loads; words take the host's byte order.
            std::memcpy(&w, data, 8);
            word(w);
            data += 8;
            n -= 8;
        }
        while (n > 0)
        {
            tail[tailSize++] = *data++;
            --n;
        }
    }

    std::uint64_t finish()
    {
        std::uint64_t w = 0;
        std::memcpy(&w, tail, tailSize);
        // The leftover count goes in the top byte and the total length follows, so "ab" and "ab"
        // plus a zero byte hash differently though both pad with zeros.
        word(w ^ (std::uint64_t(tailSize) << 56));
        word(length);
        std::uint64_t h = state;
        h ^= h >> 33;
        h *= kPrime2;
        h ^= h >> 29;
        return h;
    }
};

} // namespace

bool entrySize(const std::string& file, std::uint64_t& size)
{
    struct stat info;
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = std::uint64_t(info.st_size);
    return true;
}

bool computeEntryCheck(const std::string& file, EntryCheck& check)
{
    std::ifstream in(file.c_str(), std::ios::binary);
    if (!in)
        return false;
    Hasher hasher;
    std::vector<char> buffer(1 << 20);
    // The last read sets eof and fail with a partial chunk, which gcount still reports.
    while (in)
    {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const std::streamsize n = in.gcount();
        if (n > 0)
            hasher.update(reinterpret_cast<const unsigned char*>(buffer.data()), size_t(n));
    }
    // Only bad() marks a real read error; eof and fail are the normal end of the loop.
    if (in.bad())
        return false;
    // The size is the count of bytes actually hashed, not a stat result.
    check.size = hasher.length;
    check.hash = hasher.finish();
    return true;
}

EntryCheck entryCheckOf(const std::string& bytes)
{
    Hasher hasher;
    hasher.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EntryCheck check;
    check.size = hasher.length;
    check.hash = hasher.finish();
    return check;
}

bool readFileBytes(const std::string& file, std::string& bytes)
{
    // Opened at the end so tellg gives the size.
    std::ifstream in(file.c_str(), std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(size_t(size));
    in.seekg(0);
    if (size > 0 && !in.read(&bytes[0], size))
        return false;
    // The file may have grown since tellg; anything beyond is not ours to judge here.
    return true;
}

bool writeEntryCheck(const std::string& recordFile, const EntryCheck& check)
{
    std::ofstream out(recordFile.c_str(), std::ios::binary | std::ios::trunc);
    char hash[17];
    // Zero-padded to 16 lowercase hex digits, e.g. 0xabc gives 0000000000000abc, the width
    // readEntryCheck requires.
    std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(check.hash));
    out << "lumora-cache-entry 1 " << check.size << " " << hash << "\n";
    out.flush();
    // False also when the record file could not be opened, since the stream stays failed.
    return bool(out);
}

bool readEntryCheck(const std::string& recordFile, EntryCheck& check)
{
    std::ifstream in(recordFile.c_str(), std::ios::binary);
    std::string magic, hash;
    int version = 0;
    unsigned long long size = 0;
    if (!(in >> magic >> version >> size >> hash) || magic != "lumora-cache-entry" || version != 1
        || hash.size() != 16)
        return false;
    char* end = 0;
    const unsigned long long value = std::strtoull(hash.c_str(), &end, 16);
    // Rejects a hash with any character strtoull did not consume.
    if (!end || *end)
        return false;
    check.size = size;
    check.hash = value;
    return true;
}

} // namespace bim
