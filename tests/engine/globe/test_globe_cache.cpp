// The globe's filesystem cache bins (where a bin's folder lies) and the simple model source's
// fallback read through the engine's file cache.
#include "HttpTestServer.h"
#include "test_file_cache_support.h"
#include "test_zip_support.h"

#include "cache/ServerFileCache.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osg/CoordinateSystemNode>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osgEarth/Cache>
#include <osgEarth/IOTypes>
#include <osgEarth/Map>
#include <osgEarth/ModelSource>
#include <osgEarthDrivers/cache_filesystem/FileSystemCacheOptions>
#include <osgEarthDrivers/model_simple/SimpleModelOptions>

using namespace osgEarth;
using namespace osgEarth::Drivers;

namespace {

// An empty folder of the test's own (what an earlier run left there is removed).
std::string scratch(const std::string& name)
{
    // Each test name gets its own folder under the build tree's binary directory, so tests never
    // share files. Removing the folder first clears what an earlier run left, so each fileExists
    // check starts from nothing.
    const std::string dir = std::string(LUMORA_BINARY_DIR) + "/test-scratch/globe_cache/" + name;
    std::filesystem::remove_all(dir);
    osgDB::makeDirectory(dir);
    return dir;
}

// Puts an engine file cache (or none) on the osgDB registry and its options for one test.
class RegistryFileCache
{
public:
    // Saves the registry's current file cache and options, then installs a fresh Options object.
    // With a non-empty directory, one bim::ServerFileCache rooted there is put on both the
    // registry and the options. With an empty directory, both get a null file cache, which is how
    // these tests model having no engine file cache. The instance must live for the whole test
    // that relies on it, since the destructor puts the saved pair back.
    explicit RegistryFileCache(const std::string& directory)
    {
        osgDB::Registry* registry = osgDB::Registry::instance();
        _previousCache = registry->getFileCache();
        _previousOptions = registry->getOptions();
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        if (!directory.empty())
        {
            // The folder is made before the cache is built on it, so the cache's root exists
            // before anything is written there.
            osgDB::makeDirectory(directory);
            _cache = new bim::ServerFileCache(directory);
            options->setFileCache(_cache.get());
        }
        registry->setFileCache(_cache.get());
        registry->setOptions(options.get());
    }
    // Restores the cache and options the constructor replaced, so the next test sees the registry
    // as it was before this one.
    ~RegistryFileCache()
    {
        osgDB::Registry::instance()->setFileCache(_previousCache.get());
        osgDB::Registry::instance()->setOptions(_previousOptions.get());
    }
    bim::ServerFileCache* cache() const { return _cache.get(); }

private:
    // Null when the constructor was given an empty directory, so cache() must not be dereferenced
    // in that case.
    osg::ref_ptr<bim::ServerFileCache> _cache;
    // These are held by ref_ptr so the replaced cache and options stay alive while swapped out and
    // can be put back.
    osg::ref_ptr<osgDB::FileCache> _previousCache;
    osg::ref_ptr<osgDB::Options> _previousOptions;
};

// Builds an osgEarth filesystem cache from a Config, as an earth file would declare one. The
// referrer plays the part of the file the root was read from. The tests use it to see how a
// relative root resolves against a local file versus a server address.
osg::ref_ptr<Cache> makeCache(const std::string& root, const std::string& referrer = "")
{
    Config conf("cache");
    conf.add("driver", "filesystem");
    conf.add("path", root);
    conf.setReferrer(referrer);
    return CacheFactory::create(FileSystemCacheOptions(ConfigOptions(conf)));
}

// A 4x4 image of one colour. Readers compare its centre pixel with the same RGBA value to tell a
// round-tripped record from a wrong one.
osg::ref_ptr<osg::Image> marker()
{
    return cachetest::solidImage(osg::Vec4ub(40, 80, 120, 255), 4, 4);
}

} // namespace

