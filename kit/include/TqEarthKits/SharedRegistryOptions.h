#ifndef TQEARTHKITS_SHAREDREGISTRYOPTIONS_H
#define TQEARTHKITS_SHAREDREGISTRYOPTIONS_H

#include <osg/ref_ptr>
#include <osgDB/FileCache>
#include <osgDB/Options>

#include <functional>

namespace osgDB {
class Registry;
}

namespace TqEarthUtil {

// The osgDB registry's options and file cache, changed and read under one lock.
//
// The registry keeps them in plain ref_ptrs: a replacement on the host's thread while a database
// pager thread reads them is a data race. The kit's "nodemark" pseudo-loader reads them on pager
// threads, and the engine replaces them; both go through this class, so that every replacement
// and every read of this system takes the same lock (OpenSceneGraph's own reads do not; whoever
// replaces them keeps the old objects alive).
class SharedRegistryOptions
{
public:
    // The registry's options now (null when it has none).
    static osg::ref_ptr<osgDB::Options> options();
    // The file cache reads use: the one of the registry's options, else the registry's own.
    static osg::ref_ptr<osgDB::FileCache> fileCache();
    // Runs change with the lock held; the only way the registry's options or file cache are
    // replaced. change must not call back into this class.
    static void change(const std::function<void(osgDB::Registry&)>& change);
};

} // namespace TqEarthUtil

#endif
