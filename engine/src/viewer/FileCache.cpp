// File cache and server image fallback: the process-wide file cache, the registry options that
// carry it, the read-file callback that retries images on server addresses, and the list of
// server addresses.
#include <bim/MyReadFileCallback.h>
#include <bim/osgMainApp.h>

#include "cache/CacheDirectory.h"
#include "cache/ServerAddressList.h"
#include "cache/ServerFileCache.h"

#include <osgDB/FileUtils>
#include <osgDB/Registry>

void osgMainApp::setCachePath(std::string base)
{
    const std::string directory = bim::cacheDirectoryFor(base);
    OSG_NOTICE << "cache Path " << directory << std::endl;

    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<osgDB::Options> options = registry->getOptions();
    if (!options.valid())
    {
        options = new osgDB::Options;
        registry->setOptions(options.get());
        OSG_NOTICE << "setCachePath 创建options" << std::endl;
    }

    osgDB::makeDirectory(directory);

    osg::ref_ptr<bim::ServerFileCache> cache = new bim::ServerFileCache(directory);
    options->setFileCache(cache.get());
    options->setOptionString("WriteImageHint=IncludeData");
    registry->setFileCache(cache.get());
    registry->setReadFileCallback(new MyReadFileCallback);
}

void osgMainApp::addServerAddress(std::string address)
{
    bim::appendServerAddress(address);
}