TEST(GlobeCacheBin, RootDecidesWhereTheBinLies)
{
    const std::string dir = scratch("root");
    const std::string fileCacheDir = dir + "/filecache";
    const std::string absoluteRoot = dir + "/absolute";
    osgDB::makeDirectory(absoluteRoot);
    RegistryFileCache engineCache(fileCacheDir);

    // Each case pairs a root and a referrer with the folder the "tiles" bin must land in, and says
    // whether the log must name the engine file cache. For example, root "cache" with referrer
    // absoluteRoot + "/world.earth" resolves beside that file to absoluteRoot/cache/tiles. The
    // same root with a server referrer, or with none, lands in fileCacheDir/tiles.
    struct Case { const char* name; std::string root; std::string referrer; std::string binFolder; bool cachePathLine; };
    const Case cases[] = {
        {"relative root", "cache", "", fileCacheDir + "/tiles", true},
        {"empty root counts as relative", "", "", fileCacheDir + "/tiles", true},
        {"server address root", "http://127.0.0.1:1/tilecache", "", fileCacheDir + "/tiles", true},
        {"relative root of a file read from a server", "cache", "http://127.0.0.1:1/maps/world.earth",
         fileCacheDir + "/tiles", true},
        {"absolute root", absoluteRoot, "", absoluteRoot + "/tiles", false},
        {"relative root of a local file", "cache", absoluteRoot + "/world.earth", absoluteRoot + "/cache/tiles", false},
    };
    for (const Case& c : cases)
    {
        // Removes a record an earlier run may have left, so the fileExists check below proves this
        // case's own write.
        std::remove((c.binFolder + "/key.osgb").c_str());
        // The recorder is scoped to one case, so log text from different cases never mixes.
        cachetest::ScopedNotifyRecorder log;
        osg::ref_ptr<Cache> cache = makeCache(c.root, c.referrer);
        ASSERT_TRUE(cache.valid()) << c.name;
        CacheBin* bin = cache->addBin("tiles");
        ASSERT_NE(bin, nullptr) << c.name;

        const std::string text = log.text();
        // The trailing newline pins the whole path, so a bin folder that only starts with the
        // expected path does not count.
        EXPECT_NE(text.find("bin path " + c.binFolder + "\n"), std::string::npos) << c.name << "\n" << text;
        // The "cache path" line must appear exactly in the cases where the bin falls into the
        // engine file cache. For absolute roots and roots beside a local file it must be absent.
        const bool cachePathLine = text.find("cache path " + fileCacheDir + "\n") != std::string::npos;
        EXPECT_EQ(cachePathLine, c.cachePathLine) << c.name << "\n" << text;
        // When both lines appear, the cache path must be logged before the bin path.
        if (c.cachePathLine)
            EXPECT_LT(text.find("cache path "), text.find("bin path ")) << c.name;

        EXPECT_TRUE(bin->write("key", marker().get())) << c.name;
        EXPECT_TRUE(osgDB::fileExists(c.binFolder + "/key.osgb")) << c.name;
        // A minimum valid time of 0 accepts a record of any age, unlike the future time used in
        // RecordsCarryMetadataAndAges.
        osg::ref_ptr<osg::Image> back = bin->readImage("key", 0).getImage();
        ASSERT_TRUE(back.valid()) << c.name;
        EXPECT_EQ(cachetest::centrePixel(*back), osg::Vec4ub(40, 80, 120, 255)) << c.name;
    }
}

