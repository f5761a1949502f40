// Earth files: maps with "kvlayer" elements, read through the osgDB registry.
#include "HttpTestServer.h"

#include "cache/ServerAddressList.h"

#include <gtest/gtest.h>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osg/observer_ptr>
#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/KvLayer>
#include <osgEarth/MaskLayer>
#include <osgEarth/ModelLayer>
#include <osgEarth/XmlUtils>
#include <osgEarth/Map>
#include <osgEarth/MapNode>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <map>
#include <filesystem>
#include <fstream>

using namespace osgEarth;

namespace {

// Checks how earth files read through the osgDB registry become MapNodes: which kvlayer elements
// become KvLayers and in what order, which files give no map, what a written map keeps, how
// osg_file_paths extend the registry's data-file path list, and how deep nesting and version-1
// settings are handled. Each test gets a fresh folder from scratch, writes its text there with
// writeEarth and loads it with readMap. readMap yields null for any file whose root is not a
// MapNode. The layer helpers copy a map's layer lists into local vectors. The data-file path list
// belongs to the process-wide registry, so folders added by one test stay for later tests in the
// same run.
std::string scratch(const std::string& name)
{
    // Each test passes its own name, so no two tests share a folder and one test's files cannot
    // satisfy another test's reads.
    const std::string dir = std::string(LUMORA_BINARY_DIR) + "/test-scratch/globe_earthfile/" + name;
    // Removing the folder first means files left by an earlier run, such as out.earth, cannot make
    // a read succeed.
    std::filesystem::remove_all(dir);
    osgDB::makeDirectory(dir);
    return dir;
}

std::string writeEarth(const std::string& dir, const std::string& file, const std::string& text)
{
    const std::string path = dir + "/" + file;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any caller reads the path back.
    std::ofstream(path.c_str()) << text;
    return path;
}

osg::ref_ptr<MapNode> readMap(const std::string& path)
{
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
    // dynamic_cast gives null when the loaded root is not a MapNode. The returned ref_ptr takes
    // its reference before node is released, so a valid MapNode outlives this function.
    return dynamic_cast<MapNode*>(node.get());
}

std::vector<std::string> kvNames(const Map& map)
{
    std::vector<std::string> names;
    KvLayerVector layers;
    map.getKvLayers(layers);
    for (const osg::ref_ptr<KvLayer>& layer : layers)
        names.push_back(layer->getName());
    return names;
}

// Each caller names V explicitly. get points at one of Map's const getters that fills a vector and
// returns a Revision, which is dropped here.
template<typename V> V layersOf(const Map& map, Revision (Map::*get)(V&) const)
{
    V layers;
    (map.*get)(layers);
    return layers;
}

KvLayerVector kvLayers(const Map& map) { return layersOf<KvLayerVector>(map, &Map::getKvLayers); }
ImageLayerVector imageLayers(const Map& map) { return layersOf<ImageLayerVector>(map, &Map::getImageLayers); }
ModelLayerVector modelLayers(const Map& map) { return layersOf<ModelLayerVector>(map, &Map::getModelLayers); }

MaskLayerVector maskLayers(const Map& map)
{
    MaskLayerVector layers;
    map.getTerrainMaskLayers(layers);
    return layers;
}

// Holds one layer of each other kind and three kvlayers: one set by attributes, one set by child
// elements and one with no name. The elevation comes after the model in the text, so the tests can
// tell ordering by kind from ordering by position.
const char* const kMixedMap = R"(<?xml version="1.0"?>
<!-- layers of every kind, kvlayers among them -->
<map name="site" type="geocentric" version="2">
    <options>
        <terrain driver="mp" recalculatenormals="true"/>
    </options>
    <kvlayer name="first" driver="kv" url="first.kv" visible="false"/>
    <image name="satellite" driver="google" url="tiles/{z}/{x}/{y}.png"/>
    <mask name="hole" driver="feature_geom"/>
    <kvlayer name="second">
        <driver>kv</driver>
        <url>second.kv</url>
    </kvlayer>
    <model name="building" driver="simple" url="building.osgb"/>
    <kvlayer driver="kv"/>
    <elevation name="relief" driver="gdal"/>
    <external><viewpoint name="home"/></external>
</map>
)";

} // namespace

