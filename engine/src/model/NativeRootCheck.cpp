/*
 * Checks a paged model's root file, held in memory as a native binary stream, for counts, lengths
 * and block sizes that do not fit, without building any scene objects. checkNativeRoot runs one
 * RootWalk over the bytes: run checks the header and stream attributes, then object descends from
 * the root, choosing by class name among field readers for PagedLOD, user-data containers and
 * value objects, which call object again for nested objects. Every reader is handed the end of its
 * enclosing block and fails on the first field that runs past it. The cursor, the block width, the
 * ids already met and the outcome are shared by the whole walk.
 */
#include "model/NativeRootCheck.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace {

// The two words a native binary stream starts with, compared in this machine's byte order; a
// stream not starting with them is not walked at all.
const std::uint32_t kHeaderLow = 0x6C910EA1u;
const std::uint32_t kHeaderHigh = 0x1AFB4545u;
// The stream type of a scene; a stream of any other type is left to the native reader.
const std::uint32_t kSceneType = 1;

// Stream attributes: custom domain versions, schema data, block sizes around every block.
const std::uint32_t kDomainsAttribute = 0x1;
// Schema data changes the layout, so a stream that carries it is not walked.
const std::uint32_t kSchemaAttribute = 0x2;
// With this attribute every block is preceded by its size, which the walk both checks and uses to
// step over objects it does not know.
const std::uint32_t kBlockSizesAttribute = 0x4;

// From this version on, objects carry a user-data container (the layout walked below holds from
// there on); block sizes take eight bytes after version 148, four before.
const std::uint32_t kFirstWalkedVersion = 77;
// Example: version 148 gives four-byte block sizes, version 149 eight-byte ones.
const std::uint32_t kLastFourByteBlockVersion = 148;

// Deepest nesting of objects (the root is depth 0) before the stream counts as damaged; it bounds
// the recursion through object.
const int kDeepestObject = 64;
// Longest class name or compressor name accepted; a longer one counts as damaged.
const std::size_t kLongestClassName = 256;

// Sizes of what the walk reads.
const std::size_t kBoolSize = 1;
// Counts and text lengths are four-byte words, so each listed text or object takes at least
// kIntSize bytes when a count is checked against its block.
const std::size_t kIntSize = 4;
// A bound is a Vec3d centre followed by a double radius.
const std::size_t kVec3dSize = 24;
const std::size_t kDoubleSize = 8;

// The size of the value of a value object of fixed size, 0 for other classes.
std::size_t fixedValueSize(const std::string& className)
{
    // Searched in turn; it is reached only for class names that none of the earlier branches of
    // object matched.
    static const struct
    {
        const char* name;
        std::size_t size;
    } values[] = {
        {"osg::BoolValueObject", 1},    {"osg::CharValueObject", 1},    {"osg::UCharValueObject", 1},
        {"osg::ShortValueObject", 2},   {"osg::UShortValueObject", 2},  {"osg::IntValueObject", 4},
        {"osg::UIntValueObject", 4},    {"osg::FloatValueObject", 4},   {"osg::DoubleValueObject", 8},
        {"osg::Vec2fValueObject", 8},   {"osg::Vec3fValueObject", 12},  {"osg::Vec4fValueObject", 16},
        {"osg::Vec2dValueObject", 16},  {"osg::Vec3dValueObject", 24},  {"osg::Vec4dValueObject", 32},
    };
    for (const auto& value : values)
        if (className == value.name)
            return value.size;
    // 0 reads as false in object's if-with-initializer, so a class not listed here falls through
    // to the stepping-over branch.
    return 0;
}

// Only Damaged is reported to the caller; Unwalkable means the walk stopped without a verdict.
enum class Outcome
{
    Sound,      // walked to its end: every count and length fits
    Damaged,    // something does not fit
    Unwalkable  // a part the walk does not know how to step over: the rest is not looked at
};

// One forward pass with a single cursor, pos; each reader checks against the end it is given,
// advances pos and returns false on failure, so a chain of && stops at the first field that fails.
class RootWalk
{
public:
    // Only the pointer is kept: the bytes must outlive the walk.
    RootWalk(const unsigned char* data, std::size_t size) : data(data), size(size) {}