// The two relative roots, "first" and "elsewhere/second", both resolve into the same engine file
// cache. So the default bin written through one cache is read through the other, and the record
// lands under fileCacheDir/__default.
TEST(GlobeCacheBin, CachesWithDifferentRelativeRootsShareABin)
{
    const std::string fileCacheDir = scratch("shared") + "/filecache";
    RegistryFileCache engineCache(fileCacheDir);
    osg::ref_ptr<Cache> first = makeCache("first");
    osg::ref_ptr<Cache> second = makeCache("elsewhere/second");
    ASSERT_TRUE(first->getOrCreateDefaultBin()->write("shared", marker().get()));
    EXPECT_TRUE(second->getOrCreateDefaultBin()->getRecordStatus("shared", 0) == CacheBin::STATUS_OK);
    EXPECT_TRUE(second->getOrCreateDefaultBin()->readImage("shared", 0).succeeded());
    EXPECT_TRUE(osgDB::fileExists(fileCacheDir + "/__default/shared.osgb"));
}

// With no file cache on the registry, a relative root has nowhere to go. The bin path is logged
// empty, no cache path line appears, and writes and reads both fail instead of falling back to the
// working directory.
TEST(GlobeCacheBin, WithoutEngineFileCacheARelativeBinHasNoFolder)
{
    RegistryFileCache noEngineCache("");
    cachetest::ScopedNotifyRecorder log;
    osg::ref_ptr<Cache> cache = makeCache("cache");
    CacheBin* bin = cache->addBin("tiles");
    EXPECT_NE(log.text().find("bin path \n"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("cache path "), std::string::npos);
    EXPECT_FALSE(bin->write("key", marker().get())) << "writes are refused";
    EXPECT_FALSE(bin->readImage("key", 0).succeeded()) << "reads miss";
    // This path is relative to the working directory, where the bin would land if its empty path
    // were taken as a folder.
    EXPECT_FALSE(osgDB::fileExists("tiles/key.osgb")) << "nothing lands beside the program";
}

namespace {

// Builds a simple model source straight from options. An empty url leaves the url option unset,
// and a non-null node gives the source a ready-made node.
osg::ref_ptr<ModelSource> modelSource(const std::string& url, osg::Node* node = nullptr)
{
    SimpleModelOptions options;
    if (!url.empty())
        options.url() = URI(url);
    options.node() = node;
    return ModelSourceFactory::create(options);
}

// The map and the other arguments are null because these tests look only at whether a node comes
// back and what the log says, not at placement.
osg::ref_ptr<osg::Node> createNode(ModelSource* source)
{
    return source->createNode(nullptr, nullptr, nullptr);
}

} // namespace

// Each model is loaded twice from the test server, and a request count of 1 shows the second load
// came from the engine file cache. In the zip case the archive is served once yet cached under the
// .osgb name. The notice still names the requested file, site.zip.
TEST(GlobeModelFallback, ServerModelsAreReadThroughTheEngineFileCache)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    const std::string dir = scratch("fallback");
    RegistryFileCache engineCache(dir + "/filecache");

    const std::string model = cachetest::modelBytes(*cachetest::quadModel("building"));
    const std::string archive = cachetest::zipBytes(dir + "/tmp.zip", {{"building.osgb", model}});
    ASSERT_FALSE(archive.empty());

    struct Case { const char* name; std::string path; std::string body; std::string cachedAs; std::string notice; };
    const Case cases[] = {
        {"native model", "/models/plain.osgb", model, "/models/plain.osgb", "plain.osgb"},
        {"zip archive kept as osgb", "/models/site.zip", archive, "/models/site.osgb", "site.zip"},
        {"name outside ASCII", "/models/\xe6\xa5\xbc.osgb", model, "/models/\xe6\xa5\xbc.osgb", "\xe6\xa5\xbc.osgb"},
    };
    for (const Case& c : cases)
    {
        server.serve(c.path, c.body);
        const std::string url = server.address() + c.path;
        osg::ref_ptr<ModelSource> source = modelSource(url);
        ASSERT_TRUE(source.valid()) << c.name;

        // Each load gets its own recorder, so the success notice must appear on both the server
        // read and the cached read.
        for (int load = 0; load < 2; ++load)
        {
            cachetest::ScopedNotifyRecorder log;
            osg::ref_ptr<osg::Node> node = createNode(source.get());
            ASSERT_TRUE(node.valid()) << c.name << ", load " << load;
            EXPECT_NE(log.text().find("model is read succeed .." + c.notice + "\n"), std::string::npos)
                << c.name << ", load " << load << "\n" << log.text();
        }
        EXPECT_EQ(server.requests(c.path), 1) << c.name << ": the second load reads the file cache";
        // cachedAs differs from the served path only for the zip, whose entry is stored under
        // ".osgb".
        EXPECT_TRUE(engineCache.cache()->existsInCache(server.address() + c.cachedAs)) << c.name;
    }
}