TEST(GlobeEarthFile, KvLayersAreAddedInDocumentOrderAfterModelsAndBeforeMasks)
{
    const std::string dir = scratch("mixed");
    osg::ref_ptr<MapNode> mapNode = readMap(writeEarth(dir, "site.earth", kMixedMap));
    ASSERT_TRUE(mapNode.valid());
    const Map* map = mapNode->getMap();
    ASSERT_NE(map, nullptr);

    // The unnamed third kvlayer reports an empty name, and the kvlayers keep their order from the
    // document.
    EXPECT_EQ(kvNames(*map), (std::vector<std::string>{"first", "second", ""}));
    KvLayerVector kv = kvLayers(*map);
    const KvLayer& unnamed = *kv[2];
    EXPECT_TRUE(unnamed.getKvLayerOptions().name().isSet()) << "a missing name is set to the empty text";

    const KvLayer& first = *kv[0];
    ASSERT_TRUE(first.getKvLayerOptions().driver().isSet());
    EXPECT_EQ(first.getKvLayerOptions().driver()->getDriver(), "kv");
    EXPECT_EQ(first.getKvLayerOptions().driver()->url().value(), "first.kv");
    EXPECT_FALSE(first.getVisible());
    const KvLayer& second = *kv[1];
    EXPECT_EQ(second.getKvLayerOptions().driver()->url().value(), "second.kv") << "child elements count as keys";
    // The referrer is the resolved path of the earth file, which is what a relative url such as
    // second.kv is taken against.
    EXPECT_EQ(second.getKvLayerOptions().driver()->getConfig().referrer(), osgDB::getRealPath(dir + "/site.earth"));

    // Kinds follow each other: image, elevation, model, kvlayers, mask (layers are numbered in
    // the order they are made, and each is added as soon as it is made).
    std::map<UID, std::string> byUID;
    for (const osg::ref_ptr<ImageLayer>& layer : imageLayers(*map))
        byUID[layer->getUID()] = "image:" + layer->getName();
    ElevationLayerVector elevations;
    map->getElevationLayers(elevations);
    for (const osg::ref_ptr<ElevationLayer>& layer : elevations)
        byUID[layer->getUID()] = "elevation:" + layer->getName();
    for (const osg::ref_ptr<ModelLayer>& layer : modelLayers(*map))
        byUID[layer->getUID()] = "model:" + layer->getName();
    for (const osg::ref_ptr<KvLayer>& layer : kv)
        byUID[layer->getUID()] = "kvlayer:" + layer->getName();
    for (const osg::ref_ptr<MaskLayer>& layer : maskLayers(*map))
        byUID[layer->getUID()] = "mask:" + layer->getName();
    // std::map iterates by ascending UID, so order lists the layers in the order they were made,
    // whichever per-kind list each came from.
    std::vector<std::string> order;
    for (const auto& entry : byUID)
        order.push_back(entry.second);
    // Elevation comes second although the text puts it after the model, so creation follows the
    // kind of layer, not its position in the text.
    EXPECT_EQ(order, (std::vector<std::string>{"image:satellite", "elevation:relief", "model:building",
                                               "kvlayer:first", "kvlayer:second", "kvlayer:", "mask:hole"}));
    EXPECT_EQ(map->getMapOptions().name().value(), "site");
    EXPECT_EQ(mapNode->externalConfig().child("viewpoint").value("name"), "home");

    // Once the local vector and the map node drop their references, only the observer is left. If
    // anything else still held the layer, watched would stay valid.
    osg::observer_ptr<KvLayer> watched(kv[0].get());
    kv.clear();
    mapNode = nullptr;
    EXPECT_FALSE(watched.valid()) << "the map held the only reference to its layers";
}

