#include "ServerFileCache.h"

#include "EntryCheck.h"
#include "MemoryStream.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <sstream>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bim {

namespace {

// Splits a server path at "/" (and "\", which osgDB also treats as a separator) and resolves
// "." and ".." the way a web client does; a ".." at the root goes nowhere.
std::vector<std::string> resolvedSegments(const std::string& path)
{
    std::vector<std::string> segments;
    std::string segment;
    auto flush = [&]() {
        if (segment == "..")
        {
            if (!segments.empty())
                segments.pop_back();
        }
        else if (!segment.empty() && segment != ".")
            segments.push_back(segment);
        segment.clear();
    };
    for (char c : path)
    {
        if (c == '/' || c == '\\')
            flush();
        else
            segment += c;
    }
    flush();
    return segments;
}

// Temporary files are named ".<name>.part-<writer's process id>-<number>[.<extension>]" (a
// reader-writer that writes through a temporary of its own may add to the end).
std::string temporaryNameFor(const std::string& entry)
{
    static std::atomic<unsigned long> counter(0);
    const std::string directory = osgDB::getFilePath(entry);
    const std::string simple = osgDB::getSimpleFileName(entry);
    const std::string extension = osgDB::getFileExtension(simple);
    std::ostringstream name;
    name << directory << "/." << osgDB::getNameLessExtension(simple) << ".part-" << getpid() << "-"
         << counter.fetch_add(1);
    if (!extension.empty())
        name << "." << extension;
    return name.str();
}

// The extension an entry is stored under: a zip archive's model is kept as native ".osgb".
std::string storedExtension(const std::string& extension)
{
    return osgDB::convertToLowerCase(extension) == "zip" ? std::string("osgb") : extension;
}

// The trailing extension of a query such as "?file=house.osgb", when it is a plain word.
std::string queryExtension(const std::string& rest)
{
    const std::string::size_type dot = rest.find_last_of("./\\=&?#");
    if (dot == std::string::npos || rest[dot] != '.' || dot + 1 == rest.size())
        return std::string();
    const std::string extension = rest.substr(dot + 1);
    for (char c : extension)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return std::string();
    return extension;
}

// The query (or fragment) of an address as one file name: every byte but letters, digits and
// "-_.~=&+,;" written as %XX, "%" itself included, so that distinct queries give distinct names
// and none holds a separator. It starts with "%3F" or "%23", so it is never "." or "..".
std::string escapedQuery(const std::string& rest)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char ch : rest)
    {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::strchr("-_.~=&+,;", ch) != 0)
            escaped += ch;
        else
        {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return escaped;
}

// Longest escaped query kept as an entry name (file systems allow 255 bytes a name).
const std::size_t kMaxQueryName = 200;

} // namespace

std::string serverCacheEntryPath(const std::string& address)
{
    if (!osgDB::containsServerAddress(address))
        return std::string();
    const std::string host = osgDB::getServerAddress(address);
    // No host name begins with a dot; refusing them keeps "." and ".." out and leaves names such
    // as the check-record folder free.
    if (host.empty() || host[0] == '.' || host.find_first_of("/\\?#") != std::string::npos)
        return std::string();

    // Only the path takes part in the resolution of dot segments: the query and the fragment are
    // not a path (".../big.osgb?x=/../../small.osgb" asks the server for big.osgb).
    std::string path = osgDB::getServerFileName(address);
    std::string rest;
    const std::string::size_type mark = path.find_first_of("?#");
    if (mark != std::string::npos)
    {
        rest = path.substr(mark);
        path.erase(mark);
    }

    std::vector<std::string> segments = resolvedSegments(path);
    if (segments.empty())
        return std::string();

    std::string& last = segments.back();
    const std::string extension = osgDB::getFileExtension(last);
    if (osgDB::convertToLowerCase(extension) == "zip")
        last = osgDB::getNameLessExtension(last) + ".osgb";

    std::string entry = host;
    for (const std::string& s : segments)
        entry += "/" + s;
    if (rest.empty())
        return entry;

    // An address with a query is kept apart, below a folder no host name can take: the entry of
    // <host>/<path>?<query> is <query folder>/<host>/<path>/<escaped query>.<extension>, the
    // extension being the path's (else the query's) so that the entry reads in its format.
    const std::string name = escapedQuery(rest);
    if (name.size() > kMaxQueryName)
        return std::string();
    std::string stored = storedExtension(extension.empty() ? queryExtension(rest) : extension);
    return std::string(ServerFileCache::kQueryFolder) + "/" + entry + "/" + name + (stored.empty() ? "" : "." + stored);
}