// A local file path and a node given by the caller both produce a node without the fallback, so
// its success notice never appears. The caller's node comes with a server address the test never
// serves, showing that no fetch is needed when a node is given.
TEST(GlobeModelFallback, ModelsTheGlobeReadsAtOnceSkipTheFallback)
{
    const std::string dir = scratch("direct");
    RegistryFileCache engineCache(dir + "/filecache");
    ASSERT_TRUE(cachetest::writeFile(dir + "/local.osgb", cachetest::modelBytes(*cachetest::quadModel("local"))));

    osg::ref_ptr<osg::Node> made = new osg::Group;
    made->setName("made in code");
    struct Case { const char* name; std::string url; osg::Node* node; std::string expectedName; };
    const Case cases[] = {
        {"local file", dir + "/local.osgb", nullptr, "local"},
        {"node given by the caller", "http://127.0.0.1:1/never.osgb", made.get(), "made in code"},
    };
    for (const Case& c : cases)
    {
        cachetest::ScopedNotifyRecorder log;
        osg::ref_ptr<osg::Node> node = createNode(modelSource(c.url, c.node).get());
        ASSERT_TRUE(node.valid()) << c.name;
        EXPECT_EQ(node->getName(), c.expectedName) << c.name;
        EXPECT_EQ(log.text().find("model is read succeed"), std::string::npos) << c.name;
    }
}

// A path the server does not serve yields no node, whether or not an engine file cache is
// installed, and the fallback's success notice stays absent.
TEST(GlobeModelFallback, ModelNowhereToBeReadGivesNoNode)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    struct Case { const char* name; bool withFileCache; };
    const Case cases[] = {{"with file cache", true}, {"without file cache", false}};
    for (const Case& c : cases)
    {
        // The RegistryFileCache is built per case and destroyed at the end of each iteration. So
        // the first case's cache is removed before the second case installs a null one.
        RegistryFileCache engineCache(c.withFileCache ? scratch("missing") + "/filecache" : "");
        cachetest::ScopedNotifyRecorder log;
        osg::ref_ptr<osg::Node> node = createNode(modelSource(server.address() + "/models/absent.osgb").get());
        EXPECT_FALSE(node.valid()) << c.name;
        EXPECT_EQ(log.text().find("model is read succeed"), std::string::npos) << c.name;
    }
}

