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
#include <osgEarth/Cache>
#include <osgEarth/ModelSource>
#include <osgEarthDrivers/cache_filesystem/FileSystemCacheOptions>
#include <osgEarthDrivers/model_simple/SimpleModelOptions>

using namespace osgEarth;
using namespace osgEarth::Drivers;

namespace {

// An empty folder of the test's own (what an earlier run left there is removed).
std::string scratch(const std::string& name)
{
    // remove_all gets no error code here, so a failure to clear an earlier run throws and ends the
    // test.
    const std::string dir = std::string(LUMORA_BINARY_DIR) + "/test-scratch/globe_cache/" + name;
    std::filesystem::remove_all(dir);
    osgDB::makeDirectory(dir);
    return dir;
}

// Puts an engine file cache (or none) on the osgDB registry and its options for one test.
class RegistryFileCache
{
public:
    // Saves the registry's cache and options before replacing them; an empty directory installs no
    // cache but still installs fresh options, which gives a test the registry without the engine
    // file cache.
    explicit RegistryFileCache(const std::string& directory)
    {
        osgDB::Registry* registry = osgDB::Registry::instance();
        _previousCache = registry->getFileCache();
        _previousOptions = registry->getOptions();
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        if (!directory.empty())
        {
            osgDB::makeDirectory(directory);
            _cache = new bim::ServerFileCache(directory);
            // The registry and the options handed to readers get the same cache object.
            options->setFileCache(_cache.get());
        }
        registry->setFileCache(_cache.get());
        registry->setOptions(options.get());
    }
    // Restores what the constructor replaced, so the registry is back as it was once the object
    // leaves scope, as at the end of each loop pass in the tests below.
    ~RegistryFileCache()
    {
        osgDB::Registry::instance()->setFileCache(_previousCache.get());
        osgDB::Registry::instance()->setOptions(_previousOptions.get());
    }
    bim::ServerFileCache* cache() const { return _cache.get(); }

private:
    osg::ref_ptr<bim::ServerFileCache> _cache;
    osg::ref_ptr<osgDB::FileCache> _previousCache;
    osg::ref_ptr<osgDB::Options> _previousOptions;
};

// The referrer is the location of the file that named the cache; the cases below show a relative
// root resolving against it when it is a local file.
osg::ref_ptr<Cache> makeCache(const std::string& root, const std::string& referrer = "")
{
    Config conf("cache");
    conf.add("driver", "filesystem");
    conf.add("path", root);
    conf.setReferrer(referrer);
    return CacheFactory::create(FileSystemCacheOptions(ConfigOptions(conf)));
}

// A 4x4 image whose centre pixel (40, 80, 120) the tests compare after reading it back.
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

    // The first four cases (relative, empty or server root, and a relative root under a server
    // referrer) all land in the engine file cache's folder and log its "cache path" line; an
    // absolute root, or a relative one under a local referrer, uses a folder of its own, e.g.
    // "cache" beside absoluteRoot + "/world.earth" gives absoluteRoot + "/cache/tiles".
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
        // Several cases share one bin folder, so the file an earlier case wrote is removed first;
        // otherwise the fileExists check would pass without this case's write.
        std::remove((c.binFolder + "/key.osgb").c_str());
        // A recorder per case keeps each case's log text to its own lines.
        cachetest::ScopedNotifyRecorder log;
        osg::ref_ptr<Cache> cache = makeCache(c.root, c.referrer);
        ASSERT_TRUE(cache.valid()) << c.name;
        CacheBin* bin = cache->getOrCreateBin("tiles");
        ASSERT_NE(bin, nullptr) << c.name;

        const std::string text = log.text();
        // The trailing newline makes the path match exactly rather than as the prefix of a longer
        // path.
        EXPECT_NE(text.find("bin path " + c.binFolder + "\n"), std::string::npos) << c.name << "\n" << text;
        const bool cachePathLine = text.find("cache path " + fileCacheDir + "\n") != std::string::npos;
        EXPECT_EQ(cachePathLine, c.cachePathLine) << c.name << "\n" << text;
        // When both lines appear, the cache path is logged before the bin path.
        if (c.cachePathLine)
            EXPECT_LT(text.find("cache path "), text.find("bin path ")) << c.name;

        EXPECT_TRUE(bin->write("key", marker().get())) << c.name;
        EXPECT_TRUE(osgDB::fileExists(c.binFolder + "/key.osgb")) << c.name;
        osg::ref_ptr<osg::Image> back = bin->readImage("key");
        ASSERT_TRUE(back.valid()) << c.name;
        EXPECT_EQ(cachetest::centrePixel(*back), osg::Vec4ub(40, 80, 120, 255)) << c.name;
    }
}

// Both relative roots resolve to the engine file cache's folder, so the default bin ("__default")
// of each is the same folder and a write through one cache is seen by the other.
TEST(GlobeCacheBin, CachesWithDifferentRelativeRootsShareABin)
{
    const std::string fileCacheDir = scratch("shared") + "/filecache";
    RegistryFileCache engineCache(fileCacheDir);
    osg::ref_ptr<Cache> first = makeCache("first");
    osg::ref_ptr<Cache> second = makeCache("elsewhere/second");
    ASSERT_TRUE(first->getOrCreateDefaultBin()->write("shared", marker().get()));
    EXPECT_TRUE(second->getOrCreateDefaultBin()->isCached("shared"));
    EXPECT_TRUE(second->getOrCreateDefaultBin()->readImage("shared").valid());
    EXPECT_TRUE(osgDB::fileExists(fileCacheDir + "/__default/shared.osgb"));
}

