/*
 * Reads models and images out of zip archives, kept on disk or in memory, through libzip. Opening
 * an archive indexes each file entry once by a normalised name, and lookups, existence and type
 * queries work on that index alone. A read normalises the name and refuses extensions other than
 * osgb, osgt, tbm, jpg, jpeg and png. It then inflates the entry into memory under the archive's
 * mutex, within a size limit, and parses it with the registry's reader-writer for that extension.
 * The options of that parse carry a read callback that resolves references inside the archive
 * first. readModel and readFirstImage scan the entries in archive order; writes are never handled.
 */
#include "ZipArchive.h"

#include <osg/Group>
#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <zip.h>

#include "MemoryStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

namespace bim {

namespace {

// An entry may inflate to this many bytes unless a setting says otherwise: far above any model
// or image of a building, far below what a compressed run of zeros can claim.
const std::uint64_t kDefaultEntryLimit = std::uint64_t(kDefaultZipEntryLimitMiB) << 20;
// Zero means no limit has been set through setZipEntryLimit; zipEntryLimit then reads
// LUMORA_ZIP_ENTRY_LIMIT_MB on every call, and setting zero again returns to that.
std::atomic<std::uint64_t> entryLimitSet(0);

// What is read out of an archive: the model formats the system writes and documents, and the
// image formats of its textures, sky boxes and backgrounds. Other readers of OpenSceneGraph can
// crash or hang on damaged input, and an archive from a server is not to be trusted with them.
bool isArchiveModelExtension(const std::string& extension)
{
    // Callers pass lower-case extensions from getLowerCaseFileExtension, so "A.OSGB" counts as
    // osgb.
    return extension == "osgb" || extension == "osgt" || extension == "tbm";
}

bool isArchiveImageExtension(const std::string& extension)
{
    return extension == "jpg" || extension == "jpeg" || extension == "png";
}

bool isReadFromArchives(const std::string& extension)
{
    return isArchiveModelExtension(extension) || isArchiveImageExtension(extension);
}

// The text of the refusal messages; it names the formats of the two functions above and has to
// change with them.
const char* const kReadFormats = "osgb, osgt and tbm models, jpg, jpeg and png images";

// Serves references made from an entry of the archive out of the archive, and everything else
// as the registry would have served it for the read's own options.
class ArchiveEntryReadCallback : public osgDB::ReadFileCallback
{
public:
    typedef osgDB::ReaderWriter::ReadResult ReadResult;

    // The archive is held through an observer_ptr, so a callback left behind in options does not
    // keep the archive alive; once the archive is gone, every reference goes to the registry.
    // outer holds the options of the read that made this callback, before the callback was added.
    ArchiveEntryReadCallback(const ZipArchive* archive, const std::string& directory, const osgDB::Options* outer)
        : _archive(const_cast<ZipArchive*>(archive)), _directory(directory), _outer(outer)
    {
    }

    ReadResult readObject(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        // A nested entry read builds its own callback for that entry's directory, so its
        // references resolve from there.
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readObject(entry, options);
        // Outside the archive, the registry reads with the outer options, which do not carry this
        // callback, so a reference that leaves the archive is not sent back into it.
        return osgDB::Registry::instance()->readObject(file, _outer.get());
    }
    ReadResult readImage(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readImage(entry, options);
        return osgDB::Registry::instance()->readImage(file, _outer.get());
    }
    ReadResult readHeightField(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readHeightField(entry, options);
        return osgDB::Registry::instance()->readHeightField(file, _outer.get());
    }
    ReadResult readNode(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readNode(entry, options);
        return osgDB::Registry::instance()->readNode(file, _outer.get());
    }
    ReadResult readShader(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readShader(entry, options);
        return osgDB::Registry::instance()->readShader(file, _outer.get());
    }

protected:
    ~ArchiveEntryReadCallback() override {}

private:
    osg::ref_ptr<ZipArchive> inside(const std::string& file, std::string& entry) const
    {
        osg::ref_ptr<ZipArchive> archive;
        // The lock fails once the archive is destroyed, and nothing then counts as inside.
        if (!_archive.lock(archive))
            return 0;
        // An empty entry means that findEntry found no single match.
        entry = archive->findEntry(file, _directory);
        return entry.empty() ? 0 : archive.get();
    }