// Keys that would resolve outside the bin folder are refused on write, read and status alike:
// parent segments, absolute paths, drive letters and the empty key. Dots inside a name, colons and
// full server addresses are stored. The two final checks look for an "escaped" file one and two
// levels above the bin.
TEST(GlobeCacheBin, KeysStayInsideTheBinsFolder)
{
    const std::string dir = scratch("keys");
    RegistryFileCache engineCache(dir + "/filecache");
    osg::ref_ptr<Cache> cache = makeCache("cache");
    CacheBin* bin = cache->addBin("tiles");

    struct Case { const char* name; const char* key; bool stored; };
    const Case cases[] = {
        {"plain key", "4/5/3", true},
        {"dots inside a name", "a..b/tile", true},
        {"parent segment", "../escaped", false},
        {"parent segment deeper", "x/../../escaped", false},
        {"backslash parent segment", "..\\escaped", false},
        {"absolute", "/tmp/escaped", false},
        {"drive letter", "C:/escaped", false},
        {"empty", "", false},
        {"server address with port and query", "http://127.0.0.1:8080/tiles/4/5/3.png?key=a&b=c", true},
        {"colon inside a name", "layer:roads/4/5/3", true},
        {"parent segment behind a scheme", "http://host/../escaped", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(bin->write(c.key, marker().get()), c.stored) << c.name;
        EXPECT_EQ(bin->readImage(c.key, 0).succeeded(), c.stored) << c.name;
        EXPECT_EQ(bin->getRecordStatus(c.key, 0) == CacheBin::STATUS_OK, c.stored) << c.name;
    }
    EXPECT_FALSE(osgDB::fileExists(dir + "/filecache/escaped.osgb"));
    EXPECT_FALSE(osgDB::fileExists(dir + "/escaped.osgb"));
}

// Each key maps to a file under filecache/tiles, with characters escaped as {hex}. For example,
// ':' becomes {3a}, '?' {3f}, '&' {26}, a space {20}, a backslash {5c} and the byte 0xe6 {e6}. '{'
// itself becomes {7b}, so an escape already written in a key stays distinct from one the naming
// adds. A slash stays a folder separator only between non-empty segments: the second of a doubled
// slash and a trailing slash become {2f}, and a lone dot segment becomes {2e}.
TEST(GlobeCacheBin, KeysBecomeLegalFileNames)
{
    const std::string dir = scratch("legal");
    RegistryFileCache engineCache(dir + "/filecache");
    osg::ref_ptr<Cache> cache = makeCache("cache");
    CacheBin* bin = cache->addBin("tiles");
    struct Case { const char* name; const char* key; const char* file; };
    const Case cases[] = {
        {"plain key keeps its name", "4/5/3", "4/5/3"},
        {"colon as osgEarth writes it", "layer:roads/1", "layer{3a}roads/1"},
        {"scheme kept, port and query escaped", "http://127.0.0.1:8080/t/1.png?k=a&b",
         "http{3a}/{2f}127.0.0.1{3a}8080/t/1.png{3f}k=a{26}b"},
        {"escape character escaped", "layer{3a}roads/1", "layer{7b}3a}roads/1"},
        {"doubled and trailing slashes", "a//b/", "a/{2f}b{2f}"},
        {"dot folder", "a/./b", "a/{2e}/b"},
        {"backslash, space, byte outside ASCII", "a\\b c\xe6", "a{5c}b{20}c{e6}"},
    };
    // One recorder spans all cases, to check that no key here is logged as refused.
    cachetest::ScopedNotifyRecorder log;
    for (const Case& c : cases)
    {
        ASSERT_TRUE(bin->write(c.key, marker().get())) << c.name;
        EXPECT_TRUE(osgDB::fileExists(dir + "/filecache/tiles/" + c.file + ".osgb")) << c.name << ": " << c.file;
        EXPECT_TRUE(bin->readImage(c.key, 0).succeeded()) << c.name;
    }
    EXPECT_EQ(log.text().find("refused"), std::string::npos) << log.text();
    // The query is part of the key, so the same address with a different query misses.
    EXPECT_FALSE(bin->readImage("http://127.0.0.1:8080/t/1.png?k=a&c", 0).succeeded()) << "another query, another entry";
}

// Keys that an earlier naming made into one file name: each must find only what was written
// under it.
TEST(GlobeCacheBin, DistinctKeysKeepDistinctEntries)
{
    const std::string dir = scratch("distinct");
    RegistryFileCache engineCache(dir + "/filecache");
    osg::ref_ptr<Cache> cache = makeCache("cache");
    CacheBin* bin = cache->addBin("tiles");
    // The two keys of each pair must map to different files. Each record must be found only under
    // the key it was written with.
    struct Case { const char* name; const char* written; const char* other; };
    const Case cases[] = {
        {"http and https", "http://h/t/1.png", "https://h/t/1.png"},
        {"no scheme and a scheme", "h/t/2.png", "http://h/t/2.png"},
        {"an escape written out and the character it stands for", "layer{3a}roads/1", "layer:roads/1"},
        {"doubled slash and single slash", "a//b", "a/b"},
        {"dot folder and none", "c/./d", "c/d"},
        {"trailing slash and none", "e/f/", "e/f"},
        {"scheme with one slash", "http://h/t/3.png", "http:/h/t/3.png"},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(bin->write(c.written, marker().get())) << c.name;
        EXPECT_TRUE(bin->readImage(c.written, 0).succeeded()) << c.name;
        // Only the written key has a record at this point, so the other key must miss both on read
        // and on status.
        EXPECT_FALSE(bin->readImage(c.other, 0).succeeded()) << c.name << ": " << c.other << " found " << c.written;
        EXPECT_EQ(bin->getRecordStatus(c.other, 0), CacheBin::STATUS_NOT_FOUND) << c.name;

        // And the other way round, with an entry of its own.
        osg::ref_ptr<StringObject> text = new StringObject(c.other);
        // Writing the other key as a string record and reading it back shows it got a file of its
        // own. Afterwards the written key must still read as an image, both after this write and
        // after removing the other key.
        ASSERT_TRUE(bin->write(c.other, text.get())) << c.name;
        EXPECT_EQ(bin->readString(c.other, 0).getString(), c.other) << c.name;
        EXPECT_TRUE(bin->readImage(c.written, 0).succeeded()) << c.name << ": writing " << c.other << " replaced it";
        EXPECT_TRUE(bin->remove(c.other)) << c.name;
        EXPECT_TRUE(bin->readImage(c.written, 0).succeeded()) << c.name << ": removing " << c.other << " removed it";
    }
}

TEST(GlobeCacheBin, RecordsCarryMetadataAndAges)
{
    const std::string dir = scratch("meta");
    RegistryFileCache engineCache(dir + "/filecache");
    osg::ref_ptr<Cache> cache = makeCache("cache");
    CacheBin* bin = cache->addBin("tiles");

    // Metadata given with a write comes back on the read. A record written without metadata reads
    // back with empty metadata.
    Config meta;
    meta.add("content-type", "image/png");
    ASSERT_TRUE(bin->write("a/tile", marker().get(), meta));
    const osg::ref_ptr<StringObject> text = new StringObject("hello");
    ASSERT_TRUE(bin->write("text", text.get()));
    const ReadResult image = bin->readImage("a/tile", 0);
    ASSERT_TRUE(image.succeeded());
    EXPECT_EQ(image.metadata().value("content-type"), "image/png");
    EXPECT_TRUE(image.isFromCache());
    EXPECT_EQ(bin->readString("text", 0).getString(), "hello");
    EXPECT_TRUE(bin->readString("text", 0).metadata().empty());

    // Taking an hour ahead as the minimum valid time makes a record just written count as expired,
    // through both getRecordStatus and readImage.
    const TimeStamp future = ::time(nullptr) + 3600;
    EXPECT_EQ(bin->getRecordStatus("a/tile", future), CacheBin::STATUS_EXPIRED);
    EXPECT_EQ(bin->readImage("a/tile", future).code(), ReadResult::RESULT_EXPIRED);
    EXPECT_EQ(bin->getRecordStatus("absent", 0), CacheBin::STATUS_NOT_FOUND);

    Config binMeta("info");
    binMeta.add("profile", "global-geodetic");
    // Bin metadata is stored as osgearth_cacheinfo.json in the bin folder, beside the records.
    ASSERT_TRUE(bin->writeMetadata(binMeta));
    EXPECT_TRUE(osgDB::fileExists(dir + "/filecache/tiles/osgearth_cacheinfo.json"));
    EXPECT_EQ(bin->readMetadata().value("profile"), "global-geodetic");

    EXPECT_TRUE(bin->remove("text"));
    EXPECT_EQ(bin->getRecordStatus("text", 0), CacheBin::STATUS_NOT_FOUND);
    // purge drops every record, yet the bin keeps taking new ones afterwards.
    EXPECT_TRUE(bin->purge());
    EXPECT_EQ(bin->getRecordStatus("a/tile", 0), CacheBin::STATUS_NOT_FOUND);
    EXPECT_TRUE(bin->write("after purge", marker().get())) << "the bin still takes records";
}

namespace {

// Builds a simple model source from a Config, as an earth file would. Every child of placement is
// copied into the model entry, so location, ranges, priorities, LOD scale and shader policy reach
// the driver.
osg::ref_ptr<ModelSource> placedSource(const std::string& url, const Config& placement)
{
    Config conf("model");
    conf.add("driver", "simple");
    conf.add("url", url);
    for (const Config& entry : placement.children())
        conf.add(entry);
    return ModelSourceFactory::create(SimpleModelOptions(ConfigOptions(conf)));
}

// Depth-first search that returns the first node of type T, checking the node itself before its
// children and the children in order. A null node yields null.
template<typename T> T* findBelow(osg::Node* node)
{
    if (T* found = dynamic_cast<T*>(node))
        return found;
    if (osg::Group* group = node ? node->asGroup() : nullptr)
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (T* found = findBelow<T>(group->getChild(i)))
                return found;
    return nullptr;
}

} // namespace

// The same placement options must give the same scene whether the globe library reads the local
// file or the fallback reads the served copy. This holds on both a projected and a geocentric map.
TEST(GlobeModelFallback, EitherPathPlacesTheModel)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    const std::string dir = scratch("placement");
    RegistryFileCache engineCache(dir + "/filecache");

    // A model with a paged child, to see the loading priority.
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    // Child 0 is in memory for ranges 0 to 100. Child 1 is a paged file for 100 to 1000, and its
    // priority settings are what is checked below.
    paged->addChild(cachetest::quadModel("near").get(), 0.0f, 100.0f);
    paged->setFileName(1, "far.osgb");
    paged->setRange(1, 100.0f, 1000.0f);
    const std::string bytes = cachetest::modelBytes(*paged);
    ASSERT_TRUE(cachetest::writeFile(dir + "/local.osgb", bytes));
    server.serve("/models/served.osgb", bytes);

    Config placement;
    placement.add("location", "10 20 30");
    placement.add("min_range", "5");
    placement.add("max_range", "500");
    placement.add("loading_priority_scale", "2");
    placement.add("loading_priority_offset", "3");
    placement.add("lod_scale", "1.5");
    placement.add("shader_policy", "disable");

    // The lambda builds the MapOptions inline, so the projected map is made in one expression.
    osg::ref_ptr<Map> projected = new Map([] {
        MapOptions options;
        options.coordSysType() = "projected";
        return options;
    }());
    osg::ref_ptr<Map> geocentric = new Map;

    struct Case { const char* name; std::string url; Map* map; };
    const Case cases[] = {
        {"read by the globe library, projected map", dir + "/local.osgb", projected.get()},
        {"read by the fallback, projected map", server.address() + "/models/served.osgb", projected.get()},
        {"read by the fallback, geocentric map", server.address() + "/models/served.osgb", geocentric.get()},
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<osg::Node> node = placedSource(c.url, placement)->createNode(c.map, nullptr, nullptr);
        ASSERT_TRUE(node.valid()) << c.name;

        osg::MatrixTransform* transform = findBelow<osg::MatrixTransform>(node.get());
        ASSERT_NE(transform, nullptr) << c.name << ": the location places the model";
        osg::Vec3d expected(10, 20, 30);
        // On a geocentric map, "10 20 30" is taken as longitude 10, latitude 20 and height 30,
        // turned into earth-centred XYZ on the default ellipsoid. On a projected map it stays the
        // plain translation (10, 20, 30). convertLatLongHeightToXYZ takes latitude first, hence 20
        // before 10.
        if (c.map == geocentric.get())
        {
            osg::ref_ptr<osg::EllipsoidModel> ellipsoid = new osg::EllipsoidModel;
            ellipsoid->convertLatLongHeightToXYZ(osg::DegreesToRadians(20.0), osg::DegreesToRadians(10.0), 30.0,
                                                 expected.x(), expected.y(), expected.z());
        }
        // The 1e-3 tolerance absorbs floating-point rounding in the ellipsoid conversion.
        EXPECT_LT((transform->getMatrix().getTrans() - expected).length(), 1e-3) << c.name;

        // The first LOD found from the top must be the one built from min_range and max_range, not
        // the model's own PagedLOD.
        osg::LOD* lod = findBelow<osg::LOD>(node.get());
        ASSERT_NE(lod, nullptr) << c.name;
        EXPECT_FALSE(dynamic_cast<osg::PagedLOD*>(lod)) << c.name << ": the range LOD comes above the model";
        EXPECT_FLOAT_EQ(lod->getMinRange(0), 5.0f) << c.name;
        EXPECT_FLOAT_EQ(lod->getMaxRange(0), 500.0f) << c.name;

        osg::PagedLOD* modelPaged = findBelow<osg::PagedLOD>(node.get());
        ASSERT_NE(modelPaged, nullptr) << c.name;
        // The loaded model's paged child 1 must carry the priority scale 2 and offset 3 from the
        // options.
        EXPECT_FLOAT_EQ(modelPaged->getPriorityScale(1), 2.0f) << c.name;
        EXPECT_FLOAT_EQ(modelPaged->getPriorityOffset(1), 3.0f) << c.name;

        // With shader_policy "disable", the top node's state set must hold a program attribute
        // marked OVERRIDE.
        ASSERT_NE(node->getStateSet(), nullptr) << c.name << ": the shader policy";
        const osg::StateSet::RefAttributePair* program = node->getStateSet()->getAttributePair(osg::StateAttribute::PROGRAM);
        ASSERT_NE(program, nullptr) << c.name;
        EXPECT_TRUE(program->second & osg::StateAttribute::OVERRIDE) << c.name;
        // The top node must not be a transform, because the node that applies the LOD scale sits
        // above the placing MatrixTransform.
        EXPECT_EQ(node->asTransform(), nullptr) << c.name << ": the LOD scale wraps the placed model";
    }
}

