#include "SharedRegistry.h"

#include "ServerAddressList.h"
#include "ServerFileCache.h"
#include "ServerReadOnce.h"

#include <bim/MyReadFileCallback.h>

#include <osgDB/Registry>

#include <mutex>
#include <vector>

namespace bim {

namespace {

const char* const kHighlightVisitorKey = "HighLightVistor";

struct Kept
{
    std::mutex mutex;
    // Options and file caches the registry had before a replacement: a pager thread may still be
    // about to copy or use them.
    std::vector<osg::ref_ptr<osg::Referenced> > replaced;
};

// Never destroyed: the library's unload empties it, whatever the order of static destructors.
Kept& kept()
{
    static Kept* instance = new Kept;
    return *instance;
}

} // namespace

bool editRegistryOptions(const std::function<void(osgDB::Options&)>& edit)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    osg::ref_ptr<osgDB::Options> previous = registry->getOptions();
    osg::ref_ptr<osgDB::Options> next = previous.valid() ? previous->cloneOptions() : new osgDB::Options;
    edit(*next);
    registry->setOptions(next.get());
    if (previous.valid())
        k.replaced.push_back(previous.get());
    return !previous.valid();
}

osg::ref_ptr<osgDB::FileCache> shareFileCache(const std::string& directory)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    osg::ref_ptr<osgDB::FileCache> current = registry->getFileCache();
    if (current.valid() && dynamic_cast<ServerFileCache*>(current.get()) && current->getFileCachePath() == directory)
        return current;
    osg::ref_ptr<osgDB::FileCache> cache = new ServerFileCache(directory);
    registry->setFileCache(cache.get());
    if (current.valid())
        k.replaced.push_back(current.get());
    return cache;
}

void installReadFileCallback()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (!registry)
        return;
    if (!dynamic_cast<MyReadFileCallback*>(registry->getReadFileCallback()))
        registry->setReadFileCallback(new MyReadFileCallback);
}

void withdrawFromRegistry()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (!registry)
        return;
    if (dynamic_cast<MyReadFileCallback*>(registry->getReadFileCallback()))
        registry->setReadFileCallback(0);
    removeLockedFileSearch();

    if (dynamic_cast<ServerFileCache*>(registry->getFileCache()))
        registry->setFileCache(0);
    osgDB::Options* options = registry->getOptions();
    if (options && (dynamic_cast<ServerFileCache*>(options->getFileCache()) || options->getPluginData(kHighlightVisitorKey)))
    {
        osg::ref_ptr<osgDB::Options> cleaned = options->cloneOptions();
        if (dynamic_cast<ServerFileCache*>(cleaned->getFileCache()))
            cleaned->setFileCache(0);
        cleaned->removePluginData(kHighlightVisitorKey);
        registry->setOptions(cleaned.get());
    }

    removeServerReadOnce();
    // Archives and objects the registry keeps may be of this library's classes (zip archives,
    // models read through it): they are read again when needed.
    registry->clearArchiveCache();
    registry->clearObjectCache();

    Kept& k = kept();
    std::vector<osg::ref_ptr<osg::Referenced> > replaced;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        replaced.swap(k.replaced);
    }
}

} // namespace bim