    Outcome run();
    const std::string& reason() const { return why; }

private:
    // Keeps only the first reason, with the byte where it was found, and returns false so a caller
    // can return it at once.
    bool damaged(const std::string& what)
    {
        if (why.empty())
            why = what + " (at byte " + std::to_string(pos) + " of " + std::to_string(size) + ")";
        outcome = Outcome::Damaged;
        return false;
    }
    // Never turns a Damaged outcome already recorded into Unwalkable.
    bool unwalkable()
    {
        if (outcome == Outcome::Sound)
            outcome = Outcome::Unwalkable;
        return false;
    }

    // Comparing count with end - pos, not pos + count with end, keeps a huge count from wrapping;
    // it relies on pos never lying past end.
    bool bytes(std::size_t count, std::size_t end, const char* what)
    {
        if (count > end - pos)
            return damaged(std::string(what) + " runs past the end of its block");
        pos += count;
        return true;
    }
    bool u32(std::size_t end, std::uint32_t& value, const char* what)
    {
        if (kIntSize > end - pos)
            return damaged(std::string(what) + " runs past the end of its block");
        // Read in this machine's byte order, as the header words are.
        std::memcpy(&value, data + pos, kIntSize);
        pos += kIntSize;
        return true;
    }
    bool boolean(std::size_t end, bool& value, const char* what)
    {
        if (kBoolSize > end - pos)
            return damaged(std::string(what) + " runs past the end of its block");
        const unsigned char c = data[pos];
        // Only 0 and 1 are accepted: a byte of 2 counts as damaged rather than as true.
        if (c > 1)
            return damaged(std::string(what) + " is neither true nor false");
        value = c == 1;
        pos += kBoolSize;
        return true;
    }
    // Reads a word and accepts 0 to largest; for example a data variance must be 0, 1 or 2.
    bool enumeration(std::size_t end, std::uint32_t largest, const char* what)
    {
        std::uint32_t value = 0;
        if (!u32(end, value, what))
            return false;
        if (value > largest)
            return damaged(std::string(what) + " " + std::to_string(value) + " is no value it can take");
        return true;
    }
    // A length and that many bytes.
    bool text(std::size_t end, const char* what, std::string* out = 0, std::size_t longest = ~std::size_t(0))
    {
        std::uint32_t length = 0;
        if (!u32(end, length, what))
            return false;
        // A length with its top bit set would be negative as a signed 32-bit value.
        if (length > 0x7FFFFFFFu)
            return damaged(std::string(what) + " has a negative length");
        if (length > end - pos)
            return damaged(std::string(what) + " of " + std::to_string(length) + " bytes is longer than what is left of its block");
        if (length > longest)
            return damaged(std::string(what) + " of " + std::to_string(length) + " bytes is too long");
        if (out)
            out->assign(reinterpret_cast<const char*>(data + pos), length);
        pos += length;
        return true;
    }
    // A count of items of at least itemSize bytes each, which must fit before end.
    bool count(std::size_t end, std::size_t itemSize, std::uint32_t& n, const char* what)
    {
        if (!u32(end, n, what))
            return false;
        // Multiplied in 64 bits so a count near 2^32 cannot wrap; for example 1000 file names of
        // at least four bytes each need 4000 bytes left before end.
        if (std::uint64_t(n) * itemSize > end - pos)
            return damaged(std::string(what) + " counts " + std::to_string(n) + " items, more than the block holds");
        return true;
    }
    // The size of the block that starts here, which must lie within end; blockEnd is where it ends.
    // Without block sizes in the stream, the block ends where its parent does.
    bool block(std::size_t end, std::size_t& blockEnd, const char* what)
    {
        // Without block sizes nothing marks where a block ends, so the enclosing end stands.
        if (blockWidth == 0)
        {
            blockEnd = end;
            return true;
        }
        const std::size_t start = pos;
        if (blockWidth > end - pos)
            return damaged(std::string(what) + " block size runs past the end of its block");
        std::uint64_t length = 0;
        if (blockWidth == 8)
            std::memcpy(&length, data + pos, 8);
        else
        {
            std::uint32_t length32 = 0;
            std::memcpy(&length32, data + pos, 4);
            length = length32;
        }
        // The stored length counts the size field itself and is measured from start: with width 4
        // and length 20 at byte 100, the fields lie in bytes 104 to 119 and blockEnd is 120.
        if (length < blockWidth || length > end - start)
            return damaged(std::string(what) + " block of " + std::to_string(length) + " bytes does not fit where it stands");
        pos += blockWidth;
        blockEnd = start + static_cast<std::size_t>(length);
        return true;
    }
    // Can only be checked with block sizes; without them any end is accepted.
    bool endsAt(std::size_t blockEnd, const char* what)
    {
        if (blockWidth != 0 && pos != blockEnd)
            return damaged(std::string(what) + " does not end where its block size says");
        return true;
    }

