/*
 * Reads and changes the osgDB registry's shared options and file cache under one process-wide
 * lock, so callers that go through these three functions are serialised. Each returns null, or
 * does nothing, when no registry instance exists.
 */
#include <TqEarthKits/SharedRegistryOptions.h>

#include <osgDB/Registry>

#include <mutex>

namespace TqEarthUtil {

namespace {

// Never destroyed: static destructors of other libraries may still read through it.
std::mutex& registryMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

} // namespace

osg::ref_ptr<osgDB::Options> SharedRegistryOptions::options()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (!registry)
        return 0;
    std::lock_guard<std::mutex> lock(registryMutex());
    return registry->getOptions();
}

// The options' own file cache wins; the registry's cache is the fallback, and it may itself be
// null.
osg::ref_ptr<osgDB::FileCache> SharedRegistryOptions::fileCache()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (!registry)
        return 0;
    std::lock_guard<std::mutex> lock(registryMutex());
    osgDB::Options* options = registry->getOptions();
    if (options && options->getFileCache())
        return options->getFileCache();
    return registry->getFileCache();
}

// change runs while the lock is held, so it must not call options, fileCache or change again:
// std::mutex is not recursive.
void SharedRegistryOptions::change(const std::function<void(osgDB::Registry&)>& change)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (!registry)
        return;
    std::lock_guard<std::mutex> lock(registryMutex());
    change(*registry);
}

} // namespace TqEarthUtil