    osg::observer_ptr<ZipArchive> _archive;
    std::string _directory;
    osg::ref_ptr<const osgDB::Options> _outer;
};

} // namespace

// Backslashes become slashes, then leading "./" and "/" are stripped one at a time until neither
// is left. For example ".\.\models\a.osgb" becomes "models/a.osgb" and "//a.png" becomes "a.png";
// segments inside the path are kept as they are.
std::string normaliseArchivePath(const std::string& path)
{
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    for (;;)
    {
        if (result.compare(0, 2, "./") == 0)
            result.erase(0, 2);
        else if (!result.empty() && result[0] == '/')
            result.erase(0, 1);
        else
            break;
    }
    return result;
}

namespace {

// The limit LUMORA_ZIP_ENTRY_LIMIT_MB sets, or the default with a warning when it is set to
// something else than a number of MiB (an empty value counts as unset).
std::uint64_t limitOfVariable(std::string* warning)
{
    const char* variable = std::getenv("LUMORA_ZIP_ENTRY_LIMIT_MB");
    if (!variable || !*variable)
        return kDefaultEntryLimit;
    char* end = 0;
    // errno is cleared so that a range error from strtoull is not confused with an older error.
    errno = 0;
    const unsigned long long mib = std::strtoull(variable, &end, 10);
    // Only digits up to the end of the string, with no range error and a value from 1 to 2^40−1
    // MiB, are accepted; the upper bound keeps the shift by 20 below 2^60 bytes. "512" gives
    // 536870912 bytes, while "0" or "12MB" give the default with a warning.
    if (end != variable && *end == 0 && errno == 0 && mib > 0 && mib < (1ULL << 40))
        return std::uint64_t(mib) << 20;
    if (warning)
        *warning = std::string("LUMORA_ZIP_ENTRY_LIMIT_MB \"") + variable +
                   "\" is not a whole number of MiB from 1 to " + std::to_string((1ULL << 40) - 1) + "; the default " +
                   std::to_string(kDefaultZipEntryLimitMiB) + " MiB is used";
    return kDefaultEntryLimit;
}

} // namespace

std::uint64_t zipEntryLimit()
{
    // A limit set through setZipEntryLimit takes precedence over the variable.
    if (const std::uint64_t set = entryLimitSet.load())
        return set;
    std::string warning;
    const std::uint64_t limit = limitOfVariable(&warning);
    if (!warning.empty())
    {
        // The variable is read on every call, but its warning is logged only once per process.
        static std::once_flag once;
        std::call_once(once, [&warning] { OSG_WARN << warning << std::endl; });
    }
    return limit;
}

// Reports the variable's problem whether or not setZipEntryLimit overrides it, and logs nothing.
std::string zipEntryLimitWarning()
{
    std::string warning;
    limitOfVariable(&warning);
    return warning;
}

void setZipEntryLimit(std::uint64_t bytes)
{
    entryLimitSet.store(bytes);
}

// True when the entry's extension, in any letter case, is one of the formats read from archives.
bool isReadFromArchive(const std::string& entry)
{
    return isReadFromArchives(osgDB::getLowerCaseFileExtension(entry));
}

ZipArchive::ZipArchive() : _zip(0)
{
}

ZipArchive::~ZipArchive()
{
    close();
}

osg::ref_ptr<ZipArchive> ZipArchive::openFile(const std::string& path, std::string* error)
{
    int code = 0;
    // The archive is opened read-only. On failure, code holds libzip's error number, which is
    // turned into text for error.
    struct zip* handle = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!handle)
    {
        if (error)
        {
            zip_error_t e;
            zip_error_init_with_code(&e, code);
            *error = std::string("cannot open zip archive ") + path + ": " + zip_error_strerror(&e);
            zip_error_fini(&e);
        }
        return 0;
    }
    osg::ref_ptr<ZipArchive> archive = new ZipArchive;
    archive->openSource(handle, path);
    return archive;
}

