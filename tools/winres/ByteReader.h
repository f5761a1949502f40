#ifndef LUMORA_WINRES_BYTEREADER_H
#define LUMORA_WINRES_BYTEREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winres {

// Bounds-checked little-endian reads from a byte buffer. A read past the end sets the failed mark
// and yields zero, so a parser can read a whole record and check once.
class ByteReader
{
public:
    ByteReader(const std::vector<uint8_t>& bytes) : data(bytes.data()), size(bytes.size()) {}
    ByteReader(const uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}

    uint8_t u8(std::size_t offset);
    uint16_t u16(std::size_t offset);
    uint32_t u32(std::size_t offset);
    int16_t i16(std::size_t offset) { return static_cast<int16_t>(u16(offset)); }
    int32_t i32(std::size_t offset) { return static_cast<int32_t>(u32(offset)); }
    // count bytes from offset; empty and failed when they are not all there.
    std::vector<uint8_t> bytes(std::size_t offset, std::size_t count);
    // UTF-16LE text of count code units, as UTF-8.
    std::string utf16(std::size_t offset, std::size_t count);
    // UTF-16LE text up to its terminating zero, as UTF-8; *units gets the length without the zero.
    std::string utf16z(std::size_t offset, std::size_t* units = nullptr);

    bool has(std::size_t offset, std::size_t count) const { return offset <= size && count <= size - offset; }
    bool failed() const { return failedRead; }
    std::size_t length() const { return size; }

private:
    const uint8_t* data;
    std::size_t size;
    bool failedRead = false;
};

// UTF-16 code units to UTF-8 (unpaired surrogates become U+FFFD).
std::string utf16ToUtf8(const std::vector<uint16_t>& units);

// Reads a whole file; false when it cannot be read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out);

} // namespace winres

#endif
