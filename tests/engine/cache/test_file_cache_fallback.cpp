// The image fallback: images that fail locally are fetched by simple file name from the server
// addresses of the data-file path list, and kept in the callback's image map.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "test_file_cache_support.h"

#include "cache/ServerAddressList.h"

#include <bim/MyReadFileCallback.h>
#include <bim/osgMainApp.h>

#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The result type of every image read in these tests.
typedef osgDB::ReaderWriter::ReadResult ReadResult;

// Two clearly different colours show which server an image came from. They are compared with a
// tolerance of 16 because JPEG is lossy.
const osg::Vec4ub kGreen(40, 170, 60, 255);
const osg::Vec4ub kOrange(230, 120, 20, 255);

class ImageFallback : public ::testing::Test
{
protected:
    // The data-file path list belongs to the global registry, so it is cleared before each test
    // and again in TearDown. The registry's read callback must be a MyReadFileCallback, because
    // the tests inspect its image map.
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        registry = osgDB::Registry::instance();
        registry->getDataFilePathList().clear();
        scratch = scratchDirectory(std::string("file_cache_fallback/") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        engine.setCachePath(scratch + "/");
        callback = dynamic_cast<MyReadFileCallback*>(registry->getReadFileCallback());
        ASSERT_NE(callback, nullptr);
    }
    void TearDown() override { registry->getDataFilePathList().clear(); }

    void serveImage(const std::string& path, const osg::Vec4ub& colour)
    {
        server.serve(path, cachetest::imageBytes(*cachetest::solidImage(colour), "jpg"), "image/jpeg");
    }
    // Reading through the registry lets its read file callback see the read, including the failed
    // local lookup that starts the server search.
    ReadResult read(const std::string& file) { return registry->readImage(file, registry->getOptions()); }

    HttpTestServer server;
    osgDB::Registry* registry = nullptr;
    std::string scratch;
    osgMainApp engine;
    MyReadFileCallback* callback = nullptr;
};

// The server requests show only the simple file name being appended, with a single separator
// whether or not the address ends in one. The local folder in the list gets no request.
TEST_F(ImageFallback, MissingImageIsAskedOfEachServerInOrderThenServedFromTheMap)
{
    serveImage("/second/wall.jpg", kGreen);
    engine.addServerAddress(server.address() + "/first");      // no trailing separator
    engine.addServerAddress(scratch);                           // a local folder: skipped
    engine.addServerAddress(server.address() + "/second/");    // trailing separator

    ReadResult first = read("textures/wall.jpg");
    ASSERT_TRUE(first.validImage()) << first.message();
    EXPECT_TRUE(colourNear(cachetest::centrePixel(*first.getImage()), kGreen, 16));
    EXPECT_EQ(first.getImage()->getWriteHint(), osg::Image::EXTERNAL_FILE);
    EXPECT_EQ(server.requestedPaths(), (std::vector<std::string>{"/first/wall.jpg", "/second/wall.jpg"}));
    {
        std::lock_guard<std::mutex> lock(callback->serverImagesMutex);
        ASSERT_EQ(callback->serverImages.size(), 1u);
        // The map is keyed by the full server address of the image that was found.
        EXPECT_EQ(callback->serverImages.begin()->first, server.address() + "/second/wall.jpg");
    }

    // Asked again, the first server (which does not hold it) is asked again before the second's
    // image is served from the map.
    ReadResult again = read("other/folder/wall.jpg");
    EXPECT_EQ(again.status(), ReadResult::FILE_LOADED_FROM_CACHE);
    EXPECT_EQ(again.getImage(), first.getImage());
    EXPECT_EQ(server.requestedPaths(),
              (std::vector<std::string>{"/first/wall.jpg", "/second/wall.jpg", "/first/wall.jpg"}))
        << "the second server's image was fetched again";
}

// The map entry for server /a is checked before any read from /a, so the second read sends no
// request at all.
TEST_F(ImageFallback, ImageFromTheFirstServerComesFromTheMapWithoutANetworkRead)
{
    serveImage("/a/wall.jpg", kOrange);
    engine.addServerAddress(server.address() + "/a");
    engine.addServerAddress(server.address() + "/b");
    ASSERT_TRUE(read("textures/wall.jpg").validImage());
    ReadResult again = read("textures/wall.jpg");
    ASSERT_TRUE(again.validImage());
    EXPECT_EQ(again.status(), ReadResult::FILE_LOADED_FROM_CACHE);
    EXPECT_EQ(server.totalRequests(), 1);
}

