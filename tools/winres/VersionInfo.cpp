/*
 * Decodes a version resource, which is a tree of blocks, each with a small header, a UTF-16 key, a
 * value and child blocks. readNode decodes one header and works out the 4-byte-aligned offsets of
 * the value and the children. parse reads the root and its fixed part, then walks the children
 * with a nested lambda. It descends StringFileInfo to its tables and their entries, and
 * VarFileInfo to Translation; other blocks are skipped.
 */
#include "VersionInfo.h"

#include "ByteReader.h"

#include <functional>

namespace winres {

namespace {

constexpr uint32_t FixedFileInfoSignature = 0xFEEF04BD;

// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
std::size_t align4(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

// One node of the block tree: wLength, wValueLength, wType, key, padding, value, padding, children.
// Offsets are from the start of the resource data, which is where the alignment counts from.
struct Node
{
    std::size_t start = 0, end = 0;
    uint16_t valueLength = 0;
    uint16_t type = 0; // 1 text, 0 binary
    std::string key;
    std::size_t valueAt = 0;
    std::size_t childrenAt = 0;
};

// keyUnits counts the key without its zero, hence the +1. For a root at 0 keyed VS_VERSION_INFO
// (15 units), the value starts at align4(6 + 32) = 40. Text values count 16-bit units and binary
// values count bytes. The node is good when it has its 6-byte head, ends within limit, and holds
// its whole value.
bool readNode(ByteReader& reader, std::size_t at, std::size_t limit, Node& node)
{
    const uint16_t length = reader.u16(at);
    node.start = at;
    node.end = at + length;
    node.valueLength = reader.u16(at + 2);
    node.type = reader.u16(at + 4);
    std::size_t keyUnits = 0;
    node.key = reader.utf16z(at + 6, &keyUnits);
    node.valueAt = align4(at + 6 + 2 * (keyUnits + 1));
    const std::size_t valueBytes = node.type == 1 ? 2 * std::size_t(node.valueLength) : node.valueLength;
    node.childrenAt = align4(node.valueAt + valueBytes);
    return !reader.failed() && length >= 6 && node.end <= limit && node.valueAt + valueBytes <= node.end;
}

} // namespace

bool VersionInfo::parse(const std::vector<uint8_t>& data, std::string& error)
{
    *this = VersionInfo();
    ByteReader reader(data);
    Node root;
    if (!readNode(reader, 0, data.size(), root) || root.key != "VS_VERSION_INFO")
    {
        error = "no VS_VERSION_INFO block";
        return false;
    }
    // 52 bytes is the thirteen 32-bit words of the fixed part; a shorter value leaves fixedInfo at
    // zeros.
    if (root.valueLength >= 52)
    {
        const std::size_t v = root.valueAt;
        if (reader.u32(v) != FixedFileInfoSignature)
        {
            error = "fixed file info without its signature";
            return false;
        }
        // The word at +4, the structure's own version, is not kept.
        fixedInfo.fileVersionMS = reader.u32(v + 8);
        fixedInfo.fileVersionLS = reader.u32(v + 12);
        fixedInfo.productVersionMS = reader.u32(v + 16);
        fixedInfo.productVersionLS = reader.u32(v + 20);
        fixedInfo.fileFlagsMask = reader.u32(v + 24);
        fixedInfo.fileFlags = reader.u32(v + 28);
        fixedInfo.fileOS = reader.u32(v + 32);
        fixedInfo.fileType = reader.u32(v + 36);
        fixedInfo.fileSubtype = reader.u32(v + 40);
    }
    // Calls visit for every child of parent; false when a child is damaged.
    auto children = [&](const Node& parent, const std::function<bool(const Node&)>& visit) {
        std::size_t at = parent.childrenAt;
        while (at + 6 <= parent.end)
        {
            Node child;
            if (!readNode(reader, at, parent.end, child) || child.end <= at)
                return false;
            if (!visit(child))
                return false;
            // Siblings start at the next 4-byte boundary after the previous block's end.
            at = align4(child.end);
        }
        return true;
    };
    const bool ok = children(root, [&](const Node& block) {
        if (block.key == "StringFileInfo")
        {
            return children(block, [&](const Node& table) {
                // A table is created even when it has no entries.
                auto& values = tables[table.key];
                return children(table, [&](const Node& entry) {
                    // The value length counts characters with the final zero; some compilers
                    // count bytes, so the text is read up to its zero within the entry.
                    std::size_t units = 0;
                    // A valueLength of zero gives an empty text without reading anything.
                    std::string text = entry.valueLength ? reader.utf16z(entry.valueAt, &units) : std::string();
                    if (entry.valueLength && entry.valueAt + 2 * units > entry.end)
                        return false;
                    values[entry.key] = text;
                    return !reader.failed();
                });
            });
        }
        if (block.key == "VarFileInfo")
        {
            return children(block, [&](const Node& var) {
                // Translation is binary, so valueLength counts bytes. Each 4 bytes hold a language
                // and a code page, so 8 bytes give two pairs.
                if (var.key == "Translation")
                    for (std::size_t i = 0; i + 4 <= var.valueLength; i += 4)
                        languageCodePages.emplace_back(reader.u16(var.valueAt + i), reader.u16(var.valueAt + i + 2));
                return !reader.failed();
            });
        }
        // Blocks other than these two are skipped.
        return true;
    });
    if (!ok || reader.failed())
    {
        error = "damaged block in the version resource";
        return false;
    }
    return true;
}

bool VersionInfo::value(const std::string& tableName, const std::string& key, std::string& out) const
{
    const auto table = tables.find(tableName);
    if (table == tables.end())
        return false;
    const auto entry = table->second.find(key);
    if (entry == table->second.end())
        return false;
    out = entry->second;
    return true;
}

} // namespace winres
