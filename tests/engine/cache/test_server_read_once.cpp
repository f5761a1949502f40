// A read of a server address goes out once, also when it fails: the engine library loads the curl
// reader, which the registry would otherwise ask twice (once among the loaded readers, once more as
// the reader of the address's protocol).
#include "HttpTestServer.h"

#include <bim/MyReadFileCallback.h>

#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(ServerReadOnce, EachReadOfAnAddressIsOneRequest)
{
    ASSERT_NE(dynamic_cast<MyReadFileCallback*>(osgDB::Registry::instance()->getReadFileCallback()), nullptr)
        << "loading the engine library installs its read-file callback";
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.serve("/there.osgt", "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\n"
                                "osg::Group {\n  UniqueID 1\n}\n");
    server.serve("/broken.osgt", "not a scene");

    struct Case
    {
        const char* name;
        const char* path;
        bool found;
        std::function<bool(const std::string&)> read;
    };
    const Case cases[] = {
        {"a missing node", "/missing.osgt", false,
         [](const std::string& a) { return osgDB::readRefNodeFile(a).valid(); }},
        {"a missing image", "/missing.png", false,
         [](const std::string& a) { return osgDB::readRefImageFile(a).valid(); }},
        {"a missing object", "/missing.osgb", false,
         [](const std::string& a) { return osgDB::readRefObjectFile(a).valid(); }},
        {"a node whose bytes do not read", "/broken.osgt", false,
         [](const std::string& a) { return osgDB::readRefNodeFile(a).valid(); }},
        {"a node that is there", "/there.osgt", true,
         [](const std::string& a) { return osgDB::readRefNodeFile(a).valid(); }},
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

} // namespace
