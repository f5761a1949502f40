// The "google" satellite tile driver: tile requests to the service's mirrors, the XYZ-style
// options and set-up, heightfields from the url template.
#include "HttpTestServer.h"
#include "test_file_cache_support.h"

#include "globe/GoogleTileSource.h"
#include "globe/SatelliteTileHosts.h"
#include "globe/googleOptions.h"

#include <gtest/gtest.h>
#include <osg/Group>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osgEarth/TileSource>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace osgEarth;

namespace {

// The fixed path and query the driver is expected to send to a mirror for a tile. Column, row and
// level follow as x, y and z.
const std::string kQuery = "/vt/lyrs=s@999,h@900000000&hl=zh-CN&gl=CN&src=app&x=";

std::string tilePath(unsigned x, unsigned y, unsigned z)
{
    // For example, tilePath(5, 3, 4) ends in "5&y=3&z=4".
    return kQuery + std::to_string(x) + "&y=" + std::to_string(y) + "&z=" + std::to_string(z);
}

std::string pngTile()
{
    // A solid-colour PNG, so the centre pixel of a decoded tile shows that the served body arrived
    // intact.
    return cachetest::imageBytes(*cachetest::solidImage(osg::Vec4ub(10, 200, 30, 255)), "png");
}

// Options of one "google" layer as an earth file gives them.
Config layerConfig(const std::string& url, const std::string& profile = "global-geodetic")
{
    // The url and profile keys are left out when empty, so the open-failure cases can omit either
    // one.
    Config conf("image");
    conf.add("driver", "google");
    if (!url.empty())
        conf.add("url", url);
    if (!profile.empty())
        conf.add("profile", profile);
    return conf;
}

osg::ref_ptr<TileSource> makeSource(const Config& conf)
{
    return TileSourceFactory::create(TileSourceOptions(ConfigOptions(conf)));
}

std::string scratch(const std::string& name)
{
    // Each test writes into its own folder under the build tree. The result of makeDirectory is
    // not checked; the writes that follow assert instead.
    const std::string dir = std::string(LUMORA_BINARY_DIR) + "/test-scratch/globe_tiles/" + name;
    osgDB::makeDirectory(dir);
    return dir;
}

// Swaps the satellite host pattern for the life of a test and restores the previous pattern on
// destruction, including when an ASSERT returns early.
class HostPatternGuard
{
public:
    // The previous pattern is captured in the initialiser, before the setter runs.
    explicit HostPatternGuard(const std::string& pattern) : _previous(bim::satelliteTileHostPattern())
    {
        bim::setSatelliteTileHostPattern(pattern);
    }
    ~HostPatternGuard() { bim::setSatelliteTileHostPattern(_previous); }

private:
    std::string _previous;
};

} // namespace

// readObject must yield a googleSource for the driver's own extension in any letter case, and
// nothing for another extension or a name without one.
TEST(GlobeTiles, DriverIsRegisteredAndAnswersOnlyItsExtension)
{
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgearth_google");
    ASSERT_NE(rw, nullptr) << "loading the engine library registers the driver";
    EXPECT_TRUE(rw->acceptsExtension("osgearth_google"));
    EXPECT_EQ(rw->supportedExtensions().at("osgearth_google"), "google Driver");

    googleTileSourceDriver* driver = dynamic_cast<googleTileSourceDriver*>(rw);
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(driver->className(), "google Driver");

    struct Case { const char* name; const char* file; bool handled; };
    const Case cases[] = {
        {"lower case", ".osgearth_google", true},
        {"capitals", "tiles.OSGEARTH_GOOGLE", true},
        {"other driver", ".osgearth_xyz", false},
        {"no extension", "google", false},
    };
    for (const Case& c : cases)
    {
        osgDB::ReaderWriter::ReadResult result = rw->readObject(c.file, nullptr);
        EXPECT_EQ(result.status() == osgDB::ReaderWriter::ReadResult::FILE_LOADED, c.handled) << c.name;
        EXPECT_EQ(dynamic_cast<googleSource*>(result.getObject()) != nullptr, c.handled) << c.name;
    }
}

