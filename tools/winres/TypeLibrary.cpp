/*
 * Decodes an MSFT type library from bytes. parse checks the header, then reads a directory of
 * fifteen offset and length pairs and checks each pair against the file. Names, strings and GUIDs
 * are read only through lambdas that check offsets against their own segment. Import file names
 * and a map from type-info offset to name are built before the type records are walked, so resolve
 * can turn reference values into names or imported files. Bad lookups only set damaged, and the
 * parse fails once at the end.
 */
#include "TypeLibrary.h"

#include "ByteReader.h"

#include <cstdio>
#include <map>

namespace winres {

namespace {

constexpr uint32_t MsftMagic = 0x5446534D;   // "MSFT"
constexpr uint32_t MsftVersion = 0x00010002;
constexpr uint32_t HelpDllFlag = 0x100;
// The header is 0x54 (84) bytes; each type-info record is 0x64 (100) bytes.
constexpr std::size_t HeaderSize = 0x54;
constexpr std::size_t TypeInfoSize = 0x64;
constexpr int SegmentCount = 15;
// Flag bit of an import-info entry saying that a GUID offset follows at +8.
constexpr uint32_t ImportByGuid = 0x10000;

// Segments of the directory that follows the header and the type-info offsets.
enum Segment
{
    // Values are slot numbers in the segment directory; slots not named here are never read.
    TypeInfoTable = 0,
    ImportInfo = 1,
    ImportFiles = 2,
    ReferenceTable = 3,
    GuidTable = 5,
    NameTable = 7,
    StringTable = 8
};

// Formats the 16 bytes at offset at as a braced GUID: three integer fields, then eight single
// bytes in file order.
std::string guidText(ByteReader& reader, std::size_t at)
{
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", reader.u32(at),
                  reader.u16(at + 4), reader.u16(at + 6), reader.u8(at + 8), reader.u8(at + 9), reader.u8(at + 10),
                  reader.u8(at + 11), reader.u8(at + 12), reader.u8(at + 13), reader.u8(at + 14), reader.u8(at + 15));
    return text;
}

} // namespace

bool TypeLibrary::load(const std::string& path, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes))
    {
        error = "cannot read " + path;
        return false;
    }
    return parse(bytes, error);
}

