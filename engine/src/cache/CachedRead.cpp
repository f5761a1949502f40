/*
 * Reads models through an osgDB file cache. A zip address is kept under an .osgb name, so the
 * cache holds the model rather than the archive. A read prefers the cached copy and otherwise
 * falls back to the source, refreshing the cache.
 */
#include "CachedRead.h"

#include <TqEarthKits/SharedRegistryOptions.h>

#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>

namespace bim {

std::string modelCacheName(const std::string& address)
{
    if (osgDB::getLowerCaseFileExtension(address) == "zip")
        return osgDB::getNameLessExtension(address) + ".osgb";
    return address;
}

osg::ref_ptr<osg::Node> readNodeThroughCache(const std::string& address, const osgDB::Options* options)
{
    return readNodeThroughCache(address, modelCacheName(address), options);
}

osg::ref_ptr<osg::Node> readNodeThroughCache(const std::string& address, const std::string& name,
                                            const osgDB::Options* options)
{
    // Globe model reads come here on pager threads: the registry's cache is taken under the lock
    // its replacements take.
    osg::ref_ptr<osgDB::FileCache> cache = options ? options->getFileCache() : 0;
    if (!cache)
        cache = TqEarthUtil::SharedRegistryOptions::fileCache();
    // The cache decides by name, so it is the cache name, not the address, that is checked.
    if (!cache || !cache->isFileAppropriateForFileCache(name))
        return osgDB::readRefNodeFile(address, options);

    if (cache->existsInCache(name))
    {
        osg::ref_ptr<osg::Node> cached = cache->readNode(name, options, true).getNode();
        if (cached.valid())
            return cached;
        OSG_INFO << "readNodeThroughCache: cached " << name << " did not read, reading " << address << std::endl;
    }

    // Reached when there was no entry or it did not read; only a valid node is written,
    // overwriting the entry that failed.
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(address, options);
    if (node.valid())
        cache->writeNode(*node, name, options);
    return node;
}

} // namespace bim