// A relative url resolves against the folder of its referrer: "/data/maps/world.earth" and
// "tiles/..." give "/data/maps/tiles/...". The written config keeps the url's base text and its
// referrer.
TEST(GlobeTiles, OptionsReadAndWriteTheirThreeKeys)
{
    Config conf = layerConfig("tiles/{z}/{x}/{y}.png");
    conf.setReferrer("/data/maps/world.earth");
    conf.add("format", "jpg");
    conf.add("invert_y", "yes");
    const Drivers::googleOptions options{TileSourceOptions(ConfigOptions(conf))};

    EXPECT_EQ(options.url()->base(), "tiles/{z}/{x}/{y}.png");
    EXPECT_EQ(options.url()->full(), "/data/maps/tiles/{z}/{x}/{y}.png") << "relative url resolves against its file";
    EXPECT_EQ(options.format().value(), "jpg");
    EXPECT_TRUE(options.invertY().value());
    EXPECT_EQ(options.getDriver(), "google");

    const Config written = options.getConfig();
    EXPECT_EQ(written.value("url"), "tiles/{z}/{x}/{y}.png");
    EXPECT_EQ(written.child("url").referrer(), "/data/maps/world.earth");
    // "yes" is written back as "true".
    EXPECT_EQ(written.value("invert_y"), "true");
    EXPECT_EQ(written.children("url").size(), 1u) << "written keys replace entries of the same key";

    // Default options have nothing set, and unset options write no keys.
    const Drivers::googleOptions bare;
    EXPECT_FALSE(bare.url().isSet());
    EXPECT_FALSE(bare.format().isSet());
    EXPECT_FALSE(bare.invertY().isSet());
    EXPECT_FALSE(bare.getConfig().hasChild("invert_y")) << "unset options are not written";
}

// Opening fails with exactly these messages when the url or the profile is missing.
TEST(GlobeTiles, InitializeFailsWithoutUrlOrProfile)
{
    struct Case { const char* name; Config conf; const char* error; };
    const Case cases[] = {
        {"no url", layerConfig(""), "Fail: driver requires a valid \"url\" property"},
        {"no profile", layerConfig("http://127.0.0.1:1/{z}/{x}/{y}.png", ""),
         "An explicit profile definition is required by the XYZ driver."},
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<TileSource> source = makeSource(c.conf);
        ASSERT_TRUE(source.valid()) << c.name;
        const Status status = source->open(nullptr);
        EXPECT_TRUE(status.isError()) << c.name;
        EXPECT_EQ(status.message(), c.error) << c.name;
    }
}

// An explicit format wins. Otherwise the url's extension is used in lower case, or an empty string
// when the url has none.
TEST(GlobeTiles, ExtensionComesFromFormatOrUrl)
{
    struct Case { const char* name; const char* url; const char* format; const char* extension; };
    const Case cases[] = {
        {"url without extension", "http://127.0.0.1:1/tiles/{z}/{x}/{y}", nullptr, ""},
        {"capital PNG", "http://127.0.0.1:1/tiles/{z}/{x}/{y}.PNG", nullptr, "png"},
        {"format given", "http://127.0.0.1:1/tiles/{z}/{x}/{y}.png", "jpg", "jpg"},
    };
    for (const Case& c : cases)
    {
        Config conf = layerConfig(c.url);
        if (c.format)
            conf.add("format", c.format);
        osg::ref_ptr<TileSource> source = makeSource(conf);
        ASSERT_TRUE(source.valid()) << c.name;
        ASSERT_TRUE(source->open(nullptr).isOK()) << c.name;
        EXPECT_EQ(source->getExtension(), c.extension) << c.name;
    }
}

// Image requests go to the host pattern, never to the url template. invert_y flips the row to rows
// - 1 - y. With global-geodetic at level 4 there are 16 rows, so y = 3 is sent as 12. With
// spherical-mercator at level 0 there is one row, so 0 stays 0.
TEST(GlobeTiles, ImageRequestAsksTheServiceForTheKeysTile)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    // The pattern points every mirror at the local server.
    HostPatternGuard hosts(server.host() + ":" + std::to_string(server.port()));
    const std::string tile = pngTile();
    ASSERT_FALSE(tile.empty());

    struct Case { const char* name; const char* invertY; const char* profile; unsigned x, y, z; unsigned rowSent; };
    const Case cases[] = {
        {"invert_y unset", nullptr, "global-geodetic", 5, 3, 4, 3},
        {"invert_y false", "false", "global-geodetic", 5, 3, 4, 3},
        {"invert_y true", "true", "global-geodetic", 5, 3, 4, 16 - 3 - 1},
        {"invert_y true, one row", "true", "spherical-mercator", 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // The url template plays no part in the image request.
        Config conf = layerConfig("http://127.0.0.1:1/never/{z}/{x}/{y}.jpg", c.profile);
        if (c.invertY)
            conf.add("invert_y", c.invertY);
        osg::ref_ptr<TileSource> source = makeSource(conf);
        ASSERT_TRUE(source.valid()) << c.name;
        ASSERT_TRUE(source->open(nullptr).isOK()) << c.name;

        const std::string path = tilePath(c.x, c.rowSent, c.z);
        // Only this exact path gets the tile, so a wrongly built path leaves the image invalid.
        server.serve(path, tile, "image/png");
        // Counting before the request isolates each case's single request.
        const int before = server.requests(path);
        osg::ref_ptr<Profile> profile = Profile::create(c.profile);
        // TileKey takes the level first, then x and y.
        osg::ref_ptr<osg::Image> image = source->createImage(TileKey(c.z, c.x, c.y, profile.get()));
        ASSERT_TRUE(image.valid()) << c.name << ": " << path;
        EXPECT_EQ(cachetest::centrePixel(*image), osg::Vec4ub(10, 200, 30, 255)) << c.name;
        EXPECT_EQ(server.requests(path) - before, 1) << c.name;
    }
    // Four tiles in four cases: no retries and no extra requests reached the server.
    EXPECT_EQ(server.totalRequests(), 4) << "one request per tile, the template host never asked";
}