    // Each reads one class level's fields in order within end; object chains them from
    // osg::Object's fields down to the class's own.
    bool object(std::size_t end, int depth);
    bool optionalObject(std::size_t end, int depth, const char* what);
    bool objectFields(std::size_t end, int depth);
    bool nodeFields(std::size_t end, int depth);
    bool lodFields(std::size_t end);
    bool pagedLODFields(std::size_t end, int depth);
    bool userDataContainerFields(std::size_t end, int depth);

    const unsigned char* data;
    std::size_t size;
    std::size_t pos = 0;
    // 0 while the stream has no block sizes, else 4 or 8.
    std::size_t blockWidth = 0;
    // Ids of objects already walked; a later occurrence of one of them carries only its id.
    std::unordered_set<std::uint32_t> ids;
    Outcome outcome = Outcome::Sound;
    std::string why;
};

Outcome RootWalk::run()
{
    // No native binary header (or one of the other byte order, which the native reader swaps):
    // the native reader refuses or reads it by itself.
    std::uint32_t low = 0, high = 0, type = 0, version = 0, attributes = 0;
    // Too short to hold the two header words: no verdict.
    if (size < 2 * kIntSize)
        return Outcome::Unwalkable;
    std::memcpy(&low, data, kIntSize);
    std::memcpy(&high, data + kIntSize, kIntSize);
    if (low != kHeaderLow || high != kHeaderHigh)
        return Outcome::Unwalkable;
    pos = 2 * kIntSize;
    // From here on a short stream counts as damaged, since it has the header of a native stream.
    if (!u32(size, type, "the stream type") || !u32(size, version, "the format version") ||
        !u32(size, attributes, "the stream attributes"))
        return outcome;
    // Each domain is a name and a version, so at least two words each.
    if (attributes & kDomainsAttribute)
    {
        std::uint32_t domains = 0;
        if (!count(size, kIntSize * 2, domains, "the domain list"))
            return outcome;
        for (std::uint32_t i = 0; i < domains; ++i)
        {
            std::uint32_t domainVersion = 0;
            if (!text(size, "a domain name") || !u32(size, domainVersion, "a domain version"))
                return outcome;
        }
    }
    // Checked after the domain list, so a domain list that does not fit is the reason reported
    // when both apply.
    if (attributes & ~(kDomainsAttribute | kSchemaAttribute | kBlockSizesAttribute))
    {
        damaged("stream attributes " + std::to_string(attributes) + " the native writer never sets");
        return outcome;
    }
    std::string compressor;
    if (!text(size, "the compressor name", &compressor, kLongestClassName))
        return outcome;
    // Compressed streams, streams with schema data and the layout of the oldest versions are the
    // native reader's own; so is anything but a scene, which it does not read as a node. Versions
    // newer than this library's keep the layout walked here.
    if (compressor != "0" || (attributes & kSchemaAttribute) || version < kFirstWalkedVersion || type != kSceneType)
        return Outcome::Unwalkable;

    // Set only now, so the header itself is read without block sizes.
    if (attributes & kBlockSizesAttribute)
        blockWidth = version > kLastFourByteBlockVersion ? 8 : 4;
    // The root object; its result is carried in outcome.
    object(size, 0);
    return outcome;
}

