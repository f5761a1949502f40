#ifndef BIM_CACHE_CACHEDREAD_H
#define BIM_CACHE_CACHEDREAD_H

#include <bim/Export.h>

#include <osg/Node>
#include <osgDB/Options>

#include <string>

namespace bim {

// The name under which a model read from address is kept in the file cache: the address itself,
// or for a zip archive (extension "zip" in any letter case) the address with ".osgb" in place of
// the extension.
BIM_EXPORT std::string modelCacheName(const std::string& address);

// Reads a model through the file cache of options (else the registry's):
// the cached entry when there is one and it reads; otherwise the source itself, which is then
// written to the cache (a failed write is ignored). Without a file cache it reads the source.
// An entry that does not read is fetched again from the source, whose write replaces it.
BIM_EXPORT osg::ref_ptr<osg::Node> readNodeThroughCache(const std::string& address, const osgDB::Options* options);
// The same under a cache name of the caller's choice.
BIM_EXPORT osg::ref_ptr<osg::Node> readNodeThroughCache(const std::string& address, const std::string& name,
                                                       const osgDB::Options* options);

} // namespace bim

#endif