TEST(GlobeTiles, MissingTileGivesNoImage)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    HostPatternGuard hosts(server.host() + ":" + std::to_string(server.port()));
    osg::ref_ptr<TileSource> source = makeSource(layerConfig("http://127.0.0.1:1/{z}/{x}/{y}.png"));
    ASSERT_TRUE(source->open(nullptr).isOK());
    osg::ref_ptr<Profile> profile = Profile::create("global-geodetic");

    server.serve(tilePath(1, 0, 1), "not an image", "text/plain");
    EXPECT_EQ(source->createImage(TileKey(1, 1, 0, profile.get())), nullptr) << "body no reader handles";
    // This path was never served, so the request fails, yet the service must still have been
    // asked.
    EXPECT_EQ(source->createImage(TileKey(1, 2, 1, profile.get())), nullptr) << "404";
    EXPECT_GE(server.requests(tilePath(2, 1, 1)), 1) << "the service was asked";
}

// The mirror number n in the host pattern comes from std::rand() % 4. Replaying the same seed
// predicts how many of the 12 requests each mirror gets, provided the driver draws exactly once
// per request.
TEST(GlobeTiles, MirrorIsChosenByTheRuntimesRandomNumbers)
{
    // Four mirrors on four loopback addresses sharing one port.
    std::vector<std::unique_ptr<HttpTestServer>> mirrors;
    // Port 0 lets the first server take a free port. The other three must bind that same port on
    // other loopback addresses, and the test is skipped if one cannot.
    mirrors.emplace_back(new HttpTestServer(0, "127.0.0.7"));
    ASSERT_TRUE(mirrors[0]->started());
    const int port = mirrors[0]->port();
    for (int n = 1; n < 4; ++n)
    {
        mirrors.emplace_back(new HttpTestServer(port, "127.0." + std::to_string(n) + ".7"));
        if (!mirrors.back()->started())
            GTEST_SKIP() << "port " << port << " is taken on 127.0." << n << ".7";
    }
    // n is replaced by the mirror number 0 to 3.
    HostPatternGuard hosts("127.0.{n}.7:" + std::to_string(port));
    const std::string tile = pngTile();
    for (auto& mirror : mirrors)
        mirror->serve(tilePath(1, 1, 2), tile, "image/png");

    osg::ref_ptr<TileSource> source = makeSource(layerConfig("http://127.0.0.1:1/{z}/{x}/{y}.png"));
    ASSERT_TRUE(source->open(nullptr).isOK());
    osg::ref_ptr<Profile> profile = Profile::create("global-geodetic");

    const unsigned seed = 20261214;
    // The first pass with this seed only computes the expected counts, using the same draws the
    // driver will make.
    std::srand(seed);
    int expected[4] = {0, 0, 0, 0};
    const int requests = 12;
    for (int i = 0; i < requests; ++i)
        ++expected[std::rand() % 4];
    // Reseeding replays those draws for the driver.
    std::srand(seed);
    for (int i = 0; i < requests; ++i)
    {
        // The key (level 2, x 1, y 1) maps to the path tilePath(1, 1, 2).
        osg::ref_ptr<osg::Image> image = source->createImage(TileKey(2, 1, 1, profile.get()));
        EXPECT_TRUE(image.valid()) << "request " << i;
    }
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(mirrors[n]->requests(tilePath(1, 1, 2)), expected[n]) << "mirror " << n;
}