bool RootWalk::object(std::size_t end, int depth)
{
    // Depth grows through optional objects, child lists, user data and user-object lists.
    if (depth > kDeepestObject)
        return damaged("objects nest too deep");
    std::string className;
    if (!text(end, "a class name", &className, kLongestClassName))
        return false;
    // A null reference is its class name alone, with no block and no id.
    if (className == "NULL")
        return true;
    std::size_t objectEnd = end;
    std::uint32_t id = 0;
    if (!block(end, objectEnd, className.c_str()) || !u32(objectEnd, id, "an object id"))
        return false;
    // A repeated id refers back to an object written earlier; with block sizes its block is
    // skipped to its end, without them pos stays just after the id.
    if (!ids.insert(id).second)
    {
        // Written before: only its id stands here.
        if (blockWidth != 0)
            pos = objectEnd;
        return true;
    }

    bool walked = true;
    // Each known class is read from osg::Object's fields downward, and its block must end exactly
    // where its last field does.
    if (className == "osg::PagedLOD")
        walked = objectFields(objectEnd, depth) && nodeFields(objectEnd, depth) && lodFields(objectEnd) &&
                 pagedLODFields(objectEnd, depth);
    else if (className == "osg::DefaultUserDataContainer")
        walked = objectFields(objectEnd, depth) && userDataContainerFields(objectEnd, depth);
    else if (className == "osg::StringValueObject")
        walked = objectFields(objectEnd, depth) && text(objectEnd, "a string value");
    else if (std::size_t valueSize = fixedValueSize(className))
        walked = objectFields(objectEnd, depth) && bytes(valueSize, objectEnd, "a value");
    else if (blockWidth != 0)
    {
        // Every object's fields begin with those of osg::Object; the rest is stepped over, and what
        // it holds is the native reader's to judge.
        if (!objectFields(objectEnd, depth))
            return false;
        // The rest of an unknown class is skipped by its block size, after the osg::Object fields
        // every class begins with.
        pos = objectEnd;
        return true;
    }
    else
        return unwalkable();
    return walked && endsAt(objectEnd, className.c_str());
}

// A mark byte, then, when it is true, an object nested one level deeper.
bool RootWalk::optionalObject(std::size_t end, int depth, const char* what)
{
    bool present = false;
    if (!boolean(end, present, what))
        return false;
    return !present || object(end, depth + 1);
}

bool RootWalk::objectFields(std::size_t end, int depth)
{
    // Name, data variance 0 to 2, then an optional user-data container, the one nested object
    // these fields hold.
    return text(end, "an object name") && enumeration(end, 2, "a data variance") &&
           optionalObject(end, depth, "the user-data container mark");
}

bool RootWalk::nodeFields(std::size_t end, int depth)
{
    bool initialBound = false;
    if (!boolean(end, initialBound, "the initial-bound mark"))
        return false;
    // The initial bound has its own block, which must hold exactly a centre and a radius.
    if (initialBound)
    {
        std::size_t boundEnd = end;
        if (!block(end, boundEnd, "the initial bound") || !bytes(kVec3dSize + kDoubleSize, boundEnd, "the initial bound") ||
            !endsAt(boundEnd, "the initial bound"))
            return false;
    }
    std::uint32_t nodeMask = 0;
    bool cullingActive = false;
    // The four callbacks and the state set are optional objects, each walked like any other
    // object.
    return optionalObject(end, depth, "the bound-callback mark") && optionalObject(end, depth, "the update-callback mark") &&
           optionalObject(end, depth, "the event-callback mark") && optionalObject(end, depth, "the cull-callback mark") &&
           boolean(end, cullingActive, "the culling mark") && u32(end, nodeMask, "the node mask") &&
           optionalObject(end, depth, "the state-set mark");
}

bool RootWalk::lodFields(std::size_t end)
{
    bool userCenter = false, ranges = false;
    // Centre mode takes 0 to 2; range mode 0 or 1.
    if (!enumeration(end, 2, "the centre mode") || !boolean(end, userCenter, "the user-centre mark"))
        return false;
    if (userCenter && !bytes(kVec3dSize + kDoubleSize, end, "the user centre"))
        return false;
    if (!enumeration(end, 1, "the range mode") || !boolean(end, ranges, "the range-list mark"))
        return false;
    if (!ranges)
        return true;
    std::uint32_t n = 0;
    std::size_t listEnd = end;
    // The range count stands before the list's block, so it is read against the outer end; each
    // range takes eight bytes.
    if (!u32(end, n, "the range list") || !block(end, listEnd, "the range list"))
        return false;
    if (std::uint64_t(n) * 8 > listEnd - pos)
        return damaged("the range list counts " + std::to_string(n) + " ranges, more than its block holds");
    return bytes(std::size_t(n) * 8, listEnd, "the range list") && endsAt(listEnd, "the range list");
}