bool temporaryFileWriter(const std::string& fileName, long& pid)
{
    if (fileName.size() < 2 || fileName[0] != '.')
        return false;
    // The last ".part-<digits>-<digits>" is the cache's own mark: the name before it is free.
    static const std::string mark = ".part-";
    bool found = false;
    for (std::string::size_type at = fileName.find(mark, 1); at != std::string::npos; at = fileName.find(mark, at + 1))
    {
        std::string::size_type p = at + mark.size();
        const std::string::size_type digits = p;
        long value = 0;
        while (p < fileName.size() && std::isdigit(static_cast<unsigned char>(fileName[p])) && p - digits < 10)
            value = value * 10 + (fileName[p++] - '0');
        if (p == digits || p >= fileName.size() || fileName[p] != '-' || p + 1 >= fileName.size()
            || !std::isdigit(static_cast<unsigned char>(fileName[p + 1])) || value <= 0)
            continue;
        pid = value;
        found = true;
    }
    return found;
}

namespace {

bool processIsGone(long pid)
{
    if (pid <= 0 || pid > long(std::numeric_limits<pid_t>::max()))
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

unsigned removeStaleTemporaries(const std::string& directory, const std::atomic<bool>* stop)
{
    namespace fs = std::filesystem;
    unsigned removed = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error))
    {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        long pid = 0;
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || !temporaryFileWriter(it->path().filename().string(), pid)
            || !processIsGone(pid))
            continue;
        if (fs::remove(it->path(), ignored))
        {
            ++removed;
            OSG_INFO << "file cache: removed " << it->path().string() << ", left by process " << pid << std::endl;
        }
    }
    return removed;
}

ServerFileCache::ServerFileCache(const std::string& path) : osgDB::FileCache(path)
{
    // Writers killed in the middle of a write leave their temporary files behind; clearing them
    // walks the whole cache, so it runs beside the caller.
    std::shared_ptr<std::atomic<bool>> stop = _stopSweep;
    try
    {
        _sweep = std::async(std::launch::async, [path, stop]() { return removeStaleTemporaries(path, stop.get()); })
                     .share();
    }
    catch (const std::exception& e)
    {
        OSG_NOTICE << "file cache: stale temporaries in " << path << " not removed (" << e.what() << ")" << std::endl;
    }
}

ServerFileCache::~ServerFileCache()
{
    _stopSweep->store(true);
    if (_sweep.valid())
        _sweep.wait();
}

unsigned ServerFileCache::waitForStaleTemporarySweep() const
{
    return _sweep.valid() ? _sweep.get() : 0;
}