TEST(GlobeEarthFile, WhichMapsCarryKvLayers)
{
    struct Case { const char* name; const char* file; const char* text; size_t kvLayers; size_t imageLayers; };
    const Case cases[] = {
        {"version 1 ignores kvlayers", "v1.earth",
         R"(<map version="1"><image name="a" driver="google"/><kvlayer name="k"/></map>)", 0, 1},
        {"no version reads them", "none.earth", R"(<map><kvlayer name="k"/></map>)", 1, 0},
        {"another version reads them", "v3.earth", R"(<map version="3"><kvlayer name="k"/></map>)", 1, 0},
        {"earth root element", "root.earth", R"(<earth version="2"><kvlayer name="k"/><image name="a"/></earth>)", 1, 1},
        {"capital extension", "caps.EARTH", R"(<map><kvlayer name="k"/></map>)", 1, 0},
        {"map without kvlayers", "plain.earth", R"(<map><image name="a"/><image name="b"/></map>)", 0, 2},
    };
    const std::string dir = scratch("versions");
    for (const Case& c : cases)
    {
        // All cases share one folder but use distinct file names. One of them has an upper-case
        // extension, which the reader must still pick up.
        osg::ref_ptr<MapNode> mapNode = readMap(writeEarth(dir, c.file, c.text));
        ASSERT_TRUE(mapNode.valid()) << c.name;
        EXPECT_EQ(kvLayers(*mapNode->getMap()).size(), c.kvLayers) << c.name;
        EXPECT_EQ(imageLayers(*mapNode->getMap()).size(), c.imageLayers) << c.name;
    }
}

TEST(GlobeEarthFile, BrokenFilesGiveNoMap)
{
    const std::string dir = scratch("broken");
    struct Case { const char* name; const char* text; };
    const Case cases[] = {
        {"not closed", "<map><kvlayer name=\"k\"></map>"},
        {"no map element", "<globe/>"},
        {"empty file", ""},
    };
    // Every case overwrites the same file, so no earlier case's text is left over for a later
    // read.
    for (const Case& c : cases)
        EXPECT_FALSE(readMap(writeEarth(dir, "broken.earth", c.text)).valid()) << c.name;
    // A path that was never written also yields no map.
    EXPECT_FALSE(readMap(dir + "/absent.earth").valid());
}

TEST(GlobeEarthFile, WrittenMapsLoseTheirKvLayers)
{
    const std::string dir = scratch("written");
    osg::ref_ptr<MapNode> mapNode = readMap(writeEarth(dir, "site.earth", kMixedMap));
    ASSERT_TRUE(mapNode.valid());
    // Writing goes through the same registry, which picks the reader-writer by the .earth
    // extension.
    ASSERT_TRUE(osgDB::writeNodeFile(*mapNode, dir + "/out.earth"));

    const std::string written = readWholeFile(dir + "/out.earth");
    // The whole written text is streamed when this fails, so the leftover element can be seen.
    EXPECT_EQ(written.find("kvlayer"), std::string::npos) << written;
    osg::ref_ptr<MapNode> again = readMap(dir + "/out.earth");
    ASSERT_TRUE(again.valid()) << written;
    // Reading the output again shows that the image, model and mask layers and the map name come
    // back, but no kvlayer does.
    EXPECT_TRUE(kvLayers(*again->getMap()).empty());
    EXPECT_EQ(imageLayers(*again->getMap()).size(), 1u);
    EXPECT_EQ(modelLayers(*again->getMap()).size(), 1u);
    EXPECT_EQ(maskLayers(*again->getMap()).size(), 1u);
    EXPECT_EQ(again->getMap()->getMapOptions().name().value(), "site");
}