bool RootWalk::pagedLODFields(std::size_t end, int depth)
{
    bool pathMark = false, hasPath = false, disablePaging = false, rangeData = false, children = false;
    std::uint32_t unexpirable = 0;
    if (!boolean(end, pathMark, "the database-path mark"))
        return false;
    if (pathMark)
    {
        // Two marks in a row: the first says the path field is present, the second whether a path
        // text follows.
        if (!boolean(end, hasPath, "the database-path mark") || (hasPath && !text(end, "the database path")))
            return false;
    }
    if (!u32(end, unexpirable, "the unexpirable child count") || !boolean(end, disablePaging, "the paging mark") ||
        !boolean(end, rangeData, "the file-list mark"))
        return false;
    if (rangeData)
    {
        std::uint32_t files = 0, priorities = 0;
        std::size_t listEnd = end;
        if (!u32(end, files, "the file list") || !block(end, listEnd, "the file list"))
            return false;
        // Each file name is a text of at least four bytes.
        if (std::uint64_t(files) * kIntSize > listEnd - pos)
            return damaged("the file list counts " + std::to_string(files) + " names, more than its block holds");
        for (std::uint32_t i = 0; i < files; ++i)
            if (!text(listEnd, "a file name"))
                return false;
        // The priority list follows the file list, again with its count before its block; each
        // pair takes eight bytes.
        if (!endsAt(listEnd, "the file list") || !u32(end, priorities, "the priority list") ||
            !block(end, listEnd, "the priority list"))
            return false;
        if (std::uint64_t(priorities) * 8 > listEnd - pos)
            return damaged("the priority list counts " + std::to_string(priorities) + " pairs, more than its block holds");
        if (!bytes(std::size_t(priorities) * 8, listEnd, "the priority list") || !endsAt(listEnd, "the priority list"))
            return false;
    }
    if (!boolean(end, children, "the child-list mark"))
        return false;
    if (!children)
        return true;
    std::uint32_t n = 0;
    if (!u32(end, n, "the child list"))
        return false;
    if (n == 0)
        return true;  // the writer leaves out the block of an empty list
    std::size_t listEnd = end;
    if (!block(end, listEnd, "the child list"))
        return false;
    if (std::uint64_t(n) * kIntSize > listEnd - pos)
        return damaged("the child list counts " + std::to_string(n) + " children, more than its block holds");
    // Children are read against the list's end, one level deeper.
    for (std::uint32_t i = 0; i < n; ++i)
        if (!object(listEnd, depth + 1))
            return false;
    return endsAt(listEnd, "the child list");
}

// User data is one object in its own block; descriptions are texts and user objects are objects,
// each list with its count before its block.
bool RootWalk::userDataContainerFields(std::size_t end, int depth)
{
    bool userData = false, descriptions = false, userObjects = false;
    if (!boolean(end, userData, "the user-data mark"))
        return false;
    if (userData)
    {
        std::size_t dataEnd = end;
        if (!block(end, dataEnd, "the user data") || !object(dataEnd, depth + 1) || !endsAt(dataEnd, "the user data"))
            return false;
    }
    if (!boolean(end, descriptions, "the description-list mark"))
        return false;
    if (descriptions)
    {
        std::uint32_t n = 0;
        std::size_t listEnd = end;
        if (!u32(end, n, "the description list") || !block(end, listEnd, "the description list"))
            return false;
        if (std::uint64_t(n) * kIntSize > listEnd - pos)
            return damaged("the description list counts " + std::to_string(n) + " texts, more than its block holds");
        for (std::uint32_t i = 0; i < n; ++i)
            if (!text(listEnd, "a description"))
                return false;
        if (!endsAt(listEnd, "the description list"))
            return false;
    }
    if (!boolean(end, userObjects, "the user-object mark"))
        return false;
    if (!userObjects)
        return true;
    std::uint32_t n = 0;
    std::size_t listEnd = end;
    if (!u32(end, n, "the user-object list") || !block(end, listEnd, "the user-object list"))
        return false;
    if (std::uint64_t(n) * kIntSize > listEnd - pos)
        return damaged("the user-object list counts " + std::to_string(n) + " objects, more than its block holds");
    for (std::uint32_t i = 0; i < n; ++i)
        if (!object(listEnd, depth + 1))
            return false;
    return endsAt(listEnd, "the user-object list");
}

} // namespace

// Returns the first reason found when the stream is damaged, and an empty string both for a sound
// stream and for one the walk cannot judge.
std::string checkNativeRoot(const char* data, std::size_t size)
{
    RootWalk walk(reinterpret_cast<const unsigned char*>(data), size);
    if (walk.run() == Outcome::Damaged)
        return walk.reason();
    return std::string();
}