bool ServerFileCache::FileStamp::of(const std::string& file, FileStamp& stamp)
{
    struct stat info;
    if (::stat(file.c_str(), &info) != 0)
        return false;
    stamp.device = std::uint64_t(info.st_dev);
    stamp.inode = std::uint64_t(info.st_ino);
    stamp.size = std::uint64_t(info.st_size);
    stamp.modifiedSeconds = std::int64_t(info.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = std::int64_t(info.st_mtim.tv_nsec);
    return true;
}

bool ServerFileCache::isRefused(const std::string& entry) const
{
    std::lock_guard<std::mutex> lock(_refusedMutex);
    auto found = _refused.find(entry);
    if (found == _refused.end())
        return false;
    FileStamp now;
    if (FileStamp::of(entry, now) && now == found->second)
        return true;
    _refused.erase(found);   // changed on disk since: it gets another chance
    return false;
}

void ServerFileCache::refuse(const std::string& entry) const
{
    FileStamp stamp;
    if (!FileStamp::of(entry, stamp))
        return;
    std::lock_guard<std::mutex> lock(_refusedMutex);
    _refused[entry] = stamp;
}

void ServerFileCache::forgetRefusal(const std::string& entry) const
{
    std::lock_guard<std::mutex> lock(_refusedMutex);
    _refused.erase(entry);
}

bool ServerFileCache::isFileAppropriateForFileCache(const std::string& originalFileName) const
{
    return !serverCacheEntryPath(originalFileName).empty();
}

std::string ServerFileCache::pathBelowRoot(const std::string& relative) const
{
    const std::string& root = getFileCachePath();
    if (!root.empty() && (root.back() == '/' || root.back() == '\\'))
        return root + relative;
    return root + "/" + relative;
}

std::string ServerFileCache::createCacheFileName(const std::string& originalFileName) const
{
    const std::string entry = serverCacheEntryPath(originalFileName);
    return entry.empty() ? std::string() : pathBelowRoot(entry);
}

std::string ServerFileCache::checkRecordFileName(const std::string& originalFileName) const
{
    const std::string entry = serverCacheEntryPath(originalFileName);
    return entry.empty() ? std::string() : pathBelowRoot(std::string(kCheckFolder) + "/" + entry + ".check");
}

bool ServerFileCache::existsInCache(const std::string& originalFileName) const
{
    const std::string entry = createCacheFileName(originalFileName);
    std::uint64_t size = 0;
    if (entry.empty() || !entrySize(entry, size) || isRefused(entry) || isCachedFileBlackListed(originalFileName))
        return false;
    // Cheap test only: the full comparison of the content waits for the read. An entry without a
    // record (written by another cache) is listed as osgDB::FileCache lists it.
    const std::string record = checkRecordFileName(originalFileName);
    if (osgDB::fileType(record) == osgDB::FILE_NOT_FOUND)
        return true;
    EntryCheck recorded;
    return readEntryCheck(record, recorded) && recorded.size == size;
}

ServerFileCache::ReadResult ServerFileCache::parseEntry(Kind kind, const std::string& entry, const std::string& bytes,
                                                        const osgDB::Options* options) const
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (osgDB::ReaderWriter* rw = registry->getReaderWriterForExtension(osgDB::getLowerCaseFileExtension(entry)))
    {
        // As a file read would: references in the entry are relative to the entry's folder.
        osg::ref_ptr<osgDB::Options> local =
            options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
        local->getDatabasePathList().push_front(osgDB::getFilePath(entry));

        MemoryInputStream stream(bytes);
        ReadResult result;
        switch (kind)
        {
        case OBJECT: result = rw->readObject(stream, local.get()); break;
        case IMAGE: result = rw->readImage(stream, local.get()); break;
        case HEIGHTFIELD: result = rw->readHeightField(stream, local.get()); break;
        case NODE: result = rw->readNode(stream, local.get()); break;
        case SHADER: result = rw->readShader(stream, local.get()); break;
        }
        // A reader that looked at the bytes and refused them (FILE_NOT_HANDLED) has given its
        // answer: reading the same file by name would only ask it again (and OpenSceneGraph's
        // native reader leaks its options when it refuses a file by name).
        if (result.status() != ReadResult::NOT_IMPLEMENTED)
            return result;
    }

    // A format that reads only from files: the registry reads the entry.
    switch (kind)
    {
    case OBJECT: return registry->readObject(entry, options, false);
    case IMAGE: return registry->readImage(entry, options);
    case HEIGHTFIELD: return registry->readHeightField(entry, options);
    case NODE: return registry->readNode(entry, options, false);
    case SHADER: return registry->readShader(entry, options);
    }
    return ReadResult(ReadResult::FILE_NOT_HANDLED);
}