// For heightfields the url template is a local file path. {z}, {x} and {y} are filled from the
// key, and "[abc]" picks one letter per request in rotation. Brackets with no letters, or with no
// closing bracket, stay literal text. A file that holds no heightfield, or no file at all, gives
// none.
TEST(GlobeTiles, HeightfieldsFollowTheTemplateAndItsRotation)
{
    const std::string dir = scratch("heightfields");
    // One heightfield per file, its first height telling which file it came from.
    auto writeHeightField = [&](const std::string& file, float mark) {
        osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
        hf->allocate(2, 2);
        hf->setHeight(0, 0, mark);
        ASSERT_TRUE(osgDB::writeObjectFile(*hf, dir + "/" + file)) << file;
    };
    writeHeightField("hf_a_3_5_2.osgb", 1.0f);
    writeHeightField("hf_b_3_5_2.osgb", 2.0f);
    writeHeightField("hf_c_3_5_2.osgb", 3.0f);
    writeHeightField("single_x_3_5_2.osgb", 7.0f);
    writeHeightField("empty_[]_3_5_2.osgb", 8.0f);
    writeHeightField("open_[ab_3_5_2.osgb", 9.0f);
    osg::ref_ptr<osg::Group> notAHeightField = new osg::Group;
    ASSERT_TRUE(osgDB::writeObjectFile(*notAHeightField, dir + "/group_3_5_2.osgb"));

    osg::ref_ptr<Profile> profile = Profile::create("global-geodetic");
    // Level 3, x 5, y 2 gives file names ending in "_3_5_2".
    const TileKey key(3, 5, 2, profile.get());
    auto heights = [&](const std::string& pattern, int count) {
        osg::ref_ptr<TileSource> source = makeSource(layerConfig(dir + "/" + pattern));
        EXPECT_TRUE(source->open(nullptr).isOK()) << pattern;
        std::vector<float> marks;
        for (int i = 0; i < count; ++i)
        {
            osg::ref_ptr<osg::HeightField> hf = source->createHeightField(key);
            // -1 marks a request that gave no heightfield.
            marks.push_back(hf.valid() ? hf->getHeight(0, 0) : -1.0f);
        }
        return marks;
    };

    struct Case { const char* name; const char* pattern; std::vector<float> marks; };
    const Case cases[] = {
        {"three choices start at the second", "hf_[abc]_{z}_{x}_{y}.osgb", {2, 3, 1, 2}},
        {"one choice", "single_[x]_{z}_{x}_{y}.osgb", {7, 7}},
        {"empty brackets stay", "empty_[]_{z}_{x}_{y}.osgb", {8}},
        {"no closing bracket stays", "open_[ab_{z}_{x}_{y}.osgb", {9}},
        {"not a heightfield", "group_{z}_{x}_{y}.osgb", {-1}},
        {"no file", "missing_{z}_{x}_{y}.osgb", {-1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(heights(c.pattern, int(c.marks.size())), c.marks) << c.name;
}

TEST(GlobeTiles, RotationIsSharedFairlyBetweenPagerThreads)
{
    const std::string dir = scratch("threads");
    for (const char* choice : {"a", "b", "c"})
    {
        osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
        hf->allocate(2, 2);
        // The mark is the letter's character code, so char() recovers the letter.
        hf->setHeight(0, 0, float(choice[0]));
        ASSERT_TRUE(osgDB::writeObjectFile(*hf, dir + "/hf_" + choice + ".osgb"));
    }
    // With no key fields in the template, every request reads one of the same three files.
    osg::ref_ptr<TileSource> source = makeSource(layerConfig(dir + "/hf_[abc].osgb"));
    ASSERT_TRUE(source->open(nullptr).isOK());
    osg::ref_ptr<Profile> profile = Profile::create("global-geodetic");

    // Every request takes its own step of the counter: 4 threads x 30 requests use each of
    // the three choices exactly 40 times.
    std::mutex mutex;
    std::map<char, int> uses;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 30; ++i)
            {
                osg::ref_ptr<osg::HeightField> hf = source->createHeightField(TileKey(0, 0, 0, profile.get()));
                // The lock guards only the map; createHeightField calls run concurrently.
                std::lock_guard<std::mutex> lock(mutex);
                // A failed read counts under '?', which makes the final comparison fail.
                ++uses[hf.valid() ? char(hf->getHeight(0, 0)) : '?'];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(uses, (std::map<char, int>{{'a', 40}, {'b', 40}, {'c', 40}}));
}