osg::ref_ptr<ZipArchive> ZipArchive::openBytes(std::string bytes, const std::string& name, std::string* error)
{
    osg::ref_ptr<ZipArchive> archive = new ZipArchive;
    // The bytes move into the archive before libzip sees them. The buffer source points into
    // _bytes, and the 0 tells libzip not to free it, so _bytes has to stay alive and unchanged for
    // as long as _zip is open.
    archive->_bytes.swap(bytes);

    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* source = zip_source_buffer_create(archive->_bytes.data(), archive->_bytes.size(), 0, &e);
    struct zip* handle = source ? zip_open_from_source(source, ZIP_RDONLY, &e) : 0;
    if (!handle)
    {
        if (error)
            *error = std::string("cannot open zip archive ") + name + ": " + zip_error_strerror(&e);
        // When opening fails, no archive has taken the source, so it is freed here.
        if (source)
            zip_source_free(source);
        zip_error_fini(&e);
        return 0;
    }
    zip_error_fini(&e);
    archive->openSource(handle, name);
    return archive;
}

// Entries are visited in archive order. A name that normalises to empty or ends in "/" (a
// directory) is skipped, and of two entries with the same normalised name the first is kept.
// _index maps a name to its libzip index, and _files keeps the order that readModel and
// readFirstImage follow.
bool ZipArchive::openSource(struct zip* archive, const std::string& name)
{
    _zip = archive;
    _name = name;
    const zip_int64_t count = zip_get_num_entries(_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* raw = zip_get_name(_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        const std::string entry = normaliseArchivePath(raw);
        if (entry.empty() || entry.back() == '/' || _index.count(entry))
            continue;
        _index[entry] = zip_uint64_t(i);
        _files.push_back(entry);
    }
    return true;
}

void ZipArchive::close()
{
    // Takes the same mutex as reads, so an archive is never discarded while an entry is being
    // inflated; later reads fail with "is closed". zip_discard closes the archive without writing
    // anything back.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_zip)
    {
        zip_discard(_zip);
        _zip = 0;
    }
}

std::string ZipArchive::getMasterFileName() const
{
    // A zip archive records no master file (only archives that record one, as OpenSceneGraph's
    // own .osga archives do, name it).
    return std::string();
}

// Answers from the index alone, so the name of a directory gives false here; getFileType reports
// directories.
bool ZipArchive::fileExists(const std::string& filename) const
{
    return _index.count(normaliseArchivePath(filename)) != 0;
}

osgDB::FileType ZipArchive::getFileType(const std::string& filename) const
{
    const std::string name = normaliseArchivePath(filename);
    if (_index.count(name))
        return osgDB::REGULAR_FILE;
    // With the entry "a/b.osgb", both "a" and "a/" give the prefix "a/" and report DIRECTORY,
    // while "a/b" is FILE_NOT_FOUND. An empty name has an empty prefix and is a DIRECTORY whenever
    // the archive holds any file.
    const std::string prefix = name.empty() || name.back() == '/' ? name : name + "/";
    for (const std::string& entry : _files)
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return osgDB::DIRECTORY;
    return osgDB::FILE_NOT_FOUND;
}

bool ZipArchive::getFileNames(FileNameList& fileNames) const
{
    fileNames.insert(fileNames.end(), _files.begin(), _files.end());
    return true;
}

// With the entries "tex/wall.png" and "m/tex/wall.png": "wall.png" from "m/tex" finds
// "m/tex/wall.png", and "tex/wall.png" from no directory finds itself. "wall.png" from no
// directory matches both by file name and gives "".
std::string ZipArchive::findEntry(const std::string& reference, const std::string& fromDirectory) const
{
    const std::string name = normaliseArchivePath(reference);
    if (name.empty())
        return std::string();
    if (!fromDirectory.empty())
    {
        const std::string relative = normaliseArchivePath(fromDirectory + "/" + name);
        if (_index.count(relative))
            return relative;
    }
    if (_index.count(name))
        return name;

    // As a last resort, an entry anywhere in the archive with the same file name is used, but only
    // when exactly one entry has it.
    const std::string simple = osgDB::getSimpleFileName(name);
    std::string match;
    for (const std::string& entry : _files)
    {
        if (osgDB::getSimpleFileName(entry) != simple)
            continue;
        if (!match.empty())
            return std::string();   // ambiguous: leave it to the registry
        match = entry;
    }
    return match;
}

// On failure the bytes are emptied and their memory released, so a partly inflated entry is not
// kept; the reason goes to error when one is given.
bool ZipArchive::readEntryBytes(const std::string& entry, std::string& bytes, std::string* error) const
{
    std::string why;
    const bool ok = readEntryBytesOrSay(entry, bytes, why);
    if (!ok)
    {
        bytes.clear();
        bytes.shrink_to_fit();
        if (error)
            *error = why;
    }
    return ok;
}

bool ZipArchive::readEntryBytesOrSay(const std::string& entry, std::string& bytes, std::string& why) const
{
    const std::string name = normaliseArchivePath(entry);
    auto found = _index.find(name);
    if (found == _index.end())
    {
        why = name + " is not in " + _name;
        return false;
    }
    // The limit and the too-large message are made before the mutex is taken, so reading the
    // variable and building strings does not hold up other reads.
    const std::uint64_t limit = zipEntryLimit();
    const std::string tooLarge = name + " in " + _name + " inflates to more than " + std::to_string(limit)
        + " bytes, the largest entry read (LUMORA_ZIP_ENTRY_LIMIT_MB)";

    // Every libzip call on _zip from here to zip_fclose runs under _mutex, so one archive inflates
    // one entry at a time.
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_zip)
    {
        why = _name + " is closed";
        return false;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(_zip, found->second, 0, &stat) != 0)
    {
        why = "cannot read " + name + " in " + _name + ": " + zip_strerror(_zip);
        return false;
    }
    // When the archive records the size, an entry over the limit is refused before anything is
    // inflated.
    const bool sizeKnown = (stat.valid & ZIP_STAT_SIZE) != 0;
    if (sizeKnown && stat.size > limit)
    {
        why = tooLarge;
        return false;
    }
    zip_file_t* file = zip_fopen_index(_zip, found->second, 0);
    if (!file)
    {
        why = "cannot open " + name + " in " + _name + ": " + zip_strerror(_zip);
        return false;
    }

    // Inflated straight into the result, once: with the size known the string is made that long
    // and filled in place; a stream that goes on past it, or past the limit, fails the read.
    bool ok = true;
    try
    {
        bytes.clear();
        // With a recorded size, the string is made that long and filled. One more byte is then
        // probed: if it arrives, the entry is longer than recorded. Without a recorded size, the
        // string starts empty and grows in steps.
        if (sizeKnown)
            bytes.resize(size_t(stat.size));
        std::size_t filled = 0;
        char probe[1];
        for (;;)
        {
            if (filled == bytes.size())
            {
                if (sizeKnown)
                {
                    // Anything after the recorded size means a damaged or forged entry.
                    const zip_int64_t extra = zip_fread(file, probe, sizeof(probe));
                    if (extra != 0)
                    {
                        why = extra < 0 ? "cannot inflate " + name + " in " + _name + ": " + zip_file_strerror(file)
                                        : name + " in " + _name + " is longer than its recorded size";
                        ok = false;
                    }
                    break;
                }
                if (bytes.size() >= limit)
                {
                    const zip_int64_t extra = zip_fread(file, probe, sizeof(probe));
                    if (extra != 0)
                    {
                        why = extra < 0 ? "cannot inflate " + name + " in " + _name + ": " + zip_file_strerror(file)
                                        : tooLarge;
                        ok = false;
                    }
                    break;
                }
                // With a 1 MiB limit and no recorded size, the string grows from 0 to 65536, then
                // to 131072, 262144, 524288 and 1048576 bytes. Once it is full at the limit, one
                // more byte fails the entry as too large, and none ends the read.
                const std::uint64_t grown = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(bytes.size() * 2, 1 << 16));
                bytes.resize(size_t(grown));
            }
            // zip_fread fills the rest of the string in place, and n is the number of bytes it
            // delivered.
            const zip_int64_t n = zip_fread(file, &bytes[filled], bytes.size() - filled);
            if (n < 0)
            {
                why = "cannot inflate " + name + " in " + _name + ": " + zip_file_strerror(file);
                ok = false;
                break;
            }
            // An end of stream before the recorded size means a short entry; without a recorded
            // size, it is the normal end.
            if (n == 0)
            {
                if (sizeKnown)
                {
                    why = name + " in " + _name + " is shorter than its recorded size";
                    ok = false;
                }
                break;
            }
            filled += size_t(n);
        }
        // Trims the unused growth, so bytes holds exactly what was inflated.
        if (ok)
            bytes.resize(filled);
    }
    catch (const std::bad_alloc&)
    {
        // A size under the limit can still be more than memory allows; that is reported as a
        // failed read instead of being thrown.
        why = "not enough memory to inflate " + name + " in " + _name;
        ok = false;
    }
    // The file is closed however the loop ended, even after a bad_alloc.
    zip_fclose(file);
    return ok;
}

