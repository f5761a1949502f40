#include <osgEarth/Cache>
#include <osgEarth/ModelSource>
#include <osgEarth/Registry>

#include <OpenThreads/ScopedLock>
#include <osgDB/ReadFile>

namespace osgEarth {

namespace {
const char* const kCacheOptionsTag = "osgEarth::CacheOptions";
const char* const kModelSourceOptionsTag = "osgEarth::ModelSourceOptions";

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

Cache::~Cache() {}

CacheBin* Cache::getOrCreateBin(const std::string& binID)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_binsMutex);
    osg::ref_ptr<CacheBin>& bin = _bins[binID];
    if (!bin.valid())
        bin = createBin(binID);
    return bin.get();
}

CacheBin* Cache::getBin(const std::string& binID)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_binsMutex);
    std::map<std::string, osg::ref_ptr<CacheBin> >::const_iterator found = _bins.find(binID);
    return found == _bins.end() ? 0 : found->second.get();
}

const CacheOptions& CacheDriver::getCacheOptions(const osgDB::Options* rwOptions) const
{
    static const CacheOptions emptyOptions;
    const void* data = rwOptions ? rwOptions->getPluginData(kCacheOptionsTag) : 0;
    return data ? *static_cast<const CacheOptions*>(data) : emptyOptions;
}

Cache* CacheFactory::create(const CacheOptions& options)
{
    if (options.getDriver().empty())
        return 0;
    return createThroughDriver<Cache>(".osgearth_cache_" + options.getDriver(), kCacheOptionsTag, &options);
}

ModelSourceOptions::~ModelSourceOptions() {}

ModelSource::~ModelSource() {}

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

} // namespace osgEarth
