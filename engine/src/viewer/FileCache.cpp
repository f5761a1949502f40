// File cache and server image fallback: the process-wide file cache, the registry options that
// carry it, the read-file callback that retries images on server addresses, and the list of
// server addresses. Several engines share them: see cache/SharedRegistry.h.
#include <bim/MyReadFileCallback.h>
#include <bim/osgMainApp.h>

#include "cache/CacheDirectory.h"
#include "cache/ServerAddressList.h"
#include "cache/SharedRegistry.h"

#include <osgDB/FileUtils>
#include <osgDB/Registry>

namespace {

const char* const kWriteImageHint = "WriteImageHint=IncludeData";

} // namespace

void osgMainApp::setCachePath(std::string base)
{
    const std::string directory = bim::cacheDirectoryFor(base);
    OSG_NOTICE << "cache Path " << directory << std::endl;

    osgDB::makeDirectory(directory);
    // The same directory keeps its cache object: the plug-in calls this on every window attach,
    // and other engines' pager threads may be using the cache.
    osg::ref_ptr<osgDB::FileCache> cache = bim::shareFileCache(directory);

    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<osgDB::Options> current = registry->getOptions();
    if (!current.valid() || current->getFileCache() != cache.get() || current->getOptionString() != kWriteImageHint)
    {
        const bool created = bim::editRegistryOptions([&](osgDB::Options& options) {
            options.setFileCache(cache.get());
            options.setOptionString(kWriteImageHint);
        });
        if (created)
            OSG_NOTICE << "setCachePath 创建options" << std::endl;
    }
    // The callback stays, but starts a new image map, as a new one would.
    bim::installReadFileCallback();
    if (MyReadFileCallback* callback = dynamic_cast<MyReadFileCallback*>(registry->getReadFileCallback()))
    {
        std::lock_guard<std::mutex> lock(callback->serverImagesMutex);
        callback->serverImages.clear();
    }
    refreshReadOptions();
}

void osgMainApp::addServerAddress(std::string address)
{
    bim::appendServerAddress(address);
}