ZipArchive::ReadResult ZipArchive::readEntry(Kind kind, const std::string& filename, const osgDB::Options* options) const
{
    // Only ERROR_IN_READING_FILE results that carry a message are logged; not-found and
    // not-handled results stay silent.
    ReadResult result = readEntryQuietly(kind, filename, options);
    // Whatever keeps an entry from reading is said once, here, and carried in the result.
    if (result.status() == ReadResult::ERROR_IN_READING_FILE && !result.message().empty())
        OSG_NOTICE << result.message() << std::endl;
    return result;
}

ZipArchive::ReadResult ZipArchive::readEntryQuietly(Kind kind, const std::string& filename,
                                                    const osgDB::Options* options) const
{
    const std::string entry = normaliseArchivePath(filename);
    // A name outside the archive is FILE_NOT_FOUND; the extension is checked only after the name
    // is known to be in the archive.
    if (!_index.count(entry))
        return ReadResult(ReadResult::FILE_NOT_FOUND);

    const std::string extension = osgDB::getLowerCaseFileExtension(entry);
    // The string constructor of ReadResult makes an ERROR_IN_READING_FILE carrying this message,
    // so readEntry logs it.
    if (!isReadFromArchives(extension))
        return ReadResult("ZipArchive: " + entry + " in " + _name + " is not read: only " + kReadFormats
                          + " are read from zip archives");

    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    if (!rw)
        return ReadResult(ReadResult::FILE_NOT_HANDLED);

    // From here on, every failure, including an exception a reader-writer throws on damaged bytes,
    // becomes an error result instead of propagating out of the archive.
    try
    {
        std::string bytes;
        std::string error;
        if (!readEntryBytes(entry, bytes, &error))
            return ReadResult("ZipArchive: " + error);

        // References from inside this entry resolve inside the archive first.
        osg::ref_ptr<osgDB::Options> local =
            options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
        // A shallow clone leaves the caller's options unchanged. Given the entry's directory, the
        // callback looks for "wall.png" referenced from "m/scene.osgb" as "m/wall.png" first, and
        // reads outside the archive use the caller's own options.
        local->setReadFileCallback(new ArchiveEntryReadCallback(this, osgDB::getFilePath(entry), options));

        // bytes outlives the stream and each reader call below, all of which return inside this
        // block.
        MemoryInputStream stream(bytes);
        switch (kind)
        {
        case OBJECT: return rw->readObject(stream, local.get());
        case IMAGE:
        {
            ReadResult result = rw->readImage(stream, local.get());
            // An image parsed from a stream may come without a file name; it then takes the
            // entry's name.
            if (result.validImage() && result.getImage()->getFileName().empty())
                result.getImage()->setFileName(entry);
            return result;
        }
        case HEIGHTFIELD: return rw->readHeightField(stream, local.get());
        case NODE: return rw->readNode(stream, local.get());
        case SHADER: return rw->readShader(stream, local.get());
        }
    }
    catch (const std::bad_alloc&)
    {
        return ReadResult("ZipArchive: not enough memory to read " + entry + " in " + _name);
    }
    catch (const std::exception& e)
    {
        return ReadResult("ZipArchive: " + entry + " in " + _name + " is damaged (" + e.what() + ")");
    }
    catch (...)
    {
        return ReadResult("ZipArchive: " + entry + " in " + _name + " is damaged");
    }
    return ReadResult(ReadResult::FILE_NOT_HANDLED);
}