bool TypeLibrary::parse(const std::vector<uint8_t>& bytes, std::string& error)
{
    *this = TypeLibrary();
    ByteReader reader(bytes);
    if (reader.u32(0) != MsftMagic || reader.u32(4) != MsftVersion)
    {
        error = "not an MSFT type library";
        return false;
    }
    const int32_t libGuidAt = reader.i32(8);
    localeId = reader.u32(12);
    const uint32_t varFlags = reader.u32(20);
    const uint32_t version = reader.u32(24);
    const int32_t typeCount = reader.i32(32);
    const int32_t helpAt = reader.i32(36);
    const int32_t nameAt = reader.i32(56);
    const int32_t importInfoCount = reader.i32(80);
    // Caps the count at 0x10000 so that later size arithmetic and loops stay bounded; negative
    // counts are refused.
    if (typeCount < 0 || typeCount > 0x10000 || importInfoCount < 0)
    {
        error = "implausible type count";
        return false;
    }
    // The low half is the major number: 0x00020001 gives major 1, minor 2.
    major = static_cast<uint16_t>(version & 0xFFFF);
    minor = static_cast<uint16_t>(version >> 16);

    // The directory follows the header, an extra 4-byte field when the help-DLL flag is set, and 4
    // bytes per type. With 3 types and no flag it starts at 0x54 + 12 = 0x60, and each 16-byte
    // entry begins with an offset and a length.
    std::size_t at = HeaderSize + ((varFlags & HelpDllFlag) ? 4 : 0);
    at += 4 * std::size_t(typeCount); // the type-info offsets; the table is read from its segment
    struct Seg { int32_t offset, length; };
    Seg seg[SegmentCount];
    for (int i = 0; i < SegmentCount; ++i)
        seg[i] = {reader.i32(at + 16 * i), reader.i32(at + 16 * i + 4)};
    if (reader.failed())
    {
        error = "type library header is cut short";
        return false;
    }
    for (int i = 0; i < SegmentCount; ++i)
    {
        // A negative offset marks an absent segment; a present one needs a non-negative length
        // that fits in the file.
        if (seg[i].offset >= 0 && (seg[i].length < 0 || !reader.has(std::size_t(seg[i].offset), std::size_t(seg[i].length))))
        {
            error = "a table of the type library lies outside the file";
            return false;
        }
    }
    if (seg[TypeInfoTable].length < 0 || std::size_t(typeCount) * TypeInfoSize > std::size_t(seg[TypeInfoTable].length))
    {
        error = "more type descriptions than the type-info table holds";
        return false;
    }

    // Offsets into the tables are checked against each table's own length.
    auto inSegment = [&](Segment s, int32_t offset, std::size_t count) {
        // offset is relative to the segment start; an absent segment yields false for every
        // offset.
        return offset >= 0 && seg[s].offset >= 0 && std::size_t(offset) + count <= std::size_t(seg[s].length);
    };
    // Failed lookups set this instead of returning at once, so parsing goes on and the failure is
    // reported at the end.
    bool damaged = false;
    // A name entry has a 12-byte head whose third word holds the length in its low byte, then that
    // many bytes of text. A negative offset means no name and is not treated as damage.
    auto nameOf = [&](int32_t offset) -> std::string {
        if (offset < 0)
            return {};
        if (!inSegment(NameTable, offset, 12))
        {
            damaged = true;
            return {};
        }
        const std::size_t entry = seg[NameTable].offset + offset;
        const std::size_t length = reader.u32(entry + 8) & 0xFF;
        if (!inSegment(NameTable, offset, 12 + length))
        {
            damaged = true;
            return {};
        }
        const std::vector<uint8_t> chars = reader.bytes(entry + 12, length);
        return std::string(chars.begin(), chars.end());
    };
    // A string entry is a 16-bit length followed by the bytes; a negative offset gives an empty
    // text.
    auto stringOf = [&](int32_t offset) -> std::string {
        if (offset < 0)
            return {};
        if (!inSegment(StringTable, offset, 2))
        {
            damaged = true;
            return {};
        }
        const std::size_t entry = seg[StringTable].offset + offset;
        const std::size_t length = reader.u16(entry);
        if (!inSegment(StringTable, offset, 2 + length))
        {
            damaged = true;
            return {};
        }
        const std::vector<uint8_t> chars = reader.bytes(entry + 2, length);
        return std::string(chars.begin(), chars.end());
    };
    auto guidOf = [&](int32_t offset) -> std::string {
        if (offset < 0)
            return {};
        if (!inSegment(GuidTable, offset, 16))
        {
            damaged = true;
            return {};
        }
        return guidText(reader, seg[GuidTable].offset + offset);
    };

    libraryName = nameOf(nameAt);
    libraryHelp = stringOf(helpAt);
    libraryGuid = guidOf(libGuidAt);

    // Import files: guid offset, lcid, version, then the name's length (times four) and the name.
    std::map<int32_t, std::string> importFileAt;
    // Each import-file entry has a 14-byte head, and the 16-bit word at +12 holds the name length
    // times four. Entries are padded to 4 bytes, so a word of 0x2C (length 11) advances offset by
    // 28.
    for (int32_t offset = 0; seg[ImportFiles].offset >= 0 && offset + 14 <= seg[ImportFiles].length;)
    {
        const std::size_t entry = seg[ImportFiles].offset + offset;
        const std::size_t length = reader.u16(entry + 12) >> 2;
        if (!inSegment(ImportFiles, offset, 14 + length))
        {
            damaged = true;
            break;
        }
        const std::vector<uint8_t> chars = reader.bytes(entry + 14, length);
        // Keyed by the entry's offset, because import-info entries name their file by that offset.
        importFileAt[offset] = std::string(chars.begin(), chars.end());
        imports.push_back(importFileAt[offset]);
        offset += static_cast<int32_t>((14 + length + 3) & ~std::size_t(3));
    }

    // Type-info records sit 100 bytes apart, so the keys are 0, 100, 200 and so on; local
    // reference values are looked up here.
    std::map<uint32_t, std::string> localNameAt; // type-info offset -> name
    for (int32_t i = 0; i < typeCount; ++i)
        localNameAt[TypeInfoSize * i] = nameOf(reader.i32(seg[TypeInfoTable].offset + TypeInfoSize * i + 52));

    // A reference type: bit 0 marks an entry of the import table, else it is a type-info offset.
    auto resolve = [&](int32_t hrefType, TypeReference& ref) {
        if (hrefType & 1)
        {
            const int32_t offset = hrefType & ~3;
            if (!inSegment(ImportInfo, offset, 12))
            {
                damaged = true;
                return;
            }
            const std::size_t entry = seg[ImportInfo].offset + offset;
            const uint32_t flags = reader.u32(entry);
            ref.imported = true;
            ref.importFile = importFileAt[reader.i32(entry + 4)];
            if (flags & ImportByGuid)
                ref.guid = guidOf(reader.i32(entry + 8));
            return;
        }
        // A local reference must equal a record's offset exactly, such as 200 for the third type;
        // any other value marks damage.
        const auto local = localNameAt.find(static_cast<uint32_t>(hrefType));
        if (local == localNameAt.end())
            damaged = true;
        else
            ref.name = local->second;
    };

    for (int32_t i = 0; i < typeCount; ++i)
    {
        const std::size_t base = seg[TypeInfoTable].offset + TypeInfoSize * i;
        if (!inSegment(TypeInfoTable, TypeInfoSize * i, TypeInfoSize))
        {
            error = "type-info table is cut short";
            return false;
        }
        TypeInfoEntry entry;
        const uint32_t kindField = reader.u32(base);
        // The kind is the low four bits; values above 7 match no TypeKind name and print as "?".
        entry.kind = static_cast<TypeKind>(kindField & 0xF);
        entry.functionCount = reader.u32(base + 24) & 0xFFFF;
        entry.guid = guidOf(reader.i32(base + 44));
        entry.typeFlags = reader.u32(base + 48);
        entry.name = nameOf(reader.i32(base + 52));
        const uint32_t typeVersion = reader.u32(base + 56);
        entry.majorVersion = static_cast<uint16_t>(typeVersion & 0xFFFF);
        entry.minorVersion = static_cast<uint16_t>(typeVersion >> 16);
        entry.helpString = stringOf(reader.i32(base + 60));
        const int32_t dataType1 = reader.i32(base + 84);
        if (entry.kind == TypeKind::CoClass)
        {
            // Chain of reference records: reference type, flags, custom data, next.
            int32_t offset = dataType1;
            // Records are 16 bytes: reference value, flags, custom data (not read), next offset. A
            // negative next offset ends the chain, and the guard stops a cycle after 256 records.
            for (int guard = 0; offset >= 0 && guard < 256; ++guard)
            {
                if (!inSegment(ReferenceTable, offset, 16))
                {
                    damaged = true;
                    break;
                }
                const std::size_t record = seg[ReferenceTable].offset + offset;
                TypeReference ref;
                resolve(reader.i32(record), ref);
                ref.flags = reader.i32(record + 4);
                entry.implemented.push_back(ref);
                offset = reader.i32(record + 12);
            }
        }
        else if ((entry.kind == TypeKind::Interface || entry.kind == TypeKind::Dispatch) && dataType1 != -1)
        {
            entry.hasBase = true;
            resolve(dataType1, entry.base);
        }
        entries.push_back(entry);
    }
    // Damage recorded by any lookup fails the parse here, after all records were read.
    if (damaged || reader.failed())
    {
        error = "type library tables are damaged";
        return false;
    }
    return true;
}

const TypeInfoEntry* TypeLibrary::find(const std::string& typeName) const
{
    for (const TypeInfoEntry& entry : entries)
        if (entry.name == typeName)
            return &entry;
    return nullptr;
}

} // namespace winres
