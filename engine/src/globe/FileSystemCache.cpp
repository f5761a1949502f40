// The "filesystem" cache of the globe: one folder per bin, entries stored in the native binary
// format with their metadata beside them. A bin whose root is a server address or a relative
// path (a cache configured in an earth file read from a server, or without a folder of its own)
// lives in the engine's file cache folder instead, so the globe never writes beside the program
// or into a folder named like a server address.
#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgEarth/Cache>
#include <osgEarth/CachePolicy>
#include <osgEarth/IOTypes>
#include <osgEarth/Registry>
#include <osgEarth/URI>
#include <osgEarthDrivers/cache_filesystem/FileSystemCacheOptions>

#include <OpenThreads/ScopedLock>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unistd.h>

using namespace osgEarth;
using namespace osgEarth::Drivers;

namespace {

namespace fs = std::filesystem;

// Converts the file's write time from the filesystem clock to the system clock by shifting it by
// the gap between the two clocks' current times: a file written 10 s ago maps to system now minus
// 10 s. A file that cannot be queried gives 0, which any positive minTime treats as expired.
TimeStamp lastModified(const std::string& path)
{
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error)
        return 0;
    const auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        written - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    return std::chrono::system_clock::to_time_t(system);
}

std::string readText(const std::string& path)
{
    // A file that cannot be opened yields an empty string rather than an error.
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes text to path through a temporary file of this process, so that no reader ever sees
// half of it.
bool writeText(const std::string& path, const std::string& text)
{
    // The name carries the process id, so two processes writing the same entry never share a
    // temporary file; within one process, callers hold the bin's unique lock around it.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary.c_str(), std::ios::binary | std::ios::trunc);
        if (!out || !(out << text) || !out.flush())
        {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // The rename replaces any existing file in one step, so a reader sees either the old text or
    // the new, never a partial file.
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// A missing metadata file gives an empty Config, so entries written without metadata still read.
Config readMeta(const std::string& path)
{
    Config meta;
    if (osgDB::fileExists(path))
        meta.fromJSON(readText(path));
    return meta;
}

// The relative file name of a cache key, one name per key: every byte outside printable ASCII,
// and each of  * : < > | " ' ? & \ {  is written as {hex} ('{' included, so no key's name can
// pass for another's escape); '/' separates folders except where it would make an empty folder
// name (at the start, at the end, after another '/'), where it is escaped too, as is a folder
// named ".".
// The scheme of an address stays in the name ("http://h/a" is "http{3a}/{2f}h/a"), so keys that
// differ only in their scheme keep apart. Keys of plain characters keep their own name
// ("4/5/3", "layer{3a}roads" for "layer:roads"), as osgEarth's cache names them.
std::string entryNameOf(const std::string& key)
{
    static const std::string escaped("*:<>|\"'?&\\{");
    static const char hex[] = "0123456789abcdef";
    std::string name;
    const auto escape = [&](unsigned char c) {
        name += '{';
        // Bytes below 0x10 get a single hex digit: a newline (0x0a) becomes "{a}". A space (0x20)
        // is escaped too, as "{20}".
        if (c >= 0x10)
            name += hex[c >> 4];
        name += hex[c & 0xf];
        name += '}';
    };
    std::string::size_type segmentStart = 0;
    for (std::string::size_type pos = 0; pos < key.size(); ++pos)
    {
        const unsigned char c = static_cast<unsigned char>(key[pos]);
        if (c == '/')
        {
            // Example "a//b": the first '/' ends segment "a" and gives "a/"; the second starts an
            // empty segment, so it is escaped, and the name is "a/{2f}b".
            const bool emptyBefore = pos == segmentStart;
            const bool last = pos + 1 == key.size();
            if (emptyBefore || last)
                escape(c);
            else
            {
                // A segment that is just "." has already been appended as '.', so that last
                // character is swapped for "{2e}": "./x" becomes "{2e}/x".
                if (pos - segmentStart == 1 && key[segmentStart] == '.')
                    name.replace(name.size() - 1, 1, "{2e}");
                name += '/';
                segmentStart = pos + 1;
            }
        }
        else if (c > 0x20 && c < 0x7f && escaped.find(char(c)) == std::string::npos)
            name += char(c);
        else
            escape(c);
    }
    // The same rule for a final "." segment that no '/' follows: "a/." becomes "a/{2e}".
    if (key.size() - segmentStart == 1 && key[segmentStart] == '.')
        name.replace(name.size() - 1, 1, "{2e}");
    return name;
}

class FileSystemCacheBin : public CacheBin
{
public:
    FileSystemCacheBin(const std::string& binID, const std::string& rootPath);

    ReadResult readObject(const std::string& key, TimeStamp minTime) override;
    ReadResult readImage(const std::string& key, TimeStamp minTime) override;
    ReadResult readString(const std::string& key, TimeStamp minTime) override;
    bool write(const std::string& key, const osg::Object* object, const Config& meta) override;
    RecordStatus getRecordStatus(const std::string& key, TimeStamp minTime) override;
    bool remove(const std::string& key) override;
    bool touch(const std::string& key) override;
    Config readMetadata() override;
    bool writeMetadata(const Config& meta) override;
    bool purge() override;

private:
    enum Kind { OBJECT, IMAGE, STRING };

    bool binValidForReading();
    bool binValidForWriting();
    // The entry's file without its extension: entryNameOf(key) inside the bin's folder; "" for
    // a key that would leave the folder (empty, absolute, or with a ".." segment).
    std::string pathFor(const std::string& key) const;
    ReadResult read(const std::string& key, TimeStamp minTime, Kind kind);

    bool _ok;
    bool _binPathExists;
    std::shared_mutex _rwMutex;
    std::string _metaPath;
    std::string _binPath;
    osg::ref_ptr<osgDB::ReaderWriter> _rw;
    osg::ref_ptr<osgDB::Options> _rwOptions;
};

// The bin folder is chosen once here: the file cache folder plus binID when the root is a server
// address or relative, else root plus binID. With no file cache set, _binPath stays empty and
// every later read or write of this bin fails.
FileSystemCacheBin::FileSystemCacheBin(const std::string& binID, const std::string& rootPath)
    : CacheBin(binID), _ok(true), _binPathExists(false)
{
    if (osgDB::containsServerAddress(rootPath) || !osgDB::isAbsolutePath(rootPath))
    {
        osgDB::FileCache* fileCache = osgDB::Registry::instance()->getFileCache();
        if (fileCache)
        {
            _binPath = osgDB::concatPaths(fileCache->getFileCachePath(), binID);
            OSG_NOTICE << "cache path " << fileCache->getFileCachePath() << std::endl;
        }
    }
    else
    {
        _binPath = osgDB::concatPaths(rootPath, binID);
    }
    OSG_NOTICE << "bin path " << _binPath << std::endl;

    _metaPath = osgDB::concatPaths(_binPath, "osgearth_cacheinfo.json");
    // Every entry is read and written through the osgb reader-writer; if none is registered, the
    // binValid checks set _ok false and the bin never works.
    _rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    _rwOptions = Registry::instance()->cloneOrCreateOptions();
    // Written entries are zlib-compressed; NO_CACHE keeps reads made with these options from going
    // back into the cache.
    _rwOptions->setOptionString("Compressor=zlib");
    CachePolicy::NO_CACHE.apply(_rwOptions.get());
}

std::string FileSystemCacheBin::pathFor(const std::string& key) const
{
    if (key.empty() || osgDB::isAbsolutePath(key))
        return std::string();
    // ".." is refused whichever separator the key uses.
    std::string::size_type start = 0;
    // Splits on both '/' and '\', and checks every segment. When end reaches key.size(), start
    // becomes size + 1 and the loop ends; "a\..\b" is refused at its ".." segment.
    while (start <= key.size())
    {
        std::string::size_type end = key.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = key.size();
        if (end - start == 2 && key.compare(start, 2, "..") == 0)
            return std::string();
        start = end + 1;
    }
    return osgDB::concatPaths(_binPath, entryNameOf(key));
}

// A missing folder only makes this call fail, so reads succeed once another bin or process has
// created it. An absent reader-writer sets _ok false for good.
bool FileSystemCacheBin::binValidForReading()
{
    if (!_rw.valid())
        _ok = false;
    else if (!_binPathExists)
    {
        if (!_binPath.empty() && osgDB::fileExists(_binPath))
            _binPathExists = true;
        else
            return false;
    }
    return _ok;
}

// Creates the folder on first write. Unlike reading, a failure here sets _ok false, so every later
// read and write of this bin fails too.
bool FileSystemCacheBin::binValidForWriting()
{
    if (!_rw.valid())
        _ok = false;
    else if (!_binPathExists)
    {
        if (!_binPath.empty() && osgDB::makeDirectory(_binPath))
            _binPathExists = true;
        else
        {
            OSG_WARN << "[osgEarth] [FileSystemCache] FAILED to create folder for cache bin \"" << getID()
                     << "\" at \"" << _binPath << "\"" << std::endl;
            _ok = false;
        }
    }
    return _ok;
}

ReadResult FileSystemCacheBin::read(const std::string& key, TimeStamp minTime, Kind kind)
{
    // Checks run in this order: usable bin, valid key, file present, then freshness. Each has its
    // own result, so callers can tell a missing entry (NOT_FOUND) from an old one (EXPIRED).
    if (!binValidForReading())
        return ReadResult(ReadResult::RESULT_NOT_FOUND);
    const std::string path = pathFor(key);
    if (path.empty())
        return ReadResult(ReadResult::RESULT_NOT_FOUND);
    const std::string file = path + ".osgb";

    // A shared lock lets reads run together; write, remove, touch and purge take the unique lock
    // and wait for them.
    std::shared_lock<std::shared_mutex> lock(_rwMutex);
    if (!osgDB::fileExists(file))
        return ReadResult(ReadResult::RESULT_NOT_FOUND);
    const TimeStamp written = lastModified(file);
    if (written < minTime)
        return ReadResult(ReadResult::RESULT_EXPIRED);

    osg::ref_ptr<osg::Object> object;
    // Strings are stored as raw text in the .osgb file (see write), so they are read back as
    // bytes, not through the reader-writer.
    if (kind == STRING)
        object = new StringObject(readText(file));
    else
    {
        osgDB::ReaderWriter::ReadResult r =
            kind == IMAGE ? _rw->readImage(file, _rwOptions.get()) : _rw->readObject(file, _rwOptions.get());
        object = r.getObject();
    }
    if (!object.valid())
        return ReadResult(ReadResult::RESULT_READER_ERROR);
    // The entry's metadata travels with the object; the time returned is the file's write time
    // converted by lastModified.
    ReadResult result(object.get(), readMeta(path + ".meta"));
    result.setLastModifiedTime(written);
    result.setIsFromCache(true);
    return result;
}

ReadResult FileSystemCacheBin::readObject(const std::string& key, TimeStamp minTime)
{
    return read(key, minTime, OBJECT);
}

ReadResult FileSystemCacheBin::readImage(const std::string& key, TimeStamp minTime)
{
    return read(key, minTime, IMAGE);
}

ReadResult FileSystemCacheBin::readString(const std::string& key, TimeStamp minTime)
{
    return read(key, minTime, STRING);
}

bool FileSystemCacheBin::write(const std::string& key, const osg::Object* object, const Config& meta)
{
    if (!object || !binValidForWriting())
        return false;
    const std::string path = pathFor(key);
    if (path.empty())
    {
        OSG_WARN << "[osgEarth] [FileSystemCache] refused key \"" << key << "\": it leaves the bin's folder" << std::endl;
        return false;
    }
    const std::string file = path + ".osgb";

    // The unique lock covers creating folders, the entry and its metadata, so no reader sees an
    // entry with the previous entry's metadata.
    std::unique_lock<std::shared_mutex> lock(_rwMutex);
    if (!osgDB::makeDirectoryForFile(file))
        return false;
    bool written = false;
    std::string message;
    // A StringObject is stored as plain text under the .osgb name, which readString expects.
    if (const StringObject* text = dynamic_cast<const StringObject*>(object))
        written = writeText(file, text->getString());
    else
    {
        // Written beside the entry first, then moved over it in one step.
        const std::string temporary = path + ".tmp" + std::to_string(::getpid()) + ".osgb";
        // Images, nodes and other objects each go through the matching write call of the osgb
        // reader-writer. The temporary name ends in ".osgb" so it keeps the format's extension.
        osgDB::ReaderWriter::WriteResult result;
        if (const osg::Image* image = dynamic_cast<const osg::Image*>(object))
            result = _rw->writeImage(*image, temporary, _rwOptions.get());
        else if (const osg::Node* node = dynamic_cast<const osg::Node*>(object))
            result = _rw->writeNode(*node, temporary, _rwOptions.get());
        else
            result = _rw->writeObject(*object, temporary, _rwOptions.get());
        // The rename runs only after a successful write, so a failed write leaves any earlier
        // entry in place.
        written = result.success() && std::rename(temporary.c_str(), file.c_str()) == 0;
        if (!written)
        {
            std::remove(temporary.c_str());
            message = result.message();
        }
    }
    if (!written)
    {
        OSG_WARN << "[osgEarth] [FileSystemCache] failed to write \"" << key << "\" to bin \"" << getID()
                 << "\": " << message << std::endl;
        return false;
    }
    const std::string metaFile = path + ".meta";
    // Empty metadata deletes any stale .meta file, so a rewritten entry never reads back an older
    // entry's metadata. The result reports only the entry's write, not the metadata's.
    if (!meta.empty())
        writeText(metaFile, meta.toJSON());
    else
        std::remove(metaFile.c_str());
    return true;
}

// Same freshness rule as read (write time >= minTime is OK), but without loading the object.
CacheBin::RecordStatus FileSystemCacheBin::getRecordStatus(const std::string& key, TimeStamp minTime)
{
    if (!binValidForReading())
        return STATUS_NOT_FOUND;
    const std::string path = pathFor(key);
    if (path.empty())
        return STATUS_NOT_FOUND;
    std::shared_lock<std::shared_mutex> lock(_rwMutex);
    const std::string file = path + ".osgb";
    if (!osgDB::fileExists(file))
        return STATUS_NOT_FOUND;
    return lastModified(file) >= minTime ? STATUS_OK : STATUS_EXPIRED;
}

bool FileSystemCacheBin::remove(const std::string& key)
{
    if (!binValidForReading())
        return false;
    const std::string path = pathFor(key);
    if (path.empty())
        return false;
    std::unique_lock<std::shared_mutex> lock(_rwMutex);
    // The metadata is removed whether or not it exists; the result reports only whether the entry
    // file was removed.
    std::remove((path + ".meta").c_str());
    return std::remove((path + ".osgb").c_str()) == 0;
}

bool FileSystemCacheBin::touch(const std::string& key)
{
    if (!binValidForReading())
        return false;
    const std::string path = pathFor(key);
    if (path.empty())
        return false;
    std::unique_lock<std::shared_mutex> lock(_rwMutex);
    std::error_code error;
    // Setting the write time to now makes later minTime checks see the entry as fresh. It fails
    // when the entry file is absent.
    fs::last_write_time(path + ".osgb", fs::file_time_type::clock::now(), error);
    return !error;
}

Config FileSystemCacheBin::readMetadata()
{
    if (!binValidForReading())
        return Config();
    std::shared_lock<std::shared_mutex> lock(_rwMutex);
    // Bin-level metadata lives in osgearth_cacheinfo.json inside the bin folder, separate from the
    // per-entry .meta files.
    return readMeta(_metaPath);
}

bool FileSystemCacheBin::writeMetadata(const Config& meta)
{
    if (!binValidForWriting())
        return false;
    std::unique_lock<std::shared_mutex> lock(_rwMutex);
    return writeText(_metaPath, meta.toJSON(true));
}

bool FileSystemCacheBin::purge()
{
    if (!binValidForReading())
        return false;
    std::unique_lock<std::shared_mutex> lock(_rwMutex);
    std::error_code error;
    // Removes everything inside the folder, including osgearth_cacheinfo.json, but keeps the
    // folder, so _binPathExists stays true. Each call resets error, so the result reflects only
    // the opening of the folder or the last removal.
    for (const fs::directory_entry& entry : fs::directory_iterator(_binPath, error))
        fs::remove_all(entry.path(), error);
    return !error;
}

class FileSystemCache : public Cache
{
public:
    explicit FileSystemCache(const CacheOptions& options) : Cache(options)
    {
        const FileSystemCacheOptions fsOptions(options);
        // The root is resolved against the referrer, so a relative root in an earth file fetched
        // from a server becomes a server address; the bin then places it in the file cache folder.
        _rootPath = URI(fsOptions.rootPath().value(), URIContext(fsOptions.referrer())).full();
    }

    CacheBin* addBin(const std::string& binID) override
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_binsMutex);
        // The reference into the map lets the lookup and creation happen under one lock, so each
        // binID gets exactly one bin.
        osg::ref_ptr<CacheBin>& bin = _bins[binID];
        if (!bin.valid())
            bin = new FileSystemCacheBin(binID, _rootPath);
        return bin.get();
    }

    CacheBin* getOrCreateDefaultBin() override
    {
        // A mutex of its own, separate from the bin map's lock that addBin takes inside it, so the
        // two locks never nest the other way.
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_defaultBinMutex);
        if (!_defaultBin.valid())
            _defaultBin = addBin("__default");
        return _defaultBin.get();
    }

private:
    std::string _rootPath;
    OpenThreads::Mutex _defaultBinMutex;
};

class FileSystemCacheDriver : public CacheDriver
{
public:
    FileSystemCacheDriver() { supportsExtension("osgearth_cache_filesystem", "File system cache for osgEarth"); }

    const char* className() const override { return "File system cache for osgEarth"; }

    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override
    {
        // Only the "osgearth_cache_filesystem" pseudo-extension is handled; the options come from
        // getCacheOptions and set the root path.
        if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
            return ReadResult::FILE_NOT_HANDLED;
        return new FileSystemCache(getCacheOptions(options));
    }
};

// Constructing this static object registers the driver with the registry when the library loads.
osgDB::RegisterReaderWriterProxy<FileSystemCacheDriver> g_fileSystemCacheDriverProxy;

} // namespace