// Each server entry is visited in order, its map entry then its read: an image kept from a later
// server does not hide an earlier server that now holds the image.
TEST_F(ImageFallback, KeptImageOfALaterServerDoesNotWinOverAnEarlierServer)
{
    serveImage("/b/wall.jpg", kGreen);
    engine.addServerAddress(server.address() + "/a");
    engine.addServerAddress(server.address() + "/b");
    ReadResult fromSecond = read("textures/wall.jpg");
    ASSERT_TRUE(fromSecond.validImage());
    EXPECT_TRUE(colourNear(cachetest::centrePixel(*fromSecond.getImage()), kGreen, 16));

    serveImage("/a/wall.jpg", kOrange);
    ReadResult fromFirst = read("textures/wall.jpg");
    ASSERT_TRUE(fromFirst.validImage());
    EXPECT_NE(fromFirst.status(), ReadResult::FILE_LOADED_FROM_CACHE);
    EXPECT_TRUE(colourNear(cachetest::centrePixel(*fromFirst.getImage()), kOrange, 16))
        << "the image kept from the second server won over the first";
    EXPECT_EQ(server.requests("/a/wall.jpg"), 2);
    EXPECT_EQ(server.requests("/b/wall.jpg"), 1);
}

// /b is never asked, because the search stops at the first server that holds the image.
TEST_F(ImageFallback, FirstServerHoldingTheImageWins)
{
    serveImage("/a/wall.jpg", kOrange);
    serveImage("/b/wall.jpg", kGreen);
    engine.addServerAddress(server.address() + "/a");
    engine.addServerAddress(server.address() + "/b");

    ReadResult result = read("textures/wall.jpg");
    ASSERT_TRUE(result.validImage());
    EXPECT_TRUE(colourNear(cachetest::centrePixel(*result.getImage()), kOrange, 16));
    EXPECT_EQ(server.requests("/b/wall.jpg"), 0);
}

struct LocalCase
{
    const char* name;
    std::string bytes;          // written to scratch/textures/<file>; empty: no file
    ReadResult::ReadStatus expected;
    bool image;
};

// A local file that reads, and one whose content is damaged, both return without asking any
// server. In these tests, only a file that is not found locally leads to the servers.
TEST_F(ImageFallback, ImagesThatReadOrFailLocallyForOtherReasonsAskNoServer)
{
    serveImage("/s/wall.jpg", kGreen);
    serveImage("/s/broken.jpg", kGreen);
    engine.addServerAddress(server.address() + "/s");
    osgDB::makeDirectory(scratch + "/textures");

    ASSERT_TRUE(cachetest::writeFile(scratch + "/textures/wall.jpg",
                                     cachetest::imageBytes(*cachetest::solidImage(kOrange), "jpg")));
    ReadResult local = read(scratch + "/textures/wall.jpg");
    ASSERT_TRUE(local.validImage());
    EXPECT_TRUE(colourNear(cachetest::centrePixel(*local.getImage()), kOrange, 16));

    ASSERT_TRUE(cachetest::writeFile(scratch + "/textures/broken.jpg", std::string(500, '\x55')));
    ReadResult damaged = read(scratch + "/textures/broken.jpg");
    EXPECT_FALSE(damaged.validImage());
    // The damaged file must fail for its content, not as a missing or unhandled file.
    EXPECT_NE(damaged.status(), ReadResult::FILE_NOT_FOUND);
    EXPECT_NE(damaged.status(), ReadResult::FILE_NOT_HANDLED);

    EXPECT_EQ(server.totalRequests(), 0) << "a local read that worked or failed on its content asked a server";
}

// When every server misses, the caller gets the local not-found result after each server has been
// asked once.
TEST_F(ImageFallback, ImageNoServerHoldsGivesTheLocalResult)
{
    engine.addServerAddress(server.address() + "/empty");
    ReadResult result = read("textures/nowhere.jpg");
    EXPECT_FALSE(result.validImage());
    EXPECT_EQ(result.status(), ReadResult::FILE_NOT_FOUND);
    EXPECT_EQ(server.requests("/empty/nowhere.jpg"), 1);
}

