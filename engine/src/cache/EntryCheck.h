#ifndef BIM_CACHE_ENTRYCHECK_H
#define BIM_CACHE_ENTRYCHECK_H

#include <cstdint>
#include <string>

// The size and content hash of a file-cache entry, recorded when the entry is written and
// compared before the entry is handed to a reader: the native reader trusts the counts in a
// file, so a damaged file can make it spin or exhaust memory instead of failing.
namespace bim {

struct EntryCheck
{
    std::uint64_t size = 0;
    std::uint64_t hash = 0;

    bool operator==(const EntryCheck& other) const { return size == other.size && hash == other.hash; }
    bool operator!=(const EntryCheck& other) const { return !(*this == other); }
};

// Reads file and computes its check; false when it cannot be read.
bool computeEntryCheck(const std::string& file, EntryCheck& check);
// The check of bytes already in memory.
EntryCheck entryCheckOf(const std::string& bytes);
// Reads a whole file; false when it cannot be read.
bool readFileBytes(const std::string& file, std::string& bytes);
// The size of file without reading it; false when it is not a regular file.
bool entrySize(const std::string& file, std::uint64_t& size);

// The record file holds one line of text: "lumora-cache-entry 1 <size> <hash in hex>".
bool writeEntryCheck(const std::string& recordFile, const EntryCheck& check);
bool readEntryCheck(const std::string& recordFile, EntryCheck& check);

} // namespace bim

#endif
