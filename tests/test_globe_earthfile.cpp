// Earth files: maps with "kvlayer" elements, read through the osgDB registry.
#include "HttpTestServer.h"

#include <gtest/gtest.h>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osg/observer_ptr>
#include <osgEarth/KvLayer>
#include <osgEarth/Map>
#include <osgEarth/MapNode>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace osgEarth;

namespace {

// Each call deletes the folder and makes it again, so a test only sees files it wrote itself.
// Output left by an earlier run, such as an old out.earth, cannot satisfy its checks.
std::string scratch(const std::string& name)
{
    const std::string dir = std::string(LUMORA_BINARY_DIR) + "/test-scratch/globe_earthfile/" + name;
    std::filesystem::remove_all(dir);
    osgDB::makeDirectory(dir);
    return dir;
}

std::string writeEarth(const std::string& dir, const std::string& file, const std::string& text)
{
    const std::string path = dir + "/" + file;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // reader that follows sees the whole text.
    std::ofstream(path.c_str()) << text;
    return path;
}

// The osgDB registry picks the reader by the file's extension. The result is null when the read
// fails or yields some other kind of node, so callers test valid() before use.
osg::ref_ptr<MapNode> readMap(const std::string& path)
{
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
    // The returned ref_ptr takes its own reference before `node` goes out of scope, so the MapNode
    // outlives this function. A node of another type gives null here.
    return dynamic_cast<MapNode*>(node.get());
}

// Names come in the order kvLayers() holds them, and an unnamed layer gives the empty string. The
// tests compare whole vectors, so order and count both matter.
std::vector<std::string> kvNames(const Map& map)
{
    std::vector<std::string> names;
    for (const osg::ref_ptr<KvLayer>& layer : map.kvLayers())
        names.push_back(layer->getName());
    return names;
}

// The three kvlayers are written in different ways: one with attributes only and visible="false",
// one with child elements for its keys, and one with a driver and no name. Other layer kinds sit
// between them, so grouping by kind can be checked against document order.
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

    // The third layer has no name attribute, so its name reads as empty rather than being left
    // out.
    EXPECT_EQ(kvNames(*map), (std::vector<std::string>{"first", "second", ""}));
    const KvLayer& unnamed = *map->kvLayers()[2];
    // isSet() tells "set to the empty text" apart from "never set"; the unnamed layer must count
    // as set.
    EXPECT_TRUE(unnamed.getKvLayerOptions().name().isSet()) << "a missing name is set to the empty text";

    const KvLayer& first = *map->kvLayers()[0];
    ASSERT_TRUE(first.getKvLayerOptions().driver().isSet());
    EXPECT_EQ(first.getKvLayerOptions().driver()->getDriver(), "kv");
    EXPECT_EQ(first.getKvLayerOptions().driver()->url().value(), "first.kv");
    EXPECT_FALSE(first.getVisible());
    const KvLayer& second = *map->kvLayers()[1];
    EXPECT_EQ(second.getKvLayerOptions().driver()->url().value(), "second.kv") << "child elements count as keys";
    // The referrer is the real path of the earth file. A relative url such as second.kv is meant
    // to resolve beside it.
    EXPECT_EQ(second.getKvLayerOptions().driver()->getConfig().referrer(), osgDB::getRealPath(dir + "/site.earth"));

    // Kinds follow each other: image, elevation, model, kvlayers, mask.
    std::vector<std::string> order;
    // layersInOrder() mixes ConfiguredLayer and KvLayer objects. Each is tagged "kind:name" so the
    // whole order can be compared as one vector; a layer of neither type adds nothing.
    for (const osg::ref_ptr<Layer>& layer : map->layersInOrder())
    {
        if (const ConfiguredLayer* configured = dynamic_cast<const ConfiguredLayer*>(layer.get()))
            order.push_back(configured->kind() + ":" + configured->getName());
        else if (const KvLayer* kv = dynamic_cast<const KvLayer*>(layer.get()))
            order.push_back("kvlayer:" + kv->getName());
    }
    // In the document the order is first, satellite, hole, second, building, unnamed, relief. The
    // map groups layers by kind instead, and the kvlayers keep their document order within their
    // group.
    EXPECT_EQ(order, (std::vector<std::string>{"image:satellite", "elevation:relief", "model:building",
                                               "kvlayer:first", "kvlayer:second", "kvlayer:", "mask:hole"}));
    EXPECT_EQ(map->getMapOptions().name().value(), "site");
    EXPECT_EQ(mapNode->externalConfig().child("viewpoint").value("name"), "home");

    // An observer_ptr holds no reference. Once mapNode is dropped, it only goes invalid if the map
    // held the last reference to the layer.
    osg::observer_ptr<KvLayer> watched(map->kvLayers()[0].get());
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
    // Every case writes its own file name into the one shared folder, so no case reads another's
    // text.
    for (const Case& c : cases)
    {
        osg::ref_ptr<MapNode> mapNode = readMap(writeEarth(dir, c.file, c.text));
        ASSERT_TRUE(mapNode.valid()) << c.name;
        EXPECT_EQ(mapNode->getMap()->kvLayers().size(), c.kvLayers) << c.name;
        EXPECT_EQ(mapNode->getMap()->imageLayers().size(), c.imageLayers) << c.name;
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
    // All three cases write broken.earth, and each write truncates the text of the case before.
    for (const Case& c : cases)
        EXPECT_FALSE(readMap(writeEarth(dir, "broken.earth", c.text)).valid()) << c.name;
    // This path is never written, so the read fails before any parsing.
    EXPECT_FALSE(readMap(dir + "/absent.earth").valid());
}

TEST(GlobeEarthFile, WrittenMapsLoseTheirKvLayers)
{
    const std::string dir = scratch("written");
    osg::ref_ptr<MapNode> mapNode = readMap(writeEarth(dir, "site.earth", kMixedMap));
    ASSERT_TRUE(mapNode.valid());
    ASSERT_TRUE(osgDB::writeNodeFile(*mapNode, dir + "/out.earth"));

    const std::string written = readWholeFile(dir + "/out.earth");
    // Not even a layer name may carry the word into the written text.
    EXPECT_EQ(written.find("kvlayer"), std::string::npos) << written;
    osg::ref_ptr<MapNode> again = readMap(dir + "/out.earth");
    ASSERT_TRUE(again.valid()) << written;
    EXPECT_TRUE(again->getMap()->kvLayers().empty());
    // Each count is 1 because kMixedMap has exactly one image, one model and one mask layer.
    EXPECT_EQ(again->getMap()->imageLayers().size(), 1u);
    EXPECT_EQ(again->getMap()->modelLayers().size(), 1u);
    EXPECT_EQ(again->getMap()->maskLayers().size(), 1u);
    EXPECT_EQ(again->getMap()->getMapOptions().name().value(), "site");
}

TEST(GlobeEarthFile, FilePathsJoinTheDataFilePathList)
{
    const std::string dir = scratch("paths");
    const std::string extra = dir + "/extra-data";
    writeEarth(dir, "paths.earth",
               "<map><options><osg_file_paths><url>" + extra + "</url></osg_file_paths></options></map>");
    ASSERT_TRUE(readMap(dir + "/paths.earth").valid());
    // The registry is a process-wide singleton, so the added path stays in the list for any later
    // test in this process.
    const osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
    // The url is compared as an exact string, so the path must be added without being rewritten.
    EXPECT_NE(std::find(paths.begin(), paths.end(), extra), paths.end());
}
