/*
 * Reads the resources of a compiled .res file or of the .rsrc section of an x86 or x86-64 COFF
 * object into a flat list of Resource entries. parse picks the format by looking at the start of
 * the bytes. For COFF, parseCoff finds the .rsrc section, records for each relocated data-entry
 * address the value of the symbol it refers to, and DirectoryWalker then walks the type, name and
 * language tables, adding those values. find and string look up the list afterwards, in file
 * order.
 */
#include "ResourceFile.h"

#include "ByteReader.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace winres {

namespace {

// Same length, and equal bytes once upper-cased.
bool equalNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// COFF layout (object files): file header, section headers, relocations, symbol table.
constexpr std::size_t CoffHeaderSize = 20;
constexpr std::size_t SectionHeaderSize = 40;
constexpr std::size_t RelocationSize = 10;
constexpr std::size_t SymbolSize = 18;
// Relocation types accepted for data-entry addresses; parseCoff accepts the x86-64 one only when
// the machine is x86-64.
constexpr uint16_t RelocationI386Dir32NB = 7;   // image-relative address (RVA)
constexpr uint16_t RelocationAmd64Addr32NB = 3; // the same on x86-64

// Walks the three-level resource directory (type, name, language) of a .rsrc section.
class DirectoryWalker
{
public:
    // Holds references, so the section reader and the base map must outlive the walker.
    DirectoryWalker(ByteReader& section, const std::map<uint32_t, uint32_t>& dataBase)
        : rsrc(section), dataBaseAt(dataBase)
    {
    }

    bool walk(std::vector<Resource>& out, std::string& error)
    {
        return table(0, 0, Resource(), out, error);
    }

private:
    // A set high bit makes the rest of the field an offset to a counted UTF-16 name (a 16-bit
    // length, then that many units); otherwise the low 16 bits are a number.
    ResourceId entryId(uint32_t nameField)
    {
        if (nameField & 0x80000000u)
        {
            const uint32_t at = nameField & 0x7FFFFFFFu;
            const uint16_t length = rsrc.u16(at);
            return ResourceId::fromText(rsrc.utf16(at + 2, length));
        }
        return ResourceId::fromNumber(static_cast<uint16_t>(nameField));
    }

    // current carries the type and name chosen at the levels above; each level fills one field of
    // a copy, so sibling entries do not see each other's ids.
    bool table(uint32_t at, int level, Resource current, std::vector<Resource>& out, std::string& error)
    {
        if (level > 2)
        {
            error = "resource directory nested deeper than type, name and language";
            return false;
        }
        // A directory table starts with a 16-byte header whose last two 16-bit fields count its
        // named and numbered entries; the entries follow it.
        const unsigned count = rsrc.u16(at + 12) + rsrc.u16(at + 14);
        for (unsigned i = 0; i < count; ++i)
        {
            // Each directory entry takes eight bytes of the section, so a directory tree visiting
            // more entries than the section could hold refers to its own tables again.
            if (++visited > rsrc.length() / 8)
            {
                error = "resource directory refers to itself";
                return false;
            }
            const uint32_t entry = at + 16 + 8 * i;
            const uint32_t nameField = rsrc.u32(entry);
            const uint32_t target = rsrc.u32(entry + 4);
            Resource next = current;
            const ResourceId id = entryId(nameField);
            if (level == 0)
                next.type = id;
            else if (level == 1)
                next.name = id;
            else
                next.language = id.number;
            if (rsrc.failed())
            {
                error = "resource directory runs past the end of its section";
                return false;
            }
            // A set high bit points at a deeper table; otherwise the target is a 16-byte data
            // entry with address, size and code page.
            if (target & 0x80000000u)
            {
                if (!table(target & 0x7FFFFFFFu, level + 1, next, out, error))
                    return false;
                continue;
            }
            if (level != 2)
            {
                error = "resource data entry above the language level";
                return false;
            }
            // The data entry's address field is relocated against a symbol; without a relocation
            // (a linked image) it is taken as an offset into the section.
            uint32_t dataOffset = rsrc.u32(target);
            // The map is keyed by the offset of the relocated field, which is the data entry's
            // first field, so the symbol value found there is added.
            const auto base = dataBaseAt.find(target);
            if (base != dataBaseAt.end())
                dataOffset += base->second;
            const uint32_t size = rsrc.u32(target + 4);
            next.codePage = rsrc.u32(target + 8);
            // Bounds are checked against the section only, as data must lie inside it.
            next.data = rsrc.bytes(dataOffset, size);
            if (rsrc.failed())
            {
                error = "resource data lies outside its section";
                return false;
            }
            out.push_back(next);
        }
        return true;
    }

