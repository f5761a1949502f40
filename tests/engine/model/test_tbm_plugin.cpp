// OpenSceneGraph's own tools read ".tbm" files through the osgdb_tbm plug-in in the build's
// plug-in folder, found with OSG_LIBRARY_PATH.
#include <gtest/gtest.h>

#include "model/RoomKeeper.h"
#include "ScratchDirectory.h"
#include "SmallBuilding.h"

#include <BuildingGenerator.h>

#include <osgDB/ReadFile>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs a shell command; its exit status, with its output in out.
int run(const std::string& command, std::string& out)
{
    // Both stdout and stderr go to a log file that is read back. The log is overwritten on every
    // call.
    const std::string log = std::string(LUMORA_BINARY_DIR) + "/scratch/tbm-plugin-command.log";
    const int status = std::system((command + " > '" + log + "' 2>&1").c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    // A command ended by a signal returns -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TbmPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "OpenSceneGraph's tools cannot load a plug-in built with a sanitizer";
#endif
        // osgconv is looked up on PATH; without it the whole fixture is skipped, not failed.
        if (std::system("command -v osgconv > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "osgconv is not installed (Debian package openscenegraph)";
        dir = scratchDirectory("tbm-plugin");
        std::string error;
        ASSERT_TRUE(writeSmallBuilding(dir + "/building", error)) << error;
        model = dir + "/building/building.tbm";
        osg::ref_ptr<osg::Node> root = osgDB::readRefNodeFile(model);
        // Checking that the engine reads the generated model separates a generation failure from a
        // plug-in lookup failure.
        ASSERT_NE(nullptr, dynamic_cast<RoomKeeper*>(root.get())) << "the engine reads the model it wrote";
    }

    // The env prefix sets OSG_LIBRARY_PATH for this one command only.
    std::string withPlugins() const { return "env OSG_LIBRARY_PATH='" + std::string(LUMORA_LIBRARY_DIR) + "' "; }

    std::string dir, model;
};

} // namespace

TEST_F(TbmPlugin, OsgconvReadsAGeneratedTbm)
{
    struct Case
    {
        const char* what;
        bool plugins;
        int status;
    } cases[] = {
        {"with the build's plug-in folder on OSG_LIBRARY_PATH", true, 0},
        {"without it", false, 1},
    };
    for (const Case& c : cases)
    {
        const std::string out = dir + "/converted.osgt";
        // A stale output file is removed, so the existence check below reflects this run only.
        std::filesystem::remove(out);
        std::string output;
        // Without the variable, osgconv cannot find the plug-in, must exit with 1 and must write
        // nothing.
        const int status = run((c.plugins ? withPlugins() : std::string("env -u OSG_LIBRARY_PATH ")) +
                                   "osgconv '" + model + "' '" + out + "'",
                               output);
        EXPECT_EQ(c.status, status) << c.what << ":\n" << output;
        if (c.status != 0)
        {
            EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
            continue;
        }
        const std::string text = fileText(out);
        // The text format names the paged root's class, its "ranges" user value and its cell file
        // names.
        EXPECT_NE(text.find("osg::PagedLOD"), std::string::npos) << c.what << ": the paged root is written";
        EXPECT_NE(text.find("\"ranges\""), std::string::npos) << c.what << ": with its user values";
        EXPECT_NE(text.find("L00+"), std::string::npos) << c.what << ": and its cell files";
    }
}

TEST_F(TbmPlugin, OsgviewerShowsAGeneratedTbm)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    std::string output;
    const int status =
        run(withPlugins() + "OSG_RUN_FRAME_COUNT=5 osgviewer --window 0 0 160 120 '" + model + "'", output);
    EXPECT_EQ(0, status) << output;
    EXPECT_EQ(output.find("No data loaded"), std::string::npos) << output;
}
