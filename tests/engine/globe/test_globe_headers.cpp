// The globe extensions stand only on osgEarth's public interface (the 2.5 release): their
// headers include nothing but osgEarth's public header paths, and the calls they make have
// osgEarth's names and signatures. Compiling this file is most of the test.
#include "globe/GoogleTileSource.h"
#include "globe/googleOptions.h"
#include "globe/mp/MPTerrainEngineNode.h"
#include "globe/mp/MPTerrainEngineOptions.h"
#include "globe/mp/TileModelCompiler.h"

#include <gtest/gtest.h>
#include <osgEarth/Cache>
#include <osgEarth/CacheBin>
#include <osgEarth/CachePolicy>
#include <osgEarth/Config>
#include <osgEarth/ElevationLayer>
#include <osgEarth/IOTypes>
#include <osgEarth/ImageLayer>
#include <osgEarth/Map>
#include <osgEarth/MapNode>
#include <osgEarth/MapNodeOptions>
#include <osgEarth/MaskLayer>
#include <osgEarth/ModelLayer>
#include <osgEarth/ModelSource>
#include <osgEarth/Registry>
#include <osgEarth/StringUtils>
#include <osgEarth/TerrainEngineNode>
#include <osgEarth/TerrainOptions>
#include <osgEarth/TileSource>
#include <osgEarth/URI>
#include <osgEarth/XmlUtils>
#include <osgEarthDrivers/cache_filesystem/FileSystemCacheOptions>
#include <osgEarthDrivers/model_simple/SimpleModelOptions>

#include <sstream>
#include <type_traits>
#include <utility>

using namespace osgEarth;

namespace {

// Each line names one call the extensions make, with the type osgEarth 2.5 gives it.
static_assert(std::is_same<decltype(static_cast<XmlDocument* (*)(std::istream&, const URIContext&)>(&XmlDocument::load)),
                           XmlDocument* (*)(std::istream&, const URIContext&)>::value, "XmlDocument::load");
// Each assertion takes the address of a member and compares its exact type. A change to a return
// type, a parameter or constness therefore stops the build here instead of failing at run time.
static_assert(std::is_same<decltype(&XmlDocument::store), void (XmlDocument::*)(std::ostream&) const>::value, "store");
static_assert(std::is_same<decltype(&XmlDocument::getConfig), Config (XmlDocument::*)() const>::value, "getConfig");
static_assert(std::is_same<decltype(&Config::child), Config (Config::*)(const std::string&) const>::value, "child");
// key has const and non-const overloads, so the cast picks the non-const one. Without the cast,
// decltype of the overloaded name would not compile.
static_assert(std::is_same<decltype(static_cast<std::string& (Config::*)()>(&Config::key)), std::string& (Config::*)()>::value, "key");

// The three cache reads share one shape: a key and a TimeStamp in, a ReadResult out.
static_assert(std::is_same<decltype(&CacheBin::readObject), ReadResult (CacheBin::*)(const std::string&, TimeStamp)>::value, "readObject");
static_assert(std::is_same<decltype(&CacheBin::readImage), ReadResult (CacheBin::*)(const std::string&, TimeStamp)>::value, "readImage");
static_assert(std::is_same<decltype(&CacheBin::readString), ReadResult (CacheBin::*)(const std::string&, TimeStamp)>::value, "readString");
// write takes the record's metadata as a Config along with the object itself.
static_assert(std::is_same<decltype(&CacheBin::write), bool (CacheBin::*)(const std::string&, const osg::Object*, const Config&)>::value, "write");
static_assert(std::is_same<decltype(&CacheBin::getRecordStatus), CacheBin::RecordStatus (CacheBin::*)(const std::string&, TimeStamp)>::value, "getRecordStatus");
static_assert(std::is_same<decltype(&CacheBin::readMetadata), Config (CacheBin::*)()>::value, "readMetadata");
static_assert(std::is_same<decltype(&CacheBin::writeMetadata), bool (CacheBin::*)(const Config&)>::value, "writeMetadata");
static_assert(std::is_same<decltype(&CacheBin::purge), bool (CacheBin::*)()>::value, "purge");
// Both ways of getting a bin return a raw CacheBin pointer.
static_assert(std::is_same<decltype(&Cache::addBin), CacheBin* (Cache::*)(const std::string&)>::value, "addBin");
static_assert(std::is_same<decltype(&Cache::getOrCreateDefaultBin), CacheBin* (Cache::*)()>::value, "default bin");
static_assert(std::is_same<decltype(&toLegalFileName), std::string (*)(const std::string&)>::value, "toLegalFileName");

// createNode and createNodeImplementation must have the same signature, including the
// ProgressCallback argument.
static_assert(std::is_same<decltype(&ModelSource::createNodeImplementation),
                           osg::Node* (ModelSource::*)(const Map*, const osgDB::Options*, ProgressCallback*)>::value,
              "createNodeImplementation");
static_assert(std::is_same<decltype(&ModelSource::createNode),
                           osg::Node* (ModelSource::*)(const Map*, const osgDB::Options*, ProgressCallback*)>::value,
              "createNode");
// declval gives the return type of a member without building any options. A non-const reference to
// optional means callers can set these fields.
static_assert(std::is_same<decltype(std::declval<Drivers::SimpleModelOptions&>().location()), optional<osg::Vec3>&>::value,
              "location");
static_assert(std::is_same<decltype(std::declval<Drivers::SimpleModelOptions&>().shaderPolicy()), optional<ShaderPolicy>&>::value,
              "shaderPolicy");

// The cast picks the const overload that fills an ImageLayerVector and returns a Revision, which
// is the form layersOf in the earth-file tests receives.
static_assert(std::is_same<decltype(static_cast<Revision (Map::*)(ImageLayerVector&) const>(&Map::getImageLayers)),
                           Revision (Map::*)(ImageLayerVector&) const>::value, "getImageLayers");
static_assert(std::is_same<decltype(&Map::addImageLayer), void (Map::*)(ImageLayer*)>::value, "addImageLayer");
static_assert(std::is_same<decltype(&Map::addTerrainMaskLayer), void (Map::*)(MaskLayer*)>::value, "addTerrainMaskLayer");
static_assert(std::is_same<decltype(&TileSource::initialize), Status (TileSource::*)(const osgDB::Options*)>::value, "initialize");
// These two assertions check only that the engine classes derive from osgEarth's bases, not any of
// their members' signatures.
static_assert(std::is_base_of<TerrainOptions, Drivers::MPTerrainEngine::MPTerrainEngineOptions>::value, "MP options");
static_assert(std::is_base_of<TerrainEngineNode, Drivers::MPTerrainEngine::MPTerrainEngineNode>::value, "MP engine");
// create is a free or static function that takes a Map and TerrainOptions.
static_assert(std::is_same<decltype(&TerrainEngineNodeFactory::create), TerrainEngineNode* (*)(Map*, const TerrainOptions&)>::value,
              "TerrainEngineNodeFactory::create");
static_assert(std::is_base_of<TileSourceOptions, Drivers::googleOptions>::value, "google options");

} // namespace

