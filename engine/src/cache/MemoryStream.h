#ifndef BIM_CACHE_MEMORYSTREAM_H
#define BIM_CACHE_MEMORYSTREAM_H

#include <istream>
#include <streambuf>
#include <string>

namespace bim {

// An input stream over bytes held elsewhere, read in place: a reader-writer that takes a stream
// reads a large entry without the copy an std::istringstream would make. The bytes must outlive
// the stream. Seeking is supported (readers look at a header and step back).
class MemoryInputStream : public std::istream
{
public:
    MemoryInputStream(const char* data, std::size_t size) : std::istream(0), _buffer(data, size) { rdbuf(&_buffer); }
    explicit MemoryInputStream(const std::string& bytes) : MemoryInputStream(bytes.data(), bytes.size()) {}

private:
    class Buffer : public std::streambuf
    {
    public:
        Buffer(const char* data, std::size_t size)
        {
            char* begin = const_cast<char*>(data);   // never written through: no put area
            setg(begin, begin, begin + size);
        }

    protected:
        pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override
        {
            if (!(which & std::ios_base::in))
                return pos_type(off_type(-1));
            off_type base = 0;
            if (way == std::ios_base::cur)
                base = gptr() - eback();
            else if (way == std::ios_base::end)
                base = egptr() - eback();
            const off_type target = base + offset;
            if (target < 0 || target > egptr() - eback())
                return pos_type(off_type(-1));
            setg(eback(), eback() + target, egptr());
            return pos_type(target);
        }

        pos_type seekpos(pos_type position, std::ios_base::openmode which) override
        {
            return seekoff(off_type(position), std::ios_base::beg, which);
        }
    };

    Buffer _buffer;
};

} // namespace bim

#endif
