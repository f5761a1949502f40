// End to end: a model whose texture is missing on disk is drawn textured once the page's call
// has added the server address that holds the texture.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "test_file_cache_support.h"

#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

namespace {

const osg::Vec4ub kTexture(40, 170, 60, 255);
const osg::Vec4ub kWhite(255, 255, 255, 255);

// A model file in dir whose quad refers to textures/wall.png, which is not on disk; the server
// holds the texture at /assets/wall.png.
std::string writeModelWithMissingTexture(const std::string& dir, HttpTestServer& server)
{
    server.serve("/assets/wall.png", cachetest::imageBytes(*cachetest::solidImage(kTexture, 16, 16), "png"),
                 "image/png");
    const std::string path = dir + "/building.osgb";
    EXPECT_TRUE(cachetest::writeFile(path, cachetest::modelBytes(*cachetest::quadModel("building", "textures/wall.png"))));
    return path;
}

// Runs a program with arguments (no shell) and returns its exit status, or -1.
int run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class TexturesFromServer : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(server.started());
        osgDB::Registry::instance()->getDataFilePathList().clear();
        scratch = scratchDirectory(std::string("file_cache_viewer/") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        osgDB::Registry::instance()->getDataFilePathList().clear();
        EngineFixture::TearDown();
    }

    HttpTestServer server;
    std::string scratch;
};

TEST_F(TexturesFromServer, EngineDrawsTheServerTextureAfterTheAddressIsAdded)
{
    std::string model = writeModelWithMissingTexture(scratch, server);
    engine->setCachePath(scratch + "/");

    ASSERT_NE(engine->loadfile(model), "file no load!");
    frames(3);
    const osg::Vec4ub before = pixel(width / 2, height / 2);
    EXPECT_TRUE(colourNear(before, kWhite, 20)) << "without a server the quad is untextured, got " << colourText(before);

    engine->addServerAddress(server.address() + "/assets");
    ASSERT_NE(engine->loadfile(model), "file no load!");
    frames(3);
    const osg::Vec4ub after = pixel(width / 2, height / 2);
    EXPECT_TRUE(colourNear(after, kTexture, 12)) << "expected the server's texture, got " << colourText(after);
    EXPECT_GE(server.requests("/assets/wall.png"), 1);
}

TEST_F(TexturesFromServer, ViewerHostSnapshotShowsTheServerTexture)
{
    const std::string model = writeModelWithMissingTexture(scratch, server);
    const std::string snapshot = scratch + "/snapshot.png";
    unsetenv("OSG_FILE_CACHE");

    const int status = run({std::string(LUMORA_BINARY_DIR) + "/bin/lumora-viewer", "--model", model, "--size",
                            "320x240", "--frames", "5", "--cache", scratch + "/", "--server-address",
                            server.address() + "/assets", "--snapshot", snapshot});
    ASSERT_EQ(status, 0) << "lumora-viewer failed";

    osg::ref_ptr<osg::Image> frame = osgDB::readRefImageFile(snapshot);
    ASSERT_TRUE(frame.valid()) << "no snapshot at " << snapshot;
    // The snapshot is stored with its first row at the bottom, as OpenGL reads it.
    const unsigned char* p = frame->data(frame->s() / 2, frame->t() / 2);
    const osg::Vec4ub centre(p[0], p[1], p[2], 255);
    EXPECT_TRUE(colourNear(centre, kTexture, 12)) << "snapshot centre is " << colourText(centre);
    EXPECT_EQ(server.requests("/assets/wall.png"), 1);
}

} // namespace
