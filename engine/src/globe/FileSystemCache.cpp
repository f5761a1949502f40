// The "filesystem" cache of the globe: one folder per bin, entries stored in the native binary
// format. A bin whose root is a server address or a relative path (a cache configured in an
// earth file read from a server, or without a folder of its own) lives in the engine's file
// cache folder instead, so the globe never writes beside the program or into a folder named
// like a server address.
#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgEarth/Cache>
#include <osgEarth/CachePolicy>
#include <osgEarth/Registry>
#include <osgEarth/URI>
#include <osgEarthDrivers/cache_filesystem/FileSystemCacheOptions>

#include <OpenThreads/ReadWriteMutex>
#include <OpenThreads/ScopedLock>

using namespace osgEarth;
using namespace osgEarth::Drivers;

namespace {

class FileSystemCacheBin : public CacheBin
{
public:
    FileSystemCacheBin(const std::string& binID, const std::string& rootPath);

    osg::ref_ptr<osg::Object> readObject(const std::string& key) override;
    osg::ref_ptr<osg::Image> readImage(const std::string& key) override;
    bool write(const std::string& key, const osg::Object* object) override;
    bool isCached(const std::string& key) override;

private:
    bool binValidForReading();
    bool binValidForWriting();
    // The entry's file, or "" for a key that would leave the bin's folder (absolute, or with a
    // ".." segment).
    std::string fileFor(const std::string& key) const;

    bool _ok;
    bool _binPathExists;
    OpenThreads::ReadWriteMutex _rwMutex;
    std::string _metaPath;
    std::string _binPath;
    osg::ref_ptr<osgDB::ReaderWriter> _rw;
    osg::ref_ptr<osgDB::Options> _rwOptions;
};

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
    _rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    _rwOptions = Registry::instance()->cloneOrCreateOptions();
    _rwOptions->setOptionString("Compressor=zlib");
    CachePolicy::NO_CACHE.apply(_rwOptions.get());
}

std::string FileSystemCacheBin::fileFor(const std::string& key) const
{
    if (key.empty() || osgDB::isAbsolutePath(key) || key.find(':') != std::string::npos)
        return std::string();
    std::string::size_type start = 0;
    while (start <= key.size())
    {
        std::string::size_type end = key.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = key.size();
        if (key.compare(start, end - start, "..") == 0 && end - start == 2)
            return std::string();
        start = end + 1;
    }
    return osgDB::concatPaths(_binPath, key) + ".osgb";
}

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

osg::ref_ptr<osg::Object> FileSystemCacheBin::readObject(const std::string& key)
{
    if (!binValidForReading())
        return 0;
    OpenThreads::ScopedReadLock lock(_rwMutex);
    const std::string file = fileFor(key);
    if (file.empty() || !osgDB::fileExists(file))
        return 0;
    return _rw->readObject(file, _rwOptions.get()).getObject();
}

osg::ref_ptr<osg::Image> FileSystemCacheBin::readImage(const std::string& key)
{
    if (!binValidForReading())
        return 0;
    OpenThreads::ScopedReadLock lock(_rwMutex);
    const std::string file = fileFor(key);
    if (file.empty() || !osgDB::fileExists(file))
        return 0;
    return _rw->readImage(file, _rwOptions.get()).getImage();
}

bool FileSystemCacheBin::write(const std::string& key, const osg::Object* object)
{
    if (!object || !binValidForWriting())
        return false;
    OpenThreads::ScopedWriteLock lock(_rwMutex);
    const std::string file = fileFor(key);
    if (file.empty())
    {
        OSG_WARN << "[osgEarth] [FileSystemCache] refused key \"" << key << "\": it leaves the bin's folder" << std::endl;
        return false;
    }
    if (!osgDB::makeDirectoryForFile(file))
        return false;
    osgDB::ReaderWriter::WriteResult result;
    if (const osg::Image* image = dynamic_cast<const osg::Image*>(object))
        result = _rw->writeImage(*image, file, _rwOptions.get());
    else
        result = _rw->writeObject(*object, file, _rwOptions.get());
    if (!result.success())
        OSG_WARN << "[osgEarth] [FileSystemCache] failed to write \"" << key << "\" to bin \"" << getID()
                 << "\": " << result.message() << std::endl;
    return result.success();
}

bool FileSystemCacheBin::isCached(const std::string& key)
{
    if (!binValidForReading())
        return false;
    OpenThreads::ScopedReadLock lock(_rwMutex);
    const std::string file = fileFor(key);
    return !file.empty() && osgDB::fileExists(file);
}

class FileSystemCache : public Cache
{
public:
    explicit FileSystemCache(const CacheOptions& options) : Cache(options)
    {
        const FileSystemCacheOptions fsOptions(options);
        _rootPath = URI(fsOptions.rootPath().value(), URIContext(fsOptions.referrer())).full();
    }

protected:
    CacheBin* createBin(const std::string& binID) override { return new FileSystemCacheBin(binID, _rootPath); }

private:
    std::string _rootPath;
};

class FileSystemCacheDriver : public CacheDriver
{
public:
    FileSystemCacheDriver() { supportsExtension("osgearth_cache_filesystem", "File system cache for osgEarth"); }

    const char* className() const override { return "File system cache for osgEarth"; }

    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override
    {
        if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
            return ReadResult::FILE_NOT_HANDLED;
        return new FileSystemCache(getCacheOptions(options));
    }
};

osgDB::RegisterReaderWriterProxy<FileSystemCacheDriver> g_fileSystemCacheDriverProxy;

} // namespace