TEST(GlobeHeaders, SimpleModelOptionsReadTheirPlacement)
{
    // A Config shaped like a model element, with min_range given and max_range left out.
    Config conf("model");
    conf.add("driver", "simple");
    conf.add("location", "1 2 3");
    conf.add("orientation", "10 20 30");
    conf.add("min_range", "4");
    conf.add("shader_policy", "inherit");
    // The options are built from the Config alone, and the checks below show what was taken from
    // it.
    const Drivers::SimpleModelOptions options{ConfigOptions(conf)};
    EXPECT_EQ(options.location().value(), osg::Vec3(1, 2, 3));
    EXPECT_EQ(options.orientation().value(), osg::Vec3(10, 20, 30));
    EXPECT_FLOAT_EQ(options.minRange().value(), 4.0f);
    // A key that is missing from the Config leaves its optional unset instead of giving it a
    // default.
    EXPECT_FALSE(options.maxRange().isSet());
    EXPECT_EQ(options.shaderPolicy().value(), SHADERPOLICY_INHERIT);
    // getConfig writes the enum back in its text form and writes location back as the same three
    // numbers.
    EXPECT_EQ(options.getConfig().value("shader_policy"), "inherit");
    EXPECT_EQ(options.getConfig().value("location"), "1 2 3");
}

TEST(GlobeHeaders, LegalFileNamesAsOsgEarthMakesThem)
{
    struct Case { const char* name; const char* key; const char* file; };
    // Each escaped byte becomes two lowercase hex digits in braces. Slashes after the host are
    // kept as folder separators. The scheme and its slashes are dropped, while the colon before
    // the port becomes {3a}.
    const Case cases[] = {
        {"plain", "4/5/3", "4/5/3"},
        {"scheme dropped, port kept", "http://h:81/a.png", "h{3a}81/a.png"},
        {"query characters", "a?b=c&d", "a{3f}b=c{26}d"},
        {"space and quote", "a b'c", "a{20}b{27}c"},
        {"byte outside ASCII", "\xe6\xa5\xbc", "{e6}{a5}{bc}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toLegalFileName(c.key), c.file) << c.name;
}
