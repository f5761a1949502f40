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