TEST(GlobeEarthFile, FilePathsJoinTheDataFilePathList)
{
    const std::string dir = scratch("paths");
    const std::string extra = dir + "/extra-data";
    // The path is absolute, so the test can look for exactly this text in the list.
    writeEarth(dir, "paths.earth",
               "<map><options><osg_file_paths><url>" + extra + "</url></osg_file_paths></options></map>");
    ASSERT_TRUE(readMap(dir + "/paths.earth").valid());
    // The list is process-wide, so this entry is still there after the test ends.
    const osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
    EXPECT_NE(std::find(paths.begin(), paths.end(), extra), paths.end());
}

TEST(GlobeEarthFile, DeeplyNestedFilesAreRefusedQuickly)
{
    const std::string dir = scratch("deep");
    // Builds a map with one image layer followed by levels of nested x elements. The map element
    // adds one more level, so maxDepth-2 levels nest to maxDepth-1 in all, and maxDepth levels
    // nest to maxDepth+1.
    auto nested = [](int levels) {
        std::string text = "<map version=\"2\"><image name=\"a\"/>";
        for (int i = 0; i < levels; ++i)
            text += "<x>";
        for (int i = 0; i < levels; ++i)
            text += "</x>";
        return text + "</map>";
    };
    struct Case { const char* name; int levels; bool reads; };
    const Case cases[] = {
        {"deep but within the bound", int(XmlDocument::maxDepth()) - 2, true},
        {"one level beyond the bound", int(XmlDocument::maxDepth()), false},
        {"twenty thousand levels", 20000, false},
    };
    for (const Case& c : cases)
    {
        // The clock spans the whole read. The five-second ceiling applies to the refused files as
        // well as the accepted one.
        const auto start = std::chrono::steady_clock::now();
        osg::ref_ptr<MapNode> mapNode = readMap(writeEarth(dir, "deep.earth", nested(c.levels)));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(mapNode.valid(), c.reads) << c.name;
        if (mapNode.valid())
            EXPECT_EQ(imageLayers(*mapNode->getMap()).size(), 1u) << c.name;
        EXPECT_LT(seconds, 5.0) << c.name << ": the read takes time in the file's length";
    }
    // The XML reader on its own refuses the same file without the reader-writer's look ahead.
    std::istringstream in(nested(20000));
    osg::ref_ptr<XmlDocument> doc = XmlDocument::load(in);
    EXPECT_FALSE(doc.valid());
}

TEST(GlobeEarthFile, FilePathsChangeUnderTheSearchLockAndOnce)
{
    const std::string dir = scratch("searching");
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i)
        files.push_back(writeEarth(dir, "m" + std::to_string(i) + ".earth",
                                   "<map><options><osg_file_paths><url>" + dir + "/data" + std::to_string(i) +
                                       "</url><url>" + dir + "/shared</url></osg_file_paths></options></map>"));

    // A pager-like thread searching the data-file path list the whole time.
    std::atomic<bool> done(false);
    // Counts searches so that the main thread can wait for the first one and later confirm that
    // the pager really ran.
    std::atomic<int> searches(0);
    std::thread pager([&] {
        while (!done)
        {
            // Each call walks the shared path list while the reads below are adding to it.
            osgDB::findDataFile("no-such-file-" + std::to_string(searches.load()) + ".osgb");
            ++searches;
        }
    });
    // The reads start once the searching has: on a loaded machine the thread may start late.
    while (searches.load() == 0)
        std::this_thread::yield();
    // Taken after the pager has started and before any of the eight files is read.
    const size_t before = osgDB::Registry::instance()->getDataFilePathList().size();
    // Twenty-five rounds of eight files make 200 reads, and each read offers the same folders to
    // the list again.
    for (int round = 0; round < 25; ++round)
        for (const std::string& file : files)
            ASSERT_TRUE(readMap(file).valid());
    done = true;
    pager.join();
    EXPECT_GT(searches.load(), 0);

    const osgDB::FilePathList paths = bim::dataFilePathListSnapshot();
    // Eight data folders plus the shared one make nine. For example, if before is 5, the list must
    // end at 14.
    EXPECT_EQ(paths.size(), before + 9) << "each folder joins the list once, however often it is read";
    EXPECT_EQ(std::count(paths.begin(), paths.end(), dir + "/shared"), 1);
}