TEST(GlobeCacheBin, WithoutEngineFileCacheARelativeBinHasNoFolder)
{
    RegistryFileCache noEngineCache("");
    cachetest::ScopedNotifyRecorder log;
    osg::ref_ptr<Cache> cache = makeCache("cache");
    CacheBin* bin = cache->getOrCreateBin("tiles");
    // "bin path " directly followed by a newline means the bin got an empty path.
    EXPECT_NE(log.text().find("bin path \n"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("cache path "), std::string::npos);
    EXPECT_FALSE(bin->write("key", marker().get())) << "writes are refused";
    EXPECT_FALSE(bin->readImage("key").valid()) << "reads miss";
    // A relative path, so this looks in the working directory.
    EXPECT_FALSE(osgDB::fileExists("tiles/key.osgb")) << "nothing lands beside the program";
}

namespace {

osg::ref_ptr<ModelSource> modelSource(const std::string& url, osg::Node* node = nullptr)
{
    SimpleModelOptions options;
    // An empty url leaves the url option unset; the node is set even when null.
    if (!url.empty())
        options.url() = URI(url);
    options.node() = node;
    return ModelSourceFactory::create(options);
}

osg::ref_ptr<osg::Node> createNode(ModelSource* source)
{
    return source->createNode(nullptr, nullptr, nullptr);
}

} // namespace

TEST(GlobeModelFallback, ServerModelsAreReadThroughTheEngineFileCache)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    const std::string dir = scratch("fallback");
    RegistryFileCache engineCache(dir + "/filecache");

    const std::string model = cachetest::modelBytes(*cachetest::quadModel("building"));
    const std::string archive = cachetest::zipBytes(dir + "/tmp.zip", {{"building.osgb", model}});
    ASSERT_FALSE(archive.empty());

    // cachedAs is the address the file cache keeps the model under: a zip is kept under the same
    // path with .osgb, e.g. "/models/site.zip" as "/models/site.osgb"; notice is the file name the
    // success line ends with.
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

        // Two loads from the same source: the first reads the server, the second must be answered
        // from the file cache, and each must log the success line.
        for (int load = 0; load < 2; ++load)
        {
            cachetest::ScopedNotifyRecorder log;
            osg::ref_ptr<osg::Node> node = createNode(source.get());
            ASSERT_TRUE(node.valid()) << c.name << ", load " << load;
            EXPECT_NE(log.text().find("model is read succeed .." + c.notice + "\n"), std::string::npos)
                << c.name << ", load " << load << "\n" << log.text();
        }
        EXPECT_EQ(server.requests(c.path), 1) << c.name << ": the second load reads the file cache";
        EXPECT_TRUE(engineCache.cache()->existsInCache(server.address() + c.cachedAs)) << c.name;
    }
}

// A local file and a node given by the caller are used directly, without the fallback, so neither
// logs its success line; in the second case the url is never read, as the name comes from the
// node.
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

// The server answers 404 for the absent path, so with or without the file cache there is no node
// and no success line.
TEST(GlobeModelFallback, ModelNowhereToBeReadGivesNoNode)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    struct Case { const char* name; bool withFileCache; };
    const Case cases[] = {{"with file cache", true}, {"without file cache", false}};
    for (const Case& c : cases)
    {
        // The cache helper is built inside the loop, so the first case's cache is taken off the
        // registry before the second case runs.
        RegistryFileCache engineCache(c.withFileCache ? scratch("missing") + "/filecache" : "");
        cachetest::ScopedNotifyRecorder log;
        osg::ref_ptr<osg::Node> node = createNode(modelSource(server.address() + "/models/absent.osgb").get());
        EXPECT_FALSE(node.valid()) << c.name;
        EXPECT_EQ(log.text().find("model is read succeed"), std::string::npos) << c.name;
    }
}

TEST(GlobeCacheBin, KeysStayInsideTheBinsFolder)
{
    const std::string dir = scratch("keys");
    RegistryFileCache engineCache(dir + "/filecache");
    osg::ref_ptr<Cache> cache = makeCache("cache");
    CacheBin* bin = cache->getOrCreateBin("tiles");

    // Keys with a parent segment (slash or backslash), an absolute path or nothing at all are
    // refused by write, readImage and isCached alike; dots inside a name are not a parent segment.
    struct Case { const char* name; const char* key; bool stored; };
    const Case cases[] = {
        {"plain key", "4/5/3", true},
        {"dots inside a name", "a..b/tile", true},
        {"parent segment", "../escaped", false},
        {"parent segment deeper", "x/../../escaped", false},
        {"backslash parent segment", "..\\escaped", false},
        {"absolute", "/tmp/escaped", false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(bin->write(c.key, marker().get()), c.stored) << c.name;
        EXPECT_EQ(bin->readImage(c.key).valid(), c.stored) << c.name;
        EXPECT_EQ(bin->isCached(c.key), c.stored) << c.name;
    }
    // The bin lies at filecache/tiles, so "../escaped" would reach filecache/escaped.osgb; neither
    // that file nor one in the scratch folder may exist.
    EXPECT_FALSE(osgDB::fileExists(dir + "/filecache/escaped.osgb"));
    EXPECT_FALSE(osgDB::fileExists(dir + "/escaped.osgb"));
}
