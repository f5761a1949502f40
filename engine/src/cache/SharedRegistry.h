#ifndef BIM_CACHE_SHAREDREGISTRY_H
#define BIM_CACHE_SHAREDREGISTRY_H

#include <bim/Export.h>

#include <osgDB/FileCache>
#include <osgDB/Options>

#include <functional>
#include <string>

// What the engines of one process put into the process-wide osgDB registry.
//
// Several engines may live in one process, each with database-pager threads that copy the
// registry's options and use its file cache and read-file callback through plain pointers. So
// nothing there is edited in place or freed while the library is loaded: the options are replaced
// by an edited copy, the file cache is replaced only for another directory, the read-file callback
// is installed once; whatever is replaced stays alive until the library unloads, and then
// everything of the library leaves the registry.
namespace bim {

// Replaces the registry's options by a copy (new options when it has none) changed by edit.
// Returns true when the registry had no options.
BIM_EXPORT bool editRegistryOptions(const std::function<void(osgDB::Options&)>& edit);

// The file cache of the directory: the registry's own when it already serves that directory,
// else a new one, which is then set on the registry.
BIM_EXPORT osg::ref_ptr<osgDB::FileCache> shareFileCache(const std::string& directory);

// Sets a MyReadFileCallback on the registry unless it has one already.
BIM_EXPORT void installReadFileCallback();

// Takes everything of this library out of the registry: its read-file and find-file callbacks, its
// file cache (also from the registry's options), the highlight entry of the options, the curl
// stand-in, cached archives and objects, and what was kept alive after a replacement.
BIM_EXPORT void withdrawFromRegistry();

} // namespace bim

#endif