TEST(GlobeEarthFile, VersionOneMapsKeepTheirSettingsAtTheTop)
{
    const std::string dir = scratch("version1");
    osg::ref_ptr<MapNode> mapNode = readMap(writeEarth(dir, "old.earth", R"(
<map version="1" name="old" type="projected">
    <cache type="leveldb" path="c"/>
    <cache path="d"/>
    <profile>global-geodetic</profile>
    <vertical_scale>2</vertical_scale>
    <normalize_edges>true</normalize_edges>
    <layering_technique>multipass</layering_technique>
    <cache_only>true</cache_only>
    <image name="sat" driver="google" url="x"/>
    <heightfield name="relief" driver="gdal"/>
    <model name="house" driver="simple" url="house.osgb"/>
    <mask name="hole" driver="feature_geom"/>
    <kvlayer name="ignored"/>
</map>)"));
    ASSERT_TRUE(mapNode.valid());
    const Map& map = *mapNode->getMap();
    EXPECT_EQ(map.getMapOptions().name().value(), "old");
    EXPECT_EQ(map.getMapOptions().coordSysType().value(), "projected");

    // Both cache elements stay as children of the map options, in their order in the file: first
    // the one with a type, then the one without.
    const ConfigSet caches = map.getMapOptions().getConfig().children("cache");
    ASSERT_EQ(caches.size(), 2u);
    EXPECT_EQ(caches.front().value("driver"), "leveldb") << "a cache names its driver by type";
    EXPECT_EQ(caches.back().value("driver"), "filesystem") << "the default cache driver";
    EXPECT_EQ(map.getMapOptions().getConfig().value("profile"), "global-geodetic");

    // Version-1 settings at the top of the map land in the terrain options, and layering_technique
    // is read back under the key compositor.
    const Config terrain = mapNode->getMapNodeOptions().getTerrainOptions().getConfig();
    EXPECT_EQ(terrain.value("vertical_scale"), "2");
    EXPECT_EQ(terrain.value("normalize_edges"), "true");
    EXPECT_EQ(terrain.value("compositor"), "multipass");
    EXPECT_EQ(mapNode->getMapNodeOptions().getConfig().value("cache_only"), "true");

    const ImageLayerVector images = imageLayers(map);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->getName(), "sat");
    // Neither the image nor the heightfield gives a tile size, so these are the defaults: 256 for
    // the image and 16 for the elevation layer.
    EXPECT_EQ(images[0]->getImageLayerOptions().getConfig().value("default_tile_size"), "256");
    ASSERT_TRUE(images[0]->getInitialOptions().driver().isSet());
    EXPECT_EQ(images[0]->getInitialOptions().driver()->getDriver(), "google");
    // The heightfield element is read as an elevation layer.
    ElevationLayerVector elevations;
    map.getElevationLayers(elevations);
    ASSERT_EQ(elevations.size(), 1u);
    EXPECT_EQ(elevations[0]->getElevationLayerOptions().getConfig().value("default_tile_size"), "16");
    ASSERT_EQ(modelLayers(map).size(), 1u);
    EXPECT_EQ(modelLayers(map)[0]->getModelLayerOptions().driver()->getDriver(), "simple");
    ASSERT_EQ(maskLayers(map).size(), 1u);
    EXPECT_EQ(maskLayers(map)[0]->getName(), "hole");
    // The kvlayer element in a version-1 file is dropped while the other layers are read.
    EXPECT_TRUE(kvLayers(map).empty());
}