// The first load fetches the model once and caches it, and the cached file is then overwritten
// with bytes that are no model. The second load must still give a node by fetching again. The
// third load finds the refreshed entry and makes no further request.
TEST(GlobeModelFallback, DamagedCacheEntryIsFetchedAgain)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    const std::string dir = scratch("damaged");
    RegistryFileCache engineCache(dir + "/filecache");
    server.serve("/models/site.osgb", cachetest::modelBytes(*cachetest::quadModel("site")));
    const std::string url = server.address() + "/models/site.osgb";

    ASSERT_TRUE(createNode(modelSource(url).get()).valid());
    ASSERT_EQ(server.requests("/models/site.osgb"), 1);
    // createCacheFileName gives the file where the engine cache stores this url, so the test can
    // overwrite that exact entry.
    const std::string cached = engineCache.cache()->createCacheFileName(url);
    ASSERT_TRUE(osgDB::fileExists(cached)) << cached;
    ASSERT_TRUE(cachetest::writeFile(cached, "not a model at all"));

    osg::ref_ptr<osg::Node> again = createNode(modelSource(url).get());
    ASSERT_TRUE(again.valid()) << "a damaged entry does not leave the model missing";
    EXPECT_EQ(server.requests("/models/site.osgb"), 2) << "the model was fetched again";
    osg::ref_ptr<osg::Node> third = createNode(modelSource(url).get());
    EXPECT_TRUE(third.valid());
    EXPECT_EQ(server.requests("/models/site.osgb"), 2) << "the fresh copy is cached again";
}