TEST_F(ImageFallback, ServerProtocolWithoutReaderWriterEndsTheSearch)
{
    serveImage("/s/wall.jpg", kGreen);
    // The curl plugin is removed for this test and put back right after the read, before any
    // expectation can fail, so later tests still have it.
    osg::ref_ptr<osgDB::ReaderWriter> curl = registry->getReaderWriterForExtension("curl");
    ASSERT_TRUE(curl.valid());
    registry->removeReaderWriter(curl.get());
    engine.addServerAddress(server.address() + "/s");
    engine.addServerAddress(server.address() + "/s/");

    ReadResult result = read("textures/wall.jpg");
    registry->addReaderWriter(curl.get());

    EXPECT_FALSE(result.validImage());
    EXPECT_EQ(result.status(), ReadResult::ERROR_IN_READING_FILE);
    EXPECT_EQ(result.message(), "Warning: Could not find the .curl plugin to read from server.");
    // Both addresses are in the list, yet no request is made, so the search ends at the first
    // server address.
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(ImageFallback, CopiesTakeOverTheImageMap)
{
    serveImage("/s/wall.jpg", kGreen);
    engine.addServerAddress(server.address() + "/s");
    ASSERT_TRUE(read("textures/wall.jpg").validImage());

    // The copy constructor and the assignment operator must each take over the map's entries,
    // which point at the same image objects, so the copy answers from its map.
    osg::ref_ptr<MyReadFileCallback> copy = new MyReadFileCallback(*callback);
    osg::ref_ptr<MyReadFileCallback> assigned = new MyReadFileCallback;
    *assigned = *callback;
    for (MyReadFileCallback* other : {copy.get(), assigned.get()})
    {
        ASSERT_EQ(other->serverImages.size(), 1u);
        EXPECT_EQ(other->serverImages.begin()->second.get(), callback->serverImages.begin()->second.get());
    }
    ReadResult fromCopy = copy->readImage("textures/wall.jpg", registry->getOptions());
    EXPECT_EQ(fromCopy.status(), ReadResult::FILE_LOADED_FROM_CACHE);
    EXPECT_EQ(server.totalRequests(), 1);
}

// Pager-like threads read images (each read walks the data-file path list twice: osgDB's local
// search, then the server search) while the page's thread keeps adding addresses.
TEST_F(ImageFallback, AddressesAddedWhileThreadsReadImages)
{
    // Six images exist only under /late/, which is the last address added, so the readers fail
    // until it is in the list.
    const int kImages = 6;
    for (int i = 0; i < kImages; ++i)
        serveImage("/late/img" + std::to_string(i) + ".jpg", kGreen);

    std::atomic<bool> stop(false);
    std::atomic<int> loaded(0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            // The stop flag ends the readers early once the main thread's own reads are done.
            for (int round = 0; round < 400 && !stop; ++round)
            {
                const int i = (round + t) % kImages;
                if (read("textures/img" + std::to_string(i) + ".jpg").validImage())
                    ++loaded;
            }
        });

    // Six missing server folders and six local folders are added between yields while the readers
    // run.
    for (int i = 0; i < 6; ++i)
    {
        engine.addServerAddress(server.address() + "/missing" + std::to_string(i));
        engine.addServerAddress(scratch + "/local" + std::to_string(i));
        std::this_thread::yield();
    }
    engine.addServerAddress(server.address() + "/late/");
    for (int i = 0; i < kImages; ++i)
        EXPECT_TRUE(read("textures/img" + std::to_string(i) + ".jpg").validImage()) << i;
    stop = true;
    for (std::thread& reader : readers)
        reader.join();

    // SetUp cleared the list, so 13 = 6 missing + 6 local + 1 late. The map holds exactly one
    // entry per image, despite the concurrent reads.
    EXPECT_EQ(bim::dataFilePathListSnapshot().size(), 13u);
    std::lock_guard<std::mutex> lock(callback->serverImagesMutex);
    EXPECT_EQ(callback->serverImages.size(), size_t(kImages));
}

} // namespace