ServerFileCache::ReadResult ServerFileCache::readEntry(Kind kind, const std::string& originalFileName,
                                                       const osgDB::Options* options, bool buildKdTreeIfRequired) const
{
    const std::string entry = createCacheFileName(originalFileName);
    if (entry.empty() || osgDB::fileType(entry) != osgDB::REGULAR_FILE)
        return ReadResult(ReadResult::FILE_NOT_FOUND);

    const std::string record = checkRecordFileName(originalFileName);
    const bool ours = osgDB::fileType(record) != osgDB::FILE_NOT_FOUND;
    ReadResult result;
    std::string failure;
    EntryCheck recorded;
    std::string bytes;
    if (ours && !readEntryCheck(record, recorded))
        failure = "its check record does not read";
    else try
    {
        if (!readFileBytes(entry, bytes))
            failure = "it cannot be read from disk";
        else if (ours && entryCheckOf(bytes) != recorded)
            failure = "content differs from what was written";
        else
        {
            result = parseEntry(kind, entry, bytes, options);
            if (!result.getObject())
                failure = result.message().empty() ? std::string("no object in it") : result.message();
            else if (buildKdTreeIfRequired)
                osgDB::Registry::instance()->_buildKdTreeIfRequired(result, options);
        }
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    catch (...)
    {
        failure = "unknown exception";
    }
    if (failure.empty())
        return result;

    // The entry stays on disk, but is no longer listed: every reader, the database pager included,
    // goes to the source, and the write of what it fetches replaces the entry.
    refuse(entry);
    OSG_NOTICE << "file cache: entry " << entry << " of " << originalFileName << " cannot be used (" << failure
               << "), fetching it again" << std::endl;
    return ReadResult("file cache: unusable entry " + entry + " (" + failure + ")");
}

template <class Write>
ServerFileCache::WriteResult ServerFileCache::writeEntry(const std::string& originalFileName, Write write) const
{
    const std::string entry = createCacheFileName(originalFileName);
    if (entry.empty())
        return WriteResult(WriteResult::FILE_NOT_HANDLED);

    const std::string record = checkRecordFileName(originalFileName);
    for (const std::string& file : {entry, record})
    {
        const std::string directory = osgDB::getFilePath(file);
        if (osgDB::fileType(directory) != osgDB::DIRECTORY && !osgDB::makeDirectory(directory))
        {
            OSG_NOTICE << "Could not create cache directory: " << directory << std::endl;
            return WriteResult(WriteResult::ERROR_IN_WRITING_FILE);
        }
    }

    const std::string temporary = temporaryNameFor(entry);
    const std::string temporaryRecord = temporaryNameFor(record);
    WriteResult result(WriteResult::ERROR_IN_WRITING_FILE);
    try
    {
        result = write(temporary);
    }
    catch (const std::exception& e)
    {
        result = WriteResult(std::string("file cache: ") + e.what());
    }
    catch (...)
    {
        result = WriteResult(std::string("file cache: unknown exception"));
    }

    // The record goes in first: a crash between the two renames leaves a record that does not
    // match the entry, which the next read treats as a damaged entry.
    EntryCheck check;
    if (result.success() && !computeEntryCheck(temporary, check))
        result = WriteResult("file cache: cannot read back " + temporary);
    if (result.success() && (!writeEntryCheck(temporaryRecord, check)
                             || std::rename(temporaryRecord.c_str(), record.c_str()) != 0))
        result = WriteResult("file cache: cannot write " + record);
    if (result.success() && std::rename(temporary.c_str(), entry.c_str()) != 0)
        result = WriteResult("file cache: cannot rename " + temporary + " to " + entry);
    if (!result.success())
    {
        std::remove(temporary.c_str());
        std::remove(temporaryRecord.c_str());
        OSG_INFO << "file cache: " << originalFileName << " not written to " << entry << std::endl;
        return result;
    }
    forgetRefusal(entry);
    removeFileFromBlackListed(originalFileName);
    return result;
}

ServerFileCache::ReadResult ServerFileCache::readImage(const std::string& originalFileName,
                                                       const osgDB::Options* options) const
{
    return readEntry(IMAGE, originalFileName, options, false);
}

ServerFileCache::WriteResult ServerFileCache::writeImage(const osg::Image& image, const std::string& originalFileName,
                                                         const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeImage(image, file, options);
    });
}

ServerFileCache::ReadResult ServerFileCache::readObject(const std::string& originalFileName,
                                                        const osgDB::Options* options) const
{
    return readEntry(OBJECT, originalFileName, options, true);
}

ServerFileCache::WriteResult ServerFileCache::writeObject(const osg::Object& object, const std::string& originalFileName,
                                                          const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeObject(object, file, options);
    });
}

ServerFileCache::ReadResult ServerFileCache::readHeightField(const std::string& originalFileName,
                                                             const osgDB::Options* options) const
{
    return readEntry(HEIGHTFIELD, originalFileName, options, false);
}

ServerFileCache::WriteResult ServerFileCache::writeHeightField(const osg::HeightField& hf,
                                                               const std::string& originalFileName,
                                                               const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeHeightField(hf, file, options);
    });
}

ServerFileCache::ReadResult ServerFileCache::readNode(const std::string& originalFileName,
                                                      const osgDB::Options* options, bool buildKdTreeIfRequired) const
{
    return readEntry(NODE, originalFileName, options, buildKdTreeIfRequired);
}

ServerFileCache::WriteResult ServerFileCache::writeNode(const osg::Node& node, const std::string& originalFileName,
                                                        const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeNode(node, file, options);
    });
}

ServerFileCache::ReadResult ServerFileCache::readShader(const std::string& originalFileName,
                                                        const osgDB::Options* options) const
{
    return readEntry(SHADER, originalFileName, options, false);
}

ServerFileCache::WriteResult ServerFileCache::writeShader(const osg::Shader& shader, const std::string& originalFileName,
                                                          const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeShader(shader, file, options);
    });
}

} // namespace bim
