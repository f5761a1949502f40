/*
 * Provides the global Registry, stores a cache policy in osgDB options as text, and creates tiling
 * profiles by name. The cache policy is written with apply and read back with fromOptions under
 * the same plugin key.
 */
#include <osgEarth/CachePolicy>
#include <osgEarth/Profile>
#include <osgEarth/Registry>

#include <osg/ref_ptr>

namespace osgEarth {

Registry* Registry::instance()
{
    // Created on first call; the static ref_ptr keeps the single instance alive for the life of
    // the program.
    static osg::ref_ptr<Registry> registry = new Registry;
    return registry.get();
}

osgDB::Options* Registry::cloneOrCreateOptions(const osgDB::Options* options) const
{
    // A shallow clone lets callers attach plugin data without changing the options they passed in.
    if (options)
        return static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY));
    return new osgDB::Options;
}

namespace {
const char* const kCachePolicyKey = "osgEarth.CachePolicy";
}

CachePolicy CachePolicy::DEFAULT(CachePolicy::USAGE_READ_WRITE);
CachePolicy CachePolicy::NO_CACHE(CachePolicy::USAGE_NO_CACHE);
CachePolicy CachePolicy::CACHE_ONLY(CachePolicy::USAGE_CACHE_ONLY);

void CachePolicy::apply(osgDB::Options* options)
{
    if (options)
        options->setPluginStringData(kCachePolicyKey, std::to_string(static_cast<int>(_usage.value())));
}

bool CachePolicy::fromOptions(const osgDB::Options* options, optional<CachePolicy>& output)
{
    if (!options)
        return false;
    const std::string text = options->getPluginStringData(kCachePolicyKey);
    if (text.empty())
        return false;
    // The stored text is the integer written by apply; std::stoi throws if it is not a number.
    output = CachePolicy(static_cast<Usage>(std::stoi(text)));
    return true;
}

// Geodetic starts with 2x1 tiles at level 0 and both mercator names with 1x1; any other name
// returns null.
Profile* Profile::create(const std::string& name)
{
    if (name == "global-geodetic")
        return new Profile(name, 2, 1);
    if (name == "spherical-mercator" || name == "global-mercator")
        return new Profile(name, 1, 1);
    return 0;
}

void Profile::getNumTiles(unsigned lod, unsigned& out_tiles_wide, unsigned& out_tiles_high) const
{
    // Each level doubles both counts, so geodetic at level 3 gives 16x8 tiles.
    out_tiles_wide = _wide << lod;
    out_tiles_high = _high << lod;
}

} // namespace osgEarth