ZipArchive::ReadResult ZipArchive::readObject(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(OBJECT, filename, options);
}

ZipArchive::ReadResult ZipArchive::readImage(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(IMAGE, filename, options);
}

ZipArchive::ReadResult ZipArchive::readHeightField(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(HEIGHTFIELD, filename, options);
}

ZipArchive::ReadResult ZipArchive::readNode(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(NODE, filename, options);
}

ZipArchive::ReadResult ZipArchive::readShader(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(SHADER, filename, options);
}

// No write is handled: the archive is read only.
ZipArchive::WriteResult ZipArchive::writeObject(const osg::Object&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::WriteResult ZipArchive::writeImage(const osg::Image&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::WriteResult ZipArchive::writeHeightField(const osg::HeightField&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::WriteResult ZipArchive::writeNode(const osg::Node&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::WriteResult ZipArchive::writeShader(const osg::Shader&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::ReadResult ZipArchive::readModel(const osgDB::Options* options) const
{
    // getMasterFileName always returns empty here, so readModel goes on to scan every model entry.
    const std::string master = getMasterFileName();
    if (!master.empty())
        return readEntry(NODE, master, options);

    // Every model entry is read, in archive order: one that reads is the model; several make a
    // group. An entry that does not read is left out (readEntry says why).
    std::vector<osg::ref_ptr<osg::Node> > models;
    // failure starts as FILE_NOT_FOUND and takes the first ERROR_IN_READING_FILE that a model
    // entry returns; later errors do not replace it.
    ReadResult failure(ReadResult::FILE_NOT_FOUND);
    // Collects entries whose formats are never read from archives, for the message of nothingRead;
    // image entries are skipped without being listed.
    std::vector<std::string> refused;
    for (const std::string& entry : _files)
    {
        const std::string extension = osgDB::getLowerCaseFileExtension(entry);
        if (!isArchiveModelExtension(extension))
        {
            if (!isReadFromArchives(extension))
                refused.push_back(entry);
            continue;
        }
        ReadResult result = readEntry(NODE, entry, options);
        if (result.validNode())
            models.push_back(result.getNode());
        else if (failure.status() != ReadResult::ERROR_IN_READING_FILE && result.status() == ReadResult::ERROR_IN_READING_FILE)
            failure = result;
    }
    // If a.osgb and b.osgt both read, the result is a Group holding a and then b; if only a reads,
    // the result is a itself.
    if (models.size() == 1)
        return ReadResult(models.front().get());
    if (!models.empty())
    {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        for (const osg::ref_ptr<osg::Node>& model : models)
            group->addChild(model.get());
        return ReadResult(group.get());
    }
    // When no model reads, an entry's read error takes precedence over the "no model" message.
    if (failure.status() == ReadResult::ERROR_IN_READING_FILE)
        return failure;
    return nothingRead("model", refused);
}

// Unlike readModel, this returns the first image that reads, and the entries after it are not
// read.
ZipArchive::ReadResult ZipArchive::readFirstImage(const osgDB::Options* options) const
{
    ReadResult failure(ReadResult::FILE_NOT_FOUND);
    std::vector<std::string> refused;
    for (const std::string& entry : _files)
    {
        const std::string extension = osgDB::getLowerCaseFileExtension(entry);
        if (!isArchiveImageExtension(extension))
        {
            if (!isReadFromArchives(extension))
                refused.push_back(entry);
            continue;
        }
        ReadResult result = readEntry(IMAGE, entry, options);
        if (result.validImage())
            return result;
        if (failure.status() != ReadResult::ERROR_IN_READING_FILE && result.status() == ReadResult::ERROR_IN_READING_FILE)
            failure = result;
    }
    if (failure.status() == ReadResult::ERROR_IN_READING_FILE)
        return failure;
    return nothingRead("image", refused);
}

// Five refused entries give "a, b, c and 2 more" in the message, and with none only "no model in"
// followed by the archive's name. The message is logged and also returned as an error result.
ZipArchive::ReadResult ZipArchive::nothingRead(const std::string& what, const std::vector<std::string>& refused) const
{
    std::string message = "ZipArchive: no " + what + " in " + _name;
    if (!refused.empty())
    {
        std::string list;
        for (std::size_t i = 0; i < refused.size() && i < 3; ++i)
            list += (list.empty() ? "" : ", ") + refused[i];
        if (refused.size() > 3)
            list += " and " + std::to_string(refused.size() - 3) + " more";
        message += " (not read: " + list + "; only " + kReadFormats + " are read from zip archives)";
    }
    OSG_NOTICE << message << std::endl;
    return ReadResult(message);
}

} // namespace bim