    ByteReader& rsrc;
    const std::map<uint32_t, uint32_t>& dataBaseAt;
    // Counts entries across the whole walk, not per table; a 64-byte section allows eight entries
    // in all.
    std::size_t visited = 0;
};

} // namespace

// A number never matches a name; names match ignoring case.
bool ResourceId::matches(const ResourceId& other) const
{
    if (isNumber != other.isNumber)
        return false;
    return isNumber ? number == other.number : equalNoCase(text, other.text);
}

std::string ResourceId::describe() const
{
    return isNumber ? std::to_string(number) : text;
}

bool ResourceFile::load(const std::string& path, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes))
    {
        error = "cannot read " + path;
        return false;
    }
    return parse(bytes, error);
}

bool ResourceFile::parse(const std::vector<uint8_t>& bytes, std::string& error)
{
    entries.clear();
    // A .res file starts with an empty entry: sizes 0 and 32, type and name both numbered 0.
    static const uint8_t resStart[] = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    // Anything not starting with that entry is treated as COFF.
    if (bytes.size() >= sizeof(resStart) && std::equal(resStart, resStart + sizeof(resStart), bytes.begin()))
        return parseRes(bytes, error);
    return parseCoff(bytes, error);
}

bool ResourceFile::parseCoff(const std::vector<uint8_t>& bytes, std::string& error)
{
    ByteReader file(bytes);
    const uint16_t machine = file.u16(0);
    const uint16_t sectionCount = file.u16(2);
    const uint32_t symbolTable = file.u32(8);
    const uint32_t symbolCount = file.u32(12);
    const uint16_t optionalHeaderSize = file.u16(16);
    // Accepts only the i386 and AMD64 machine values, per the message.
    if (file.failed() || (machine != 0x14C && machine != 0x8664))
    {
        error = "not a COFF object for x86 or x86-64";
        return false;
    }
    for (unsigned s = 0; s < sectionCount; ++s)
    {
        // Section headers follow the file header and any optional header, 40 bytes each.
        const std::size_t header = CoffHeaderSize + optionalHeaderSize + SectionHeaderSize * s;
        const std::vector<uint8_t> rawName = file.bytes(header, 8);
        const std::string name(rawName.begin(), rawName.end());
        if (file.failed())
        {
            error = "section table runs past the end of the file";
            return false;
        }
        // Matches any name starting with ".rsrc"; only the first such section is read, since the
        // walk returns from inside the loop.
        if (name.compare(0, 5, ".rsrc") != 0)
            continue;
        // Raw size, file offset, relocation offset and relocation count come from the section
        // header.
        const uint32_t rawSize = file.u32(header + 16);
        const uint32_t rawAt = file.u32(header + 20);
        const uint32_t relocationsAt = file.u32(header + 24);
        const uint16_t relocationCount = file.u16(header + 32);
        std::vector<uint8_t> sectionBytes = file.bytes(rawAt, rawSize);
        if (file.failed())
        {
            error = "the .rsrc section lies outside the file";
            return false;
        }
        // Data-entry addresses relative to a symbol: that symbol's value is added, and it must
        // belong to this section (the resource compiler points them at the section itself).
        std::map<uint32_t, uint32_t> dataBase;
        for (unsigned r = 0; r < relocationCount; ++r)
        {
            const std::size_t at = relocationsAt + RelocationSize * r;
            const uint32_t where = file.u32(at);
            const uint32_t symbol = file.u32(at + 4);
            const uint16_t type = file.u16(at + 8);
            // Only image-relative relocations are accepted, as only an added value is applied to
            // the address.
            if (type != RelocationI386Dir32NB && !(machine == 0x8664 && type == RelocationAmd64Addr32NB))
            {
                error = "unexpected relocation type in the .rsrc section";
                return false;
            }
            if (symbol >= symbolCount)
            {
                error = "relocation names a symbol past the symbol table";
                return false;
            }
            // Each symbol takes 18 bytes; its value sits at 8 and its 1-based section number at
            // 12, hence the comparison with s + 1.
            const std::size_t sym = symbolTable + SymbolSize * symbol;
            const uint32_t value = file.u32(sym + 8);
            const int16_t sectionNumber = file.i16(sym + 12);
            if (sectionNumber != static_cast<int16_t>(s + 1))
            {
                error = "resource data relocated against another section";
                return false;
            }
            dataBase[where] = value;
        }
        // The relocation and symbol reads inside the loop are checked together here.
        if (file.failed())
        {
            error = "relocations or symbols run past the end of the file";
            return false;
        }
        ByteReader rsrc(sectionBytes);
        DirectoryWalker walker(rsrc, dataBase);
        return walker.walk(entries, error);
    }
    error = "no .rsrc section";
    return false;
}

