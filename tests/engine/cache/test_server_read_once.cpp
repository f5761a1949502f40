// A read of a server address goes out once, also when it fails: the engine library loads the curl
// reader, which the registry would otherwise ask twice (once among the loaded readers, once more as
// the reader of the address's protocol). Servers that fail, loop or stall cost one bounded request
// per read.
#include "HostileHttpServer.h"
#include "HttpTestServer.h"

#include "cache/ServerFetch.h"

#include <bim/MyReadFileCallback.h>

#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

const char* const kGroupScene = "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\n"
                                "osg::Group {\n  UniqueID 1\n}\n";

bool readsNode(const std::string& address) { return osgDB::readRefNodeFile(address).valid(); }

TEST(ServerReadOnce, EachReadOfAnAddressIsOneRequest)
{
    ASSERT_NE(dynamic_cast<MyReadFileCallback*>(osgDB::Registry::instance()->getReadFileCallback()), nullptr)
        << "loading the engine library installs its read-file callback";
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.serve("/there.osgt", kGroupScene);
    server.serve("/broken.osgt", "not a scene");

    struct Case
    {
        const char* name;
        const char* path;
        bool found;
        std::function<bool(const std::string&)> read;
    };
    const Case cases[] = {
        {"a missing node", "/missing.osgt", false, readsNode},
        {"a missing image", "/missing.png", false,
         [](const std::string& a) { return osgDB::readRefImageFile(a).valid(); }},
        {"a missing object", "/missing.osgb", false,
         [](const std::string& a) { return osgDB::readRefObjectFile(a).valid(); }},
        {"a node whose bytes do not read", "/broken.osgt", false, readsNode},
        {"a node that is there", "/there.osgt", true, readsNode},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string address = server.address() + c.path;
        for (int round = 1; round <= 2; ++round)
        {
            EXPECT_EQ(c.read(address), c.found);
            EXPECT_EQ(server.requests(c.path), round) << "read " << round << " of " << address;
        }
    }
}

// Sets short download bounds for one test and puts the previous ones back.
class ShortServerBounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = bim::serverTimeouts();
        bim::ServerTimeouts bounds;
        bounds.connectMs = 2000;
        bounds.stallSeconds = 1;
        bim::setServerTimeouts(bounds);
    }
    void TearDown() override { bim::setServerTimeouts(previous); }

    bim::ServerTimeouts previous;
};

// Each read of a failing address ends, sends one request (a bounded chain of them for a redirect
// loop) and fails; a stalled answer is given up by the client, not ended by the server.
TEST_F(ShortServerBounds, AFailingServerCostsOneBoundedRequestPerRead)
{
    HostileHttpServer server;
    ASSERT_TRUE(server.started());
    server.answerStatus("/error.osgt", 500);
    server.answerStatus("/unavailable.png", 503);
    server.redirectLoop("/loop.osgt");
    server.stallAfterHeaders("/stalled.osgt");
    server.oneBytePerSecond("/trickle.osgt");
    server.answerStatus("/cell.osgt", 500);

    struct Case
    {
        const char* name;
        const char* read;            // the address read
        const char* path;            // the path the server counts
        int requestsPerRead;
        bool givenUp;                // the client closes the connection before the answer ends
        std::function<bool(const std::string&)> reads;
    };
    const int redirectChain = int(bim::kMaxRedirects) + 1;
    const Case cases[] = {
        {"a node answering 500", "/error.osgt", "/error.osgt", 1, false, readsNode},
        {"an image answering 503", "/unavailable.png", "/unavailable.png", 1, false,
         [](const std::string& a) { return osgDB::readRefImageFile(a).valid(); }},
        {"a redirect loop", "/loop.osgt", "/loop.osgt", redirectChain, false, readsNode},
        {"a stall after the headers", "/stalled.osgt", "/stalled.osgt", 1, true, readsNode},
        {"one byte a second", "/trickle.osgt", "/trickle.osgt", 1, true, readsNode},
        // The cell name a pager reads: the pseudo-loader reads the real name; its own name is
        // never fetched.
        {"a cell read through its marking name", "/cell.osgt.nodemark", "/cell.osgt", 1, false, readsNode},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string address = server.address() + c.read;
        for (int round = 1; round <= 2; ++round)
        {
            EXPECT_FALSE(c.reads(address));
            EXPECT_EQ(server.requests(c.path), round * c.requestsPerRead) << "read " << round << " of " << address;
            if (c.givenUp)
                EXPECT_TRUE(server.waitForAbandoned(c.path, round)) << "the client kept waiting for " << address;
        }
    }
    EXPECT_EQ(server.requests("/cell.osgt.nodemark"), 0);
}

} // namespace
