/*
 * Builds caches and model sources by loading an OSG plugin named after the configured driver, and
 * turns URLs into names that are legal as file names. Cache and ModelSource creation share one
 * helper: the factory attaches its options to a cloned osgDB::Options under a fixed tag, reads a
 * pseudo-file with a driver-specific extension, and the plugin's driver reads the options back
 * through getCacheOptions or getModelSourceOptions. Cache keeps named bins in a map guarded by its
 * own mutex. ModelSourceOptions round-trips its range, render order and depth test settings
 * through Config.
 */
#include <osgEarth/Cache>
#include <osgEarth/IOTypes>
#include <osgEarth/StringUtils>
#include <osgEarth/ModelSource>
#include <osgEarth/Registry>

#include <OpenThreads/ScopedLock>
#include <osgDB/ReadFile>

namespace osgEarth {

namespace {
const char* const kCacheOptionsTag = "osgEarth::CacheOptions";
const char* const kModelSourceOptionsTag = "osgEarth::ModelSourceOptions";

// The options pointer is stored in the cloned read options only, so it must stay valid while
// readRefObjectFile runs; the driver copies what it needs during that call. If the loaded object
// is not a T, the ref_ptr frees it and null is returned. On success release() detaches the pointer
// without dropping its reference, so the caller takes ownership of that reference.
template<typename T>
T* createThroughDriver(const std::string& extension, const char* tag, const void* options)
{
    osg::ref_ptr<osgDB::Options> rwOptions = Registry::instance()->cloneOrCreateOptions();
    rwOptions->setPluginData(tag, const_cast<void*>(options));
    osg::ref_ptr<osg::Object> object = osgDB::readRefObjectFile(extension, rwOptions.get());
    T* made = dynamic_cast<T*>(object.get());
    if (!made)
        return 0;
    object.release();
    return made;
}
} // namespace

CacheOptions::~CacheOptions() {}

Cache::Cache(const CacheOptions& options) : _ok(true), _options(options) {}

Cache::~Cache() {}

CacheBin* Cache::getBin(const std::string& name)
{
    // The lock covers only the lookup; the returned raw pointer stays valid only while the map (or
    // someone else) still holds a reference to the bin.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_binsMutex);
    std::map<std::string, osg::ref_ptr<CacheBin> >::const_iterator found = _bins.find(name);
    return found == _bins.end() ? 0 : found->second.get();
}

// Only the first entry holding this pointer is erased, which drops the map's reference to the bin;
// an unknown bin is ignored.
void Cache::removeBin(CacheBin* bin)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_binsMutex);
    for (std::map<std::string, osg::ref_ptr<CacheBin> >::iterator i = _bins.begin(); i != _bins.end(); ++i)
        if (i->second.get() == bin)
        {
            _bins.erase(i);
            return;
        }
}

CacheDriver::~CacheDriver() {}

StringObject::~StringObject() {}

const CacheOptions& CacheDriver::getCacheOptions(const osgDB::Options* rwOptions) const
{
    // Returned when no options were attached, so drivers always get a usable reference instead of
    // null.
    static const CacheOptions emptyOptions;
    const void* data = rwOptions ? rwOptions->getPluginData(kCacheOptionsTag) : 0;
    return data ? *static_cast<const CacheOptions*>(data) : emptyOptions;
}

// An empty driver name returns null without trying to load a plugin; otherwise driver "x" loads
// extension ".osgearth_cache_x".
Cache* CacheFactory::create(const CacheOptions& options)
{
    if (options.getDriver().empty())
        return 0;
    return createThroughDriver<Cache>(".osgearth_cache_" + options.getDriver(), kCacheOptionsTag, &options);
}

ModelSourceOptions::ModelSourceOptions(const ConfigOptions& options) : DriverConfigOptions(options)
{
    fromConfig(_conf);
}

ModelSourceOptions::~ModelSourceOptions() {}

void ModelSourceOptions::fromConfig(const Config& conf)
{
    conf.getIfSet("min_range", _minRange);
    conf.getIfSet("max_range", _maxRange);
    conf.getIfSet("render_order", _renderOrder);
    conf.getIfSet("depth_test_enabled", _depthTestEnabled);
}

void ModelSourceOptions::mergeConfig(const Config& conf)
{
    DriverConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

Config ModelSourceOptions::getConfig() const
{
    Config conf = DriverConfigOptions::getConfig();
    conf.updateIfSet("min_range", _minRange);
    conf.updateIfSet("max_range", _maxRange);
    conf.updateIfSet("render_order", _renderOrder);
    conf.updateIfSet("depth_test_enabled", _depthTestEnabled);
    return conf;
}

ModelSource::ModelSource(const ModelSourceOptions& options) : _options(options) {}

ModelSource::~ModelSource() {}

// A callback that is already canceled stops the build before the subclass's implementation runs;
// later cancellation is left to that implementation.
osg::Node* ModelSource::createNode(const Map* map, const osgDB::Options* dbOptions, ProgressCallback* progress)
{
    if (progress && progress->isCanceled())
        return 0;
    return createNodeImplementation(map, dbOptions, progress);
}

ModelSourceDriver::~ModelSourceDriver() {}

ModelSourceFactory::~ModelSourceFactory() {}

const ModelSourceOptions& ModelSourceDriver::getModelSourceOptions(const osgDB::Options* rwOptions) const
{
    static const ModelSourceOptions emptyOptions;
    const void* data = rwOptions ? rwOptions->getPluginData(kModelSourceOptionsTag) : 0;
    return data ? *static_cast<const ModelSourceOptions*>(data) : emptyOptions;
}

ModelSource* ModelSourceFactory::create(const ModelSourceOptions& options)
{
    if (options.getDriver().empty())
        return 0;
    return createThroughDriver<ModelSource>(".osgearth_model_" + options.getDriver(), kModelSourceOptionsTag, &options);
}

std::string toLegalFileName(const std::string& input)
{
    static const std::string illegal("*:<>|\"'?&");
    const std::string::size_type scheme = input.find("://");
    static const char hex[] = "0123456789abcdef";
    std::string result;
    for (std::string::size_type pos = scheme == std::string::npos ? 0 : scheme + 3; pos < input.size(); ++pos)
    {
        const unsigned char c = static_cast<unsigned char>(input[pos]);
        if (c > 0x20 && c < 0x7f && illegal.find(char(c)) == std::string::npos)
            result += char(c);
        else
        {
            result += '{';
            if (c >= 0x10)
                result += hex[c >> 4];
            result += hex[c & 0xf];
            result += '}';
        }
    }
    return result;
}

} // namespace osgEarth