bool ResourceFile::parseRes(const std::vector<uint8_t>& bytes, std::string& error)
{
    ByteReader file(bytes);
    std::size_t at = 0;
    // Walks entries while a size pair fits; fewer than eight trailing bytes are ignored.
    while (at + 8 <= bytes.size())
    {
        const uint32_t dataSize = file.u32(at);
        const uint32_t headerSize = file.u32(at + 4);
        std::size_t field = at + 8;
        // An id is either 0xFFFF and a 16-bit number, 4 bytes in all, or a zero-terminated UTF-16
        // name whose terminator is skipped too.
        auto readId = [&](ResourceId& id) {
            if (file.u16(field) == 0xFFFF)
            {
                id = ResourceId::fromNumber(file.u16(field + 2));
                field += 4;
            }
            else
            {
                std::size_t units = 0;
                id = ResourceId::fromText(file.utf16z(field, &units));
                field += 2 * (units + 1);
            }
        };
        Resource resource;
        readId(resource.type);
        readId(resource.name);
        // The names are padded to a 4-byte boundary; the language is the 16-bit field 6 bytes past
        // it.
        field = (field + 3) & ~std::size_t(3);
        resource.language = file.u16(field + 6);
        resource.data = file.bytes(at + headerSize, dataSize);
        // A header under 32 bytes cannot hold the fixed fields, so the entry is refused.
        if (file.failed() || headerSize < 32)
        {
            error = "damaged .res entry";
            return false;
        }
        // Drops the empty entry that opens the file.
        if (!(resource.type.isNumber && resource.type.number == 0 && dataSize == 0))
            entries.push_back(resource);
        // Entries start on 4-byte boundaries: at 0 with a 32-byte header and 5 data bytes, the
        // next starts at 40.
        at = (at + headerSize + dataSize + 3) & ~std::size_t(3);
    }
    return true;
}

const Resource* ResourceFile::find(const ResourceId& type, const ResourceId& name) const
{
    for (const Resource& resource : entries)
        if (resource.type.matches(type) && resource.name.matches(name))
            return &resource;
    return nullptr;
}

// Strings are stored 16 to a block named by id / 16 + 1; id 35 is slot 3 of block 3.
bool ResourceFile::string(unsigned id, std::string& out) const
{
    const Resource* block = find(ResourceId::fromNumber(ResourceTypeString),
                                 ResourceId::fromNumber(static_cast<uint16_t>(id / 16 + 1)));
    if (!block)
        return false;
    ByteReader reader(block->data);
    std::size_t at = 0;
    // Each slot is a 16-bit length and that many UTF-16 units, so earlier slots are stepped over
    // to reach the one wanted.
    for (unsigned index = 0; index < 16; ++index)
    {
        const uint16_t length = reader.u16(at);
        if (reader.failed())
            return false;
        if (index == id % 16)
        {
            // An empty slot counts as no string.
            if (length == 0)
                return false;
            out = reader.utf16(at + 2, length);
            return !reader.failed();
        }
        at += 2 + 2 * std::size_t(length);
    }
    return false;
}

} // namespace winres
