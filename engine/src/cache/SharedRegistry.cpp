#include "SharedRegistry.h"

#include "ServerAddressList.h"
#include "ServerFileCache.h"
#include "ServerReadOnce.h"

#include <bim/MyReadFileCallback.h>

#include <TqEarthKits/SharedRegistryOptions.h>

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
    // Pager threads read the options through the same lock (the "nodemark" pseudo-loader); what
    // OpenSceneGraph itself read a moment ago stays alive in the kept list.
    bool created = false;
    osg::ref_ptr<osgDB::Options> previous;
    TqEarthUtil::SharedRegistryOptions::change([&](osgDB::Registry& registry) {
        previous = registry.getOptions();
        osg::ref_ptr<osgDB::Options> next = previous.valid() ? previous->cloneOptions() : new osgDB::Options;
        edit(*next);
        registry.setOptions(next.get());
        created = !previous.valid();
    });
    if (previous.valid())
    {
        Kept& k = kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        k.replaced.push_back(previous.get());
    }
    return created;
}

osg::ref_ptr<osgDB::FileCache> shareFileCache(const std::string& directory)
{
    osg::ref_ptr<osgDB::FileCache> current, cache;
    TqEarthUtil::SharedRegistryOptions::change([&](osgDB::Registry& registry) {
        current = registry.getFileCache();
        if (current.valid() && dynamic_cast<ServerFileCache*>(current.get()) && current->getFileCachePath() == directory)
        {
            cache = current;
            current = 0;
            return;
        }
        cache = new ServerFileCache(directory);
        registry.setFileCache(cache.get());
    });
    if (current.valid())
    {
        Kept& k = kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        k.replaced.push_back(current.get());
    }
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

    // Under the lock the pager threads read through; what they took before stays alive with them.
    osg::ref_ptr<osg::Referenced> droppedCache, droppedOptions;
    TqEarthUtil::SharedRegistryOptions::change([&](osgDB::Registry& r) {
        if (dynamic_cast<ServerFileCache*>(r.getFileCache()))
        {
            droppedCache = r.getFileCache();
            r.setFileCache(0);
        }
        osgDB::Options* options = r.getOptions();
        if (options && (dynamic_cast<ServerFileCache*>(options->getFileCache()) || options->getPluginData(kHighlightVisitorKey)))
        {
            droppedOptions = options;
            osg::ref_ptr<osgDB::Options> cleaned = options->cloneOptions();
            if (dynamic_cast<ServerFileCache*>(cleaned->getFileCache()))
                cleaned->setFileCache(0);
            cleaned->removePluginData(kHighlightVisitorKey);
            r.setOptions(cleaned.get());
        }
    });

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
