// Two plug-in objects on one page of the test browser, each with its own highlight list: the test
// serves a generated paged building and two configuration answers on loopback servers and runs
// tests/pages/multi/two_viewers.js against them.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "SmallBuilding.h"

#include <BuildingGenerator.h>

#include <osg/Geode>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <sstream>

// The process environment, walked below so the browser inherits everything except the two
// variables the test sets itself.
extern char** environ;

namespace {

// Both configuration servers listen on this one port and are told apart only by their loopback
// host address; if either cannot bind, the test skips instead of failing.
const int kConfigPort = 8012;
const char* const kHostA = "127.0.0.43";
const char* const kHostB = "127.0.0.44";

// Collects the name of every Geode in a scene graph; TRAVERSE_ALL_CHILDREN also visits children
// that are switched off, and the set keeps each name once, in sorted order.
class GeodeNames : public osg::NodeVisitor
{
public:
    GeodeNames() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override { names.insert(geode.getName()); }
    std::set<std::string> names;
};

// Builds a JSON array of the names that start with prefix1, or with prefix2 when it is not null;
// rfind(prefix, 0) == 0 is a starts-with test. Example: {"column[2]", "slab[1]", "wall[3]"} with
// "slab[" and "column[" gives ["column[2]", "slab[1]"].
std::string jsonList(const std::set<std::string>& names, const char* prefix1, const char* prefix2)
{
    std::string text = "[";
    for (const std::string& name : names)
        if (name.rfind(prefix1, 0) == 0 || (prefix2 && name.rfind(prefix2, 0) == 0))
            text += (text.size() > 1 ? ", \"" : "\"") + name + "\"";
    return text + "]";
}

TEST(MultiViewerPage, TwoViewersKeepTheirOwnHighlightWhileOneComesAndGoes)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    HttpTestServer configA(kConfigPort, kHostA);
    HttpTestServer configB(kConfigPort, kHostB);
    if (!configA.started() || !configB.started())
        GTEST_SKIP() << "port " << kConfigPort << " is taken: the configuration servers cannot run here";

    const std::string dir = scratchDirectory("multi-viewer-page");
    const std::string buildingDir = dir + "/building";
    osgDB::makeDirectory(buildingDir);
    std::string error;
    ASSERT_TRUE(writeSmallBuilding(buildingDir, error)) << error;

    HttpTestServer models;
    ASSERT_TRUE(models.started());
    GeodeNames all;
    // Every file of the generated building is served under /building/, and each .osgb cell is also
    // read locally so the highlight lists use the element names the model really has.
    for (const std::string& file : osgDB::getDirectoryContents(buildingDir))
    {
        // The directory listing includes the "." and ".." entries, which are not files to serve.
        if (file == "." || file == "..")
            continue;
        models.serve("/building/" + file, readWholeFile(buildingDir + "/" + file));
        if (osgDB::getLowerCaseFileExtension(file) == "osgb")
            if (osg::ref_ptr<osg::Node> cell = osgDB::readRefNodeFile(buildingDir + "/" + file))
                cell->accept(all);
    }
    // The first viewer highlights the walls, the second the slabs and columns.
    configA.serve("/Corvalis/config/model.json", jsonList(all.names, "wall[", 0), "application/json");
    configB.serve("/Corvalis/config/model.json", jsonList(all.names, "slab[", "column["), "application/json");

    const std::string browser = std::string(LUMORA_BINARY_DIR) + "/bin/lumora-browser";
    const std::string plugin = std::string(LUMORA_BINARY_DIR) + "/lib/libnplumora.so";
    const std::string page = std::string(LUMORA_SOURCE_DIR) + "/tests/pages/multi/two_viewers.js";
    const std::string model = models.address() + "/building/building.tbm";
    // The browser gets a time limit of 240, the plug-in library, the page script, the model's URL
    // and the two configuration hosts as trailing arguments for the page.
    std::vector<std::string> args = {browser, "--timeout", "240", "--plugin", plugin, page, model, kHostA, kHostB};
    std::vector<char*> argv;
    // &arg[0] gives a writable char* into strings that stay alive in args until the spawn; the
    // closing nullptr ends the list as posix_spawn requires.
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    // The plug-ins' file cache goes into the test's own folder.
    std::vector<std::string> environment = {"OSG_FILE_CACHE=" + dir + "/cache", "LUMORA_MODEL_CONFIG_HOST=127.0.0.3"};
    // Inherited entries for the two variables set above are dropped, so each appears once, with
    // the test's value.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("OSG_FILE_CACHE=", 0) != 0 && std::string(*e).rfind("LUMORA_MODEL_CONFIG_HOST=", 0) != 0)
            environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    const std::string outPath = dir + "/out.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser's standard output goes to out.txt, and standard error is duplicated onto it, so
    // both streams end up in one file that is read after the browser exits.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int code = -1;
    // If the spawn fails, code stays -1 and the exit-code expectation fails with whatever output
    // exists.
    if (posix_spawn(&pid, browser.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal becomes 128 plus the signal number, so a crash never looks like exit
        // code 0.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);

    const std::string output = readWholeFile(outPath);
    // Only the last 6000 characters of the browser's output go into a failure message.
    std::string tail = output.size() > 6000 ? output.substr(output.size() - 6000) : output;
    EXPECT_EQ(code, 0) << tail;
    EXPECT_GE(configA.requests("/Corvalis/config/model.json"), 4) << "the first viewer loads four times";
    EXPECT_GE(configB.requests("/Corvalis/config/model.json"), 1);
    EXPECT_GT(models.requests("/building/building.tbm"), 0);
}

} // namespace
