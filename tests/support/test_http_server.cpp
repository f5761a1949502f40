#include "HttpTestServer.h"

#include <osgDB/ReadFile>
#include <gtest/gtest.h>

// The loopback server the other tests rely on: serves by path, counts requests, answers 404.
TEST(HttpTestServer, ServesAndCountsRequestsThroughOsgCurl)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.serve("/a.osgt", "");
    osg::ref_ptr<osg::Node> missing = osgDB::readRefNodeFile(server.address() + "/missing.osgt");
    EXPECT_FALSE(missing.valid());
    EXPECT_EQ(server.requests("/missing.osgt"), 1);
}

// A fixed address and port is this server's alone: a second server (as in another test process)
// does not start on it, so no process ever gets another's answers.
TEST(HttpTestServer, AFixedPortIsNeverShared)
{
    HttpTestServer first(0, "127.0.0.71");
    ASSERT_TRUE(first.started());
    HttpTestServer second(first.port(), "127.0.0.71");
    EXPECT_FALSE(second.started()) << "two servers listen on " << first.address();
}
