// The viewer host as a user runs it: its command line (each mistake named, exit 2, before any
// work), the runs that leave the picture incomplete (exit 1 with one line, with the reason: cells
// missing, refused or failed by a server, zip archives refused), its window (a class, the window
// manager's close request, 'q'), and the README's 4D example.
#include "EngineFixture.h"
#include "HostileHttpServer.h"
#include "test_zip_support.h"

#include <osg/Image>
#include <osg/PagedLOD>
#include <osg/UserDataContainer>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The process environment, which POSIX defines but no header has to declare; Process copies its
// entries into each child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// LUMORA_BINARY_DIR comes from the build as a macro, and every program these tests start is looked
// up in its bin folder by full path, because the spawn below does no PATH search.
const std::string kBin = std::string(LUMORA_BINARY_DIR) + "/bin/";
const std::string kViewer = kBin + "lumora-viewer";

// The file is read as raw bytes into one string. A file that cannot be opened gives an empty
// string, because the stream yields no characters, so the out() and err() checks see "" rather
// than an error.
std::string readText(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream truncates the file, writes the text and closes at the end of the statement,
// so the file is complete before the next line reads or passes it on.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path.c_str(), std::ios::binary) << text;
}

// True only when DISPLAY is set and not empty; the tests that open a window skip themselves
// otherwise.
bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// A program started with its output going to files; the environment is the test's without
// OSG_NOTIFY_LEVEL (the tools' quiet default is what a user sees), plus the given variables.
class Process
{
public:
    // The steps run in order: copy the environment, build null-terminated argv and envp arrays,
    // send descriptors 1 and 2 to the two files, then spawn. arguments[0] must be a full path
    // because posix_spawn, unlike posix_spawnp, does not search PATH.
    Process(const std::vector<std::string>& arguments, const std::string& outputStem,
            const std::map<std::string, std::string>& extraEnvironment = {})
        : _out(outputStem + ".out"), _err(outputStem + ".err")
    {
        // Each entry is copied as "NAME=value". Only the exact prefix "OSG_NOTIFY_LEVEL=" is
        // dropped, and that prefix is 17 characters long, which is the count compared on the next
        // lines.
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
        {
            const std::string entry = *e;
            if (entry.compare(0, 17, "OSG_NOTIFY_LEVEL=") != 0)
                environment.push_back(entry);
        }
        // Extra variables are added after the filtered copy, so an OSG_NOTIFY_LEVEL given here
        // does reach the child; the verbose test relies on this.
        for (const auto& variable : extraEnvironment)
            environment.push_back(variable.first + "=" + variable.second);

        // The char pointers point into arguments and environment. Both outlive the spawn call
        // because they live until the constructor returns, and each array ends with the null entry
        // that posix_spawn requires.
        std::vector<char*> argv, envp;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        // The file actions take effect in the child only: stdout and stderr are opened, created
        // with mode 0644 and truncated. The test runner's own streams are left as they are.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Several runs reuse the same stem, such as scratch + "/run". Each spawn truncates the
        // files, so the loops read one case's output before the next case overwrites it.
        posix_spawn_file_actions_addopen(&actions, 1, _out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, _err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // When the spawn fails, _pid is set to -1; wait() then returns -2 and the destructor does
        // nothing.
        if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // A child that wait() has not yet seen end is killed with SIGKILL and reaped. A failed ASSERT
    // that leaves the scope therefore leaves no viewer window or zombie behind.
    ~Process()
    {
        if (_pid > 0 && _status == kRunning)
        {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }

    // The pid is matched against a window's _NET_WM_PID to find the viewer's window.
    pid_t pid() const { return _pid; }

    // Exit status once the process has ended within the time, else -1 (still running); a
    // process ended by a signal gives 128 + the signal.
    int wait(double seconds)
    {
        // The child is polled with WNOHANG every 20 ms until it ends or the deadline passes.
        // wait(0.5) on a live viewer makes about 25 checks and returns -1, and wait(0) checks
        // once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (_pid > 0 && _status == kRunning)
        {
            int status = 0;
            const pid_t done = waitpid(_pid, &status, WNOHANG);
            // Without WUNTRACED only an ended child is reported. A normal exit gives its code; a
            // signal gives 128 + its number, so SIGKILL (9) gives 137. The result is stored in
            // _status because the child is reaped now, and later calls return it without calling
            // waitpid again.
            if (done == _pid)
                _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (std::chrono::steady_clock::now() > end)
                return -1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // -2 is returned only for a process that was never started. A finished one gives its
        // stored status on every later call.
        return _pid > 0 ? _status : -2;
    }

    std::string out() const { return readText(_out); }
    std::string err() const { return readText(_err); }

private:
    // The sentinel -1000 lies outside 0..255 and outside 128 + signal, so it cannot be confused
    // with a real status.
    static const int kRunning = -1000;
    pid_t _pid = -1;
    int _status = kRunning;
    // These are the paths of the output files, not their contents; out() and err() read whatever
    // is there so far. The playback test depends on this to read the log while the viewer is still
    // running.
    std::string _out, _err;
};

// A small generated building shared by the tests of this program.
class ViewerHost : public ::testing::Test
{
protected:
    // This runs once before the suite's first test. An ASSERT here could not fail each test, so
    // the outcome is kept in generated and checked in SetUp.
    static void SetUpTestSuite()
    {
        buildingDir = scratchDirectory("viewer_host/building");
        // The building is a small one of 400 elements, written to the shared folder. The
        // generator's own output goes to files named from a separate folder.
        Process generator({kBin + "lumora-building", "--elements", "400", "--out", buildingDir},
                          scratchDirectory("viewer_host/generator") + "/run");
        // The run counts as generated only with exit status 0 within 120 s and the model file
        // present. A timeout gives -1, and the generator is then killed when it leaves scope.
        generated = generator.wait(120) == 0 && fs::exists(buildingDir + "/building.tbm");
    }

    void SetUp() override
    {
        // When generation failed, every test of the suite stops here with the folder named, before
        // it writes anything.
        ASSERT_TRUE(generated) << "lumora-building did not write " << buildingDir;
        // Each test gets a scratch folder named after itself, so files such as "run.err" or "sky"
        // never collide between tests.
        scratch = scratchDirectory(std::string("viewer_host/") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    std::string model() const { return buildingDir + "/building.tbm"; }

    // These statics are shared by all tests of the suite and defined outside the class just below.
    static std::string buildingDir;
    static bool generated;
    std::string scratch;
};

std::string ViewerHost::buildingDir;
bool ViewerHost::generated = false;

// Each case is one command-line row: a name for failure messages, the arguments, the expected exit
// status, a text expected somewhere in the output, and variables added to the child's environment.
struct CommandCase
{
    const char* name;
    std::vector<std::string> arguments; // after the program; "@" stands for the scratch folder, "%" the model
    int status;
    std::string message;                // expected in the output (stderr, or stdout for status 0)
    std::map<std::string, std::string> environment = {};
};

// Characters are replaced one by one: every '@' becomes the scratch folder and every '%' becomes
// the model path, both in arguments and in expected messages. With scratch "/s", "@/none.tbm"
// becomes "/s/none.tbm". A literal '@' or '%' can therefore not appear in either.
std::string expand(const std::string& text, const std::string& scratch, const std::string& model)
{
    std::string out;
    for (char c : text)
        out += c == '@' ? scratch : c == '%' ? model : std::string(1, c);
    return out;
}

TEST_F(ViewerHost, CommandLineMistakesAreNamedBeforeAnyWork)
{
    // Schedules and element maps with the faults users make.
    writeText(scratch + "/empty.json", "  \n");
    writeText(scratch + "/truncated.json", "[{\"wbs\": \"1\", \"startP\": \"2017-01-02\"");
    writeText(scratch + "/comma.json", "[{\"wbs\": \"1\"},]");
    writeText(scratch + "/object.json", "{\"wbs\": \"1\"}");
    // The first task is valid and only the second has month 13 and day 45, so the expected message
    // must name task 1.2, not the first task.
    writeText(scratch + "/baddate.json", "[{\"wbs\": \"1.1\", \"startP\": \"2017-01-02\"},"
                                         " {\"wbs\": \"1.2\", \"startP\": \"2017-13-45\"}]");
    // Month and day are each within their ranges, but February 2019 has 28 days. The check must
    // therefore be against the calendar, not per field.
    writeText(scratch + "/feb30.json", "[{\"wbs\": \"2.7\", \"finishA\": \"2019-02-30\"}]");
    // A JSON array where an element map must be an object.
    writeText(scratch + "/idsarray.json", "[1, 2]");
    // The id list mixes a number with text, and the second id is the one the message has to name.
    writeText(scratch + "/idtext.json", "{\"1\": [1, \"two\"]}");
    // A plain file, used where a folder is required (--cache).
    writeText(scratch + "/plainfile", "x");
    // The generated schedule and element map are valid, so the cases that pass them fail only on
    // the fault they are named for.
    const std::string sched = buildingDir + "/schedule.json", ids = buildingDir + "/elementmap.json";

    // Messages are matched as substrings, so several rows give only the start of a longer line.
    // Every row expects exit status 2, which the loop below checks with one-line stderr and empty
    // stdout.
    const std::vector<CommandCase> cases = {
        {"no model", {}, 2, "no model: give MODEL (a model file or an http address) or --progress MODEL"},
        {"no model, only a size", {"--size", "320x240"}, 2, "no model: give MODEL"},
        {"unknown option", {"--bogus"}, 2, "unknown option --bogus"},
        {"size too large", {"%", "--size", "100000x100000"}, 2, "--size \"100000x100000\": give WxH with each side"},
        {"size negative", {"%", "--size", "-5x-5"}, 2, "--size \"-5x-5\": give WxH"},
        {"size zero", {"%", "--size", "0x0"}, 2, "--size \"0x0\": give WxH"},
        {"size not a size", {"%", "--size", "big"}, 2, "--size \"big\""},
        {"size without value", {"%", "--size"}, 2, "--size needs a value: WxH"},
        {"frames negative", {"%", "--frames", "-1"}, 2, "--frames \"-1\": give a whole number of frames"},
        {"manipulator", {"%", "--manipulator", "3"}, 2, "--manipulator \"3\": give 1 (trackball) or 2"},
        {"progress mode", {"%", "--progress-mode", "4"}, 2, "--progress-mode \"4\": give 1 (planned dates), 2"},
        {"play speed", {"%", "--play", "fast"}, 2, "--play \"fast\": give a number of days"},
        {"home", {"%", "--home", "1,2,3"}, 2, "--home \"1,2,3\": give six numbers"},
        {"home eye at the centre", {"%", "--home", "5,5,2,5,5,2"}, 2,
         "--home \"5,5,2,5,5,2\": the eye is the centre, so there is no direction to look in"},
        {"play without progress", {"%", "--play", "15"}, 2, "--play needs --progress MODEL"},
        {"progress mode without progress", {"%", "--progress-mode", "2"}, 2, "--progress-mode needs --progress MODEL"},
        {"schedule without progress", {"%", "--schedule", sched}, 2, "--progress, --schedule and --elementmap go together"},
        {"click outside", {"%", "--size", "320x240", "--click", "400,10"}, 2, "outside the 320x240 window"},
        {"missing model", {"@/none.tbm"}, 2, "MODEL \"@/none.tbm\": no such file"},
        {"model is a folder", {"@"}, 2, "MODEL \"@\": a folder, not a file"},
        {"model option without value", {"--model"}, 2, "--model needs a value"},
        {"two models", {"%", "%"}, 2, "unexpected argument"},
        {"snapshot folder missing", {"%", "--snapshot", "@/no/such/out.png"}, 2, "--snapshot \"@/no/such/out.png\": the folder"},
        {"snapshot read-only format", {"%", "--snapshot", "@/out.gif"}, 2, "no image writer for .gif"},
        {"snapshot without extension", {"%", "--snapshot", "@/out"}, 2, "--snapshot \"@/out\": no file extension"},
        {"snapshot is a folder", {"%", "--snapshot", "@"}, 2, "a folder, not an image file"},
        {"snapshot-every alone", {"%", "--snapshot-every", "5"}, 2, "--snapshot-every needs --snapshot"},
        {"cache is a file", {"%", "--cache", "@/plainfile"}, 2, "--cache \"@/plainfile\": a file, not a folder"},
        {"skybox missing", {"%", "--skybox", "@/sky/"}, 2, "--skybox \"@/sky/\": not a folder"},
        {"background missing", {"%", "--background", "@/bg.jpg"}, 2, "--background \"@/bg.jpg\": no such file"},
        {"progress alone", {"--progress", "%"}, 2, "--progress, --schedule and --elementmap go together"},
        {"schedule missing", {"--progress", "%", "--schedule", "@/none.json", "--elementmap", ids}, 2,
         "--schedule \"@/none.json\": no such file"},
        {"schedule empty", {"--progress", "%", "--schedule", "@/empty.json", "--elementmap", ids}, 2,
         "--schedule \"@/empty.json\": the file is empty"},
        {"schedule truncated", {"--progress", "%", "--schedule", "@/truncated.json", "--elementmap", ids}, 2,
         "--schedule \"@/truncated.json\": not valid JSON: * Line 1, Column"},
        {"schedule trailing comma", {"--progress", "%", "--schedule", "@/comma.json", "--elementmap", ids}, 2,
         "--schedule \"@/comma.json\": not valid JSON: * Line 1, Column"},
        {"schedule object", {"--progress", "%", "--schedule", "@/object.json", "--elementmap", ids}, 2,
         "a schedule is a JSON array of tasks, this file holds an object"},
        {"schedule month 13", {"--progress", "%", "--schedule", "@/baddate.json", "--elementmap", ids}, 2,
         "--schedule \"@/baddate.json\": task 1.2: startP \"2017-13-45\" is not a calendar date"},
        {"schedule 30 February", {"--progress", "%", "--schedule", "@/feb30.json", "--elementmap", ids}, 2,
         "task 2.7: finishA \"2019-02-30\" is not a calendar date"},
        {"element map array", {"--progress", "%", "--schedule", sched, "--elementmap", "@/idsarray.json"}, 2,
         "--elementmap \"@/idsarray.json\": an element map is a JSON object"},
        {"element map text id", {"--progress", "%", "--schedule", sched, "--elementmap", "@/idtext.json"}, 2,
         "task 1: element id 2 is a string, not a whole number"},
    };

    // One viewer run per case, up to 30 s each. Rejected arguments must end it long before that.
    for (const CommandCase& c : cases)
    {
        std::vector<std::string> arguments = {kViewer};
        for (const std::string& a : c.arguments)
            arguments.push_back(expand(a, scratch, model()));
        // The case's environment is not passed here; none of these rows sets one.
        Process viewer(arguments, scratch + "/run");
        const int status = viewer.wait(30);
        const std::string err = viewer.err();
        const std::string expected = expand(c.message, scratch, model());
        EXPECT_EQ(status, c.status) << c.name << ": stderr " << err;
        EXPECT_NE(err.find(expected), std::string::npos) << c.name << ": expected \"" << expected << "\" in " << err;
        // One line, starting with the program's name.
        EXPECT_EQ(err.compare(0, 15, "lumora-viewer: "), 0) << c.name << ": " << err;
        // Exactly one newline in stderr: a single line ending in '\n', with nothing else printed
        // around it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_EQ(viewer.out(), "") << c.name;
    }
    // The .gif case is rejected before any frame is drawn, so no file with that name may exist
    // afterwards.
    EXPECT_FALSE(fs::exists(scratch + "/out.gif"));
}

// Help is normal output: exit 0, text on stdout, nothing on stderr.
TEST_F(ViewerHost, HelpListsEveryOptionOnStdout)
{
    Process viewer({kViewer, "--help"}, scratch + "/run");
    ASSERT_EQ(viewer.wait(30), 0);
    const std::string out = viewer.out();
    EXPECT_EQ(viewer.err(), "");
    // Each option is searched as "\n" plus two spaces plus the option, so it must begin an
    // indented line, not just appear somewhere in the text.
    for (const char* option : {"MODEL", "--model PATH|URL", "--size WxH", "--frames N", "--snapshot FILE",
                               "--snapshot-every N", "--cache DIR", "--server-address URL", "--config-host HOST",
                               "--manipulator 1|2", "--home", "--skybox DIR", "--background IMAGE", "--pick",
                               "--click X,Y", "--progress MODEL", "--schedule FILE", "--elementmap FILE",
                               "--play DAYS", "--progress-mode 1|2|3", "--verbose", "--help"})
        EXPECT_NE(out.find("\n  " + std::string(option)), std::string::npos) << option << " not on a line of its own";
}

// The same habits are checked for the sky image tool: help on stdout with exit 0, and each mistake
// giving status 2 and a named message. The one-line rule is not checked here.
TEST_F(ViewerHost, SkyImagesToolHasTheSameCommandLineHabits)
{
    const std::string tool = kBin + "lumora-sky-images";
    Process help({tool, "--help"}, scratch + "/help");
    ASSERT_EQ(help.wait(30), 0);
    EXPECT_NE(help.out().find("\n  --size N"), std::string::npos) << help.out();
    EXPECT_EQ(help.err(), "");

    const std::vector<CommandCase> cases = {
        {"no folder", {}, 2, "--out DIR is needed"},
        {"unknown option", {"--bogus"}, 2, "unknown argument --bogus"},
        {"face too small", {"--out", "@/sky", "--size", "1"}, 2, "--size \"1\": give a whole number from 2 to 4096"},
        {"size not a number", {"--out", "@/sky", "--size", "8px"}, 2, "--size \"8px\""},
        {"out without value", {"--out"}, 2, "--out needs a value: DIR"},
        {"out is a file", {"--out", "@/file"}, 2, "--out \"@/file\": the folder cannot be made"},
    };
    // The file must exist before the loop, for the "out is a file" case where a folder cannot be
    // made.
    writeText(scratch + "/file", "x");
    for (const CommandCase& c : cases)
    {
        std::vector<std::string> arguments = {tool};
        for (const std::string& a : c.arguments)
            arguments.push_back(expand(a, scratch, model()));
        Process sky(arguments, scratch + "/run");
        // Status and message are the only checks; stdout and the line count are not compared.
        EXPECT_EQ(sky.wait(30), c.status) << c.name;
        const std::string expected = expand(c.message, scratch, model());
        EXPECT_NE(sky.err().find(expected), std::string::npos) << c.name << ": expected \"" << expected << "\" in " << sky.err();
    }
    // No case may have written a face image into the sky folder.
    EXPECT_FALSE(fs::exists(scratch + "/sky/posX.jpg"));
}

// The cell files of a generated building ("L...osgb").
std::vector<std::string> cellFiles(const std::string& dir)
{
    // Only the top level of the folder is listed, and "L" files with an .osgb extension are kept.
    // Sorting by name makes the order the same on every run, and the incomplete-picture test takes
    // the last name in it as the cell to remove.
    std::vector<std::string> cells;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".osgb" && entry.path().filename().string()[0] == 'L')
            cells.push_back(entry.path().string());
    std::sort(cells.begin(), cells.end());
    return cells;
}

// A copy of the building in from, each of its cells replaced by what change makes of it.
void copyWithCells(const std::string& from, const std::string& to,
                   const std::function<osg::ref_ptr<osg::Node>(osg::Node& cell)>& change)
{
    // Every entry of from is copied over, replacing an existing file. Then each cell file in the
    // copy is read, passed to change, and written back in place under the same name.
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from))
        fs::copy_file(entry.path(), to + "/" + entry.path().filename().string(), fs::copy_options::overwrite_existing);
    for (const std::string& file : cellFiles(to))
    {
        // change may return the same node it was given or a new one. Whatever it returns is what
        // the viewer will later read as that cell.
        osg::ref_ptr<osg::Node> cell = osgDB::readRefNodeFile(file);
        ASSERT_TRUE(cell.valid()) << file;
        osg::ref_ptr<osg::Node> changed = change(*cell);
        ASSERT_TRUE(osgDB::writeNodeFile(*changed, file)) << file;
    }
}

TEST_F(ViewerHost, IncompletePicturesEndWithOneLineAndStatusOne)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";

    // A sky folder lacking its faces, an element map naming no element of the model, a paged
    // model whose cell files are gone, or whose top cell (the home view asks for it) is gone.
    fs::create_directories(scratch + "/sky");
    // The map gives task "9.9" the element 123456789, which the model does not hold, so no element
    // joins a task.
    writeText(scratch + "/ids.json", "{\"9.9\": [123456789]}");
    // This folder holds only the root model and none of its cell files, so every cell the viewer
    // asks for is missing.
    fs::create_directories(scratch + "/nocells");
    fs::copy_file(model(), scratch + "/nocells/building.tbm");
    // Returning the cell unchanged copies the building as it is, with each cell rewritten through
    // the writer. Only the removal below then differs from the original.
    copyWithCells(buildingDir, scratch + "/onemissing", [](osg::Node& cell) { return osg::ref_ptr<osg::Node>(&cell); });
    // The last cell name in sorted order is removed, and the expected message names exactly that
    // file once.
    const std::string topCell = osgDB::getSimpleFileName(cellFiles(scratch + "/onemissing").back());
    fs::remove(scratch + "/onemissing/" + topCell);

    // Cells that read but are no cell of the model: refused, and the picture lacks them.
    copyWithCells(buildingDir, scratch + "/nocenters", [](osg::Node& cell) {
        // When the cell has a user data container, its "CenterList" value is removed; the cell
        // still reads as a node.
        osg::UserDataContainer* values = cell.getUserDataContainer();
        if (values)
            values->removeUserObject(values->getUserObjectIndex("CenterList"));
        return osg::ref_ptr<osg::Node>(&cell);
    });
    copyWithCells(buildingDir, scratch + "/badcenters", [](osg::Node& cell) {
        // "CenterList" is replaced by text that is not numbers.
        cell.setUserValue("CenterList", std::string("three;four;"));
        return osg::ref_ptr<osg::Node>(&cell);
    });
    copyWithCells(buildingDir, scratch + "/wrongname", [](osg::Node& cell) {
        // Only the node name changes, so the cell reads but carries a name no cell of this model
        // has.
        cell.setName("kitchen");
        return osg::ref_ptr<osg::Node>(&cell);
    });
    // The root file is read once here, and every cell of the copy below is replaced by a copy of
    // it.
    osg::ref_ptr<osg::Node> root = osgDB::readRefNodeFile(model());
    ASSERT_TRUE(dynamic_cast<osg::PagedLOD*>(root.get())) << "the model's root is no paged node";
    copyWithCells(buildingDir, scratch + "/rootascell", [&root](osg::Node&) {
        // The static_cast relies on the dynamic_cast check just above. Each cell file then holds a
        // paged root instead of a cell.
        return osg::ref_ptr<osg::Node>(new osg::PagedLOD(static_cast<osg::PagedLOD&>(*root)));
    });

    // Zip archives whose model is refused, with the reason.
    ASSERT_TRUE(cachetest::writeZip(scratch + "/large.zip", {{"model.osgt", std::string(2 << 20, ' ')}}));
    // The entry of large.zip above is 2 << 20 = 2,097,152 bytes, twice the 1 MiB that the case's
    // LUMORA_ZIP_ENTRY_LIMIT_MB sets. This archive instead holds an .ive entry next to a text
    // file, and the expected reason names model.ive.
    ASSERT_TRUE(cachetest::writeZip(scratch + "/refused.zip", {{"model.ive", "ive bytes"}, {"notes.txt", "hello"}}));

    // The generated schedule and element map, valid, so the playback cases fail only on the model
    // or the map they name.
    const std::string sched = buildingDir + "/schedule.json", ids = buildingDir + "/elementmap.json";
    // The shared start of the message for cells that gave nothing; the rows for refused cells give
    // only the line's ending.
    const std::string refused = "cell file(s) of the model gave nothing (first: ";
    const std::vector<CommandCase> cases = {
        {"sky without faces", {"%", "--frames", "3", "--skybox", "@/sky"}, 1,
         "--skybox \"@/sky/\": sky box drawn without texture (@/sky/posX.jpg is missing)"},
        {"playback with 0 tasks",
         {"--progress", cellFiles(buildingDir).front(), "--schedule", sched, "--elementmap", "@/ids.json", "--frames", "3"}, 1,
         "no element of the model is listed in @/ids.json (0 tasks)"},
        {"playback of a paged model", {"--progress", "%", "--schedule", sched, "--elementmap", ids, "--frames", "3"}, 1,
         "a paged model: only elements loaded when the playback starts join its tasks, and none is loaded yet "
         "(0 tasks); give the whole building in one file (lumora-building --whole writes DIR/whole.osgb)"},
        {"cells that gave nothing", {"@/nocells/building.tbm", "--frames", "20"}, 1, refused},
        {"one missing cell, counted once", {"@/onemissing/building.tbm", "--frames", "20"}, 1,
         "1 cell file(s) of the model gave nothing (first: @/onemissing/" + topCell + ", not read (no such file))"},
        {"cells without centres", {"@/nocenters/building.tbm", "--frames", "20", "--snapshot", "@/nocenters.png"}, 1,
         ", read but refused as a cell of this model)"},
        {"cells with bad centres", {"@/badcenters/building.tbm", "--frames", "20"}, 1,
         ", read but refused as a cell of this model)"},
        {"cells named as no cell", {"@/wrongname/building.tbm", "--frames", "20"}, 1,
         ", read but refused as a cell of this model)"},
        {"a root in a cell's place", {"@/rootascell/building.tbm", "--frames", "20"}, 1,
         ", read but refused as a cell of this model)"},
        {"zip entry over the limit", {"@/large.zip", "--frames", "3"}, 1,
         "MODEL \"@/large.zip\": the model could not be read (", {{"LUMORA_ZIP_ENTRY_LIMIT_MB", "1"}}},
        {"zip of refused formats", {"@/refused.zip", "--frames", "3"}, 1,
         "MODEL \"@/refused.zip\": the model could not be read ("},
    };
    // What the reason names, beyond the line's start.
    const std::map<std::string, std::vector<std::string> > reasons = {
        {"cells that gave nothing", {", not read (no such file))"}},
        {"cells without centres", {"@/nocenters/L"}},
        {"zip entry over the limit", {"model.osgt", "LUMORA_ZIP_ENTRY_LIMIT_MB"}},
        {"zip of refused formats", {"model.ive"}},
    };
    // Every run gets "--size 320x240" before the case's arguments, and the case's environment is
    // added to the child's.
    for (const CommandCase& c : cases)
    {
        std::vector<std::string> arguments = {kViewer, "--size", "320x240"};
        for (const std::string& a : c.arguments)
            arguments.push_back(expand(a, scratch, model()));
        Process viewer(arguments, scratch + "/run", c.environment);
        const int status = viewer.wait(60);
        const std::string err = viewer.err();
        EXPECT_EQ(status, c.status) << c.name << ": stderr " << err;
        // The case message and any extra texts from reasons must all appear, each after '@' and
        // '%' are expanded. The cases not listed there check only their message.
        std::vector<std::string> expected = {c.message};
        if (reasons.count(c.name))
            expected.insert(expected.end(), reasons.at(c.name).begin(), reasons.at(c.name).end());
        for (const std::string& text : expected)
            EXPECT_NE(err.find(expand(text, scratch, model())), std::string::npos)
                << c.name << ": expected \"" << expand(text, scratch, model()) << "\" in " << err;
        // Whatever went wrong, the run must report it in exactly one line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    }
}

TEST_F(ViewerHost, AZipEntryLimitTheEnvironmentGetsWrongIsNamedAndTheDefaultUsed)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    // Three rejected values: text, 0 (below the range from 1), and a number with a unit suffix.
    // Each must give exit 0, and stderr must be that exact warning line and nothing else.
    for (const char* value : {"abc", "0", "12MB"})
    {
        Process viewer({kViewer, model(), "--size", "160x120", "--frames", "2"}, scratch + "/run",
                       {{"LUMORA_ZIP_ENTRY_LIMIT_MB", value}});
        EXPECT_EQ(viewer.wait(60), 0) << value << ": " << viewer.err();
        EXPECT_EQ(viewer.err(), "lumora-viewer: warning: LUMORA_ZIP_ENTRY_LIMIT_MB \"" + std::string(value) +
                                    "\" is not a whole number of MiB from 1 to 1099511627775; the default 512 MiB is used\n");
    }
    // 64 lies within the range, so stderr must stay empty.
    Process sound({kViewer, model(), "--size", "160x120", "--frames", "2"}, scratch + "/sound",
                  {{"LUMORA_ZIP_ENTRY_LIMIT_MB", "64"}});
    EXPECT_EQ(sound.wait(60), 0) << sound.err();
    EXPECT_EQ(sound.err(), "");
}

TEST_F(ViewerHost, CellsAServerFailsToGiveEndTheRunWithOneLineNotACrash)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    // The pager's threads were still reading cells when the host let its read watch go: a
    // damaged heap on every exit. Each run ends with status 1 and its one line.
    // The server has the model's root and answers 500 (a server error) for every other file, a
    // little late, so that the viewer ends while cells are still being asked for.
    HostileHttpServer server;
    // Without a server the test cannot run, so it stops here.
    ASSERT_TRUE(server.started());
    // The root model is served under /b/, and the viewer is pointed at that address instead of a
    // file.
    server.serve("/b/building.tbm", readText(model()));
    // Every other path, which means every cell, gets status 500 after the delay the comment above
    // describes.
    server.answerOtherPaths(500, 100);
    const std::string modelAddress = server.address() + "/b/building.tbm";
    // Three runs, each with its own cache folder, so no run starts from what another left. Each
    // must end with status 1 and one line.
    for (int run = 0; run < 3; ++run)
    {
        const std::string cache = scratch + "/cache-" + std::to_string(run);
        // An empty --config-host makes the viewer ask no configuration host; the verbose test
        // checks this.
        Process viewer({kViewer, modelAddress, "--cache", cache, "--size", "320x240", "--frames", "5",
                        "--config-host", ""},
                       scratch + "/run");
        EXPECT_EQ(viewer.wait(120), 1) << "run " << run << ": " << viewer.err();
        const std::string err = viewer.err();
        EXPECT_EQ(err.compare(0, 15, "lumora-viewer: "), 0) << err;
        // The first failed cell is named by its full address, and the server address is on
        // 127.0.0.1.
        EXPECT_NE(err.find(" cell file(s) of the model gave nothing (first: http://127.0.0.1:"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "run " << run << ": " << err;
    }
}

TEST_F(ViewerHost, SnapshotsInEveryWritableFormatAndTheCacheFolderAsNamed)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    // Both writable formats get the same checks; only the extension differs.
    for (const char* extension : {"png", "jpg"})
    {
        const std::string snapshot = scratch + "/view." + extension;
        // The cache folder is the one named, with a trailing separator or without.
        const std::string cache = scratch + "/cache-" + extension + (std::string(extension) == "png" ? "/" : "");
        Process viewer({kViewer, model(), "--size", "320x240", "--frames", "5", "--snapshot", snapshot, "--cache", cache},
                       scratch + "/run");
        ASSERT_EQ(viewer.wait(60), 0) << viewer.err();
        // stdout is exactly the written path and a newline; a successful run prints nothing else.
        EXPECT_EQ(viewer.out(), "wrote " + snapshot + "\n");
        EXPECT_EQ(viewer.err(), "") << "the tools are quiet by default";
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(snapshot);
        ASSERT_TRUE(image.valid()) << snapshot;
        // The image has the size given to --size, 320 by 240 pixels.
        EXPECT_EQ(image->s(), 320);
        EXPECT_EQ(image->t(), 240);
        EXPECT_TRUE(fs::is_directory(scratch + "/cache-" + extension));
        // No folder may exist whose name is the given one with "cache" appended directly to it.
        EXPECT_FALSE(fs::exists(scratch + "/cache-" + extension + "cache"));
    }
}

TEST_F(ViewerHost, VerboseShowsTheEngineAndAnEmptyConfigHostAsksNothing)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    // stdout and stderr are returned joined, so each check passes whichever stream the line was
    // printed on.
    auto run = [&](const std::vector<std::string>& extra, const std::map<std::string, std::string>& env) {
        std::vector<std::string> arguments = {kViewer, model(), "--size", "160x120", "--frames", "2"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        Process viewer(arguments, scratch + "/run", env);
        EXPECT_EQ(viewer.wait(60), 0) << viewer.err();
        return viewer.out() + viewer.err();
    };
    // A quiet run must not print the load line.
    const std::string quiet = run({"--config-host", ""}, {});
    EXPECT_EQ(quiet.find("load file"), std::string::npos) << quiet;
    const std::string verbose = run({"--verbose", "--config-host", ""}, {});
    EXPECT_NE(verbose.find("load file " + model()), std::string::npos) << verbose;
    // The environment variable alone, without --verbose, is enough to make the load line appear.
    const std::string byVariable = run({"--config-host", ""}, {{"OSG_NOTIFY_LEVEL", "NOTICE"}});
    EXPECT_NE(byVariable.find("load file " + model()), std::string::npos) << byVariable;

    // With a host the lookup reports what it read (INFO) or that it read nothing (WARN); with
    // the empty host it is not made at all.
    const std::string asked = run({"--config-host", "127.0.0.1"}, {{"OSG_NOTIFY_LEVEL", "INFO"}});
    EXPECT_NE(asked.find("SimpleJsonConfig"), std::string::npos) << asked;
    // With an empty host the same level shows no such line, because no lookup is made.
    const std::string notAsked = run({"--config-host", ""}, {{"OSG_NOTIFY_LEVEL", "INFO"}});
    EXPECT_EQ(notAsked.find("SimpleJsonConfig"), std::string::npos) << notAsked;
}

// The top-level window of a process (by _NET_WM_PID), or 0.
Window windowOfProcess(Display* display, pid_t pid)
{
    // With only_if_exists set, None means no client ever made the atom, so no window can carry a
    // pid under it.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // Only the root window's direct children are examined; windows further down are not searched.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // One 32-bit CARDINAL item is asked for. Xlib hands format-32 data back as an array of
        // long, which is why the comparison below reads a long.
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data)
        {
            // A window counts only when it has exactly one item of format 32 that equals pid. The
            // data is freed whether it matched or not.
            if (items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid)
                found = children[i];
            XFree(data);
        }
    }
    // The list of children from XQueryTree is freed once the search is over.
    if (children)
        XFree(children);
    return found;
}

// True when WM_DELETE_WINDOW is among the window's WM_PROTOCOLS, the sign that the viewer accepts
// a window manager's close request instead of being killed.
bool takesDeleteRequests(Display* display, Window window)
{
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(display, window, &protocols, &count))
    {
        const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == deleteWindow;
        XFree(protocols);
    }
    return found;
}

// Waits for the window of a process to be there and to have drawn a while.
Window waitForWindow(Display* display, pid_t pid)
{
    // Up to 500 tries 20 ms apart, about 10 s plus the time of each query. Once found, the window
    // gets one more second to draw before it is returned. 0 means no window appeared.
    for (int i = 0; i < 500; ++i)
    {
        const Window window = windowOfProcess(display, pid);
        if (window)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// A press and then a release go to the window, with the keycode looked up from the keysym.
void sendKey(Display* display, Window window, KeySym key)
{
    for (int type : {KeyPress, KeyRelease})
    {
        XEvent event = {};
        event.type = type;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.keycode = XKeysymToKeycode(display, key);
        event.xkey.same_screen = True;
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    // XSync flushes the events to the X server before the test starts waiting on the process.
    XSync(display, False);
}

// What a window manager sends when its close button is used: to the window's creator.
void sendCloseRequest(Display* display, Window window)
{
    // The event has the form a window manager sends for a close: a WM_PROTOCOLS client message
    // with WM_DELETE_WINDOW as its first value and CurrentTime as the timestamp.
    XEvent event = {};
    event.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, XSendEvent delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

TEST_F(ViewerHost, TheWindowHasAClassAndTheWindowManagersCloseRequestEndsTheViewerCleanly)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string snapshot = scratch + "/closed.png";
    // With --frames 0 the test expects the viewer to keep running until it is closed, and it
    // expects the snapshot to be written when the window closes.
    Process viewer({kViewer, model(), "--size", "320x240", "--frames", "0", "--snapshot", snapshot}, scratch + "/run");
    const Window window = waitForWindow(display, viewer.pid());
    ASSERT_NE(window, 0u) << "no window of the viewer; stderr: " << viewer.err();
    EXPECT_TRUE(takesDeleteRequests(display, window)) << "the window does not list WM_DELETE_WINDOW";
    // Window managers and tools (xdotool search --class Lumora) find it by its class.
    XClassHint hint = {};
    // Both strings of the class hint are allocated by Xlib and freed after the comparison.
    if (XGetClassHint(display, window, &hint))
    {
        EXPECT_STREQ(hint.res_name, "lumora-viewer");
        EXPECT_STREQ(hint.res_class, "Lumora");
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    else
        ADD_FAILURE() << "the window has no WM_CLASS";
    // -1 means the viewer was still running after half a second, so the exit checked below comes
    // from the close request.
    EXPECT_EQ(viewer.wait(0.5), -1) << "the viewer ended before it was closed: " << viewer.err();

    sendCloseRequest(display, window);

    // A close request must end the viewer with status 0, nothing on stderr, and the snapshot path
    // on stdout.
    EXPECT_EQ(viewer.wait(30), 0) << "stderr: " << viewer.err();
    EXPECT_EQ(viewer.err(), "");
    EXPECT_EQ(viewer.out(), "wrote " + snapshot + "\n");
    XCloseDisplay(display);
}

TEST_F(ViewerHost, QEndsTheViewerAndEscapeDoesNot)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Without --frames the viewer keeps running until it is ended.
    Process viewer({kViewer, model(), "--size", "320x240"}, scratch + "/run");
    const Window window = waitForWindow(display, viewer.pid());
    ASSERT_NE(window, 0u) << "no window of the viewer; stderr: " << viewer.err();

    sendKey(display, window, XK_Escape);
    // -1 after two seconds: Escape did not end the viewer.
    EXPECT_EQ(viewer.wait(2), -1) << "Escape ended the viewer";
    sendKey(display, window, XK_q);
    EXPECT_EQ(viewer.wait(30), 0) << "'q' did not end the viewer; stderr: " << viewer.err();
    XCloseDisplay(display);
}

// Pixels tinted by the playback: one channel off, another clearly lit (the building's own
// colours are greys and browns with every channel lit).
int tintedPixels(const osg::Image& image)
{
    // Only the first three bytes of each pixel are read, so the image must hold at least three
    // 8-bit channels. (200, 30, 5) counts, with low 5 and high 200; the grey (120, 118, 115) does
    // not, with low 115.
    int count = 0;
    for (int y = 0; y < image.t(); ++y)
        for (int x = 0; x < image.s(); ++x)
        {
            const unsigned char* p = image.data(x, y);
            const int low = std::min(p[0], std::min(p[1], p[2]));
            const int high = std::max(p[0], std::max(p[1], p[2]));
            if (low <= 8 && high >= 40)
                ++count;
        }
    return count;
}

// The day a verbose playback evaluated ("date D plan [codes] actual [codes]").
struct PlaybackDay
{
    // plan and actual hold the text between the brackets of a "date" line. Empty text means no
    // task is in progress by that measure.
    std::string date, plan, actual;

    // Tasks are in progress in the mode: by planned dates (1), actual dates (2), either (3).
    bool inProgress(int mode) const
    {
        // With plan "" and actual "1.2", mode 1 gives false while modes 2 and 3 give true.
        return mode == 1 ? !plan.empty() : mode == 2 ? !actual.empty() : !plan.empty() || !actual.empty();
    }
    // Rebuilds the line in its printed form for failure messages.
    std::string text() const { return date + " plan [" + plan + "] actual [" + actual + "]"; }
};

// What a verbose run printed: the days in order, and for each image written the day it shows
// (the last one evaluated before it was written, both on the frame loop's thread).
struct PlaybackLog
{
    // Days are kept in the order printed. shown maps each written image path to the last day
    // parsed before its "wrote" line; a "wrote" line before any day is not recorded.
    std::vector<PlaybackDay> days;
    std::map<std::string, PlaybackDay> shown;
    std::string start, end;   // the range of "progress playback: N tasks, START to END"

    // The text is parsed line by line. Lines that match none of the three forms are skipped.
    explicit PlaybackLog(const std::string& out)
    {
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line))
        {
            // " plan [" is 7 characters and "] actual [" is 10; the final length also drops the
            // closing "]". For "date 2017-01-02 plan [1.1] actual []", plan is 15 and actual is
            // 25. The fields are then "2017-01-02", "1.1" and "" (length 36 - 25 - 11 = 0).
            const std::string::size_type plan = line.find(" plan ["), actual = line.find("] actual [");
            if (line.compare(0, 5, "date ") == 0 && plan != std::string::npos && actual != std::string::npos)
                days.push_back({line.substr(5, plan - 5), line.substr(plan + 7, actual - plan - 7),
                                line.substr(actual + 10, line.size() - actual - 11)});
            else if (line.compare(0, 6, "wrote ") == 0 && !days.empty())
                shown[line.substr(6)] = days.back();
            else if (line.compare(0, 19, "progress playback: ") == 0)
            {
                // START is the text between the first ", " and " to ", and END is everything after
                // " to ". When either marker is absent, start and end stay empty.
                const std::string::size_type comma = line.find(", "), to = line.find(" to ");
                if (comma != std::string::npos && to != std::string::npos)
                {
                    start = line.substr(comma + 2, to - comma - 2);
                    end = line.substr(to + 4);
                }
            }
        }
    }
};

// Equal only when width, height and byte count match and every byte of the data is the same.
bool samePixels(const osg::Image& a, const osg::Image& b)
{
    return a.s() == b.s() && a.t() == b.t() && a.getTotalSizeInBytes() == b.getTotalSizeInBytes() &&
           std::equal(a.data(), a.data() + a.getTotalSizeInBytes(), b.data());
}

TEST_F(ViewerHost, TheReadmes4DExampleShowsTintedElementsInEveryMode)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    // The README's lines, in a folder of this test, with --verbose to hear the days played.
    const std::string b = scratch + "/b";
    // A 2000-element building is written with --whole into this test's folder, which gives the
    // whole.osgb file the README example plays.
    Process generator({kBin + "lumora-building", "--elements", "2000", "--out", b, "--whole"}, scratch + "/generator");
    ASSERT_EQ(generator.wait(120), 0) << generator.err();
    // --home gives six numbers, an eye and then the centre it looks at.
    const std::vector<std::string> example = {kViewer, "--progress", b + "/whole.osgb", "--schedule",
                                              b + "/schedule.json", "--elementmap", b + "/elementmap.json",
                                              "--play", "15", "--home", "-40,-80,60,18,21,16", "--verbose"};
    for (const int mode : {1, 2, 3})
    {
        const std::string m = std::to_string(mode);
        SCOPED_TRACE("mode " + m);
        std::vector<std::string> arguments = example;
        const std::string snapshot = scratch + "/play-" + m + ".png";
        // 80 frames with a snapshot every 20 give -0020, -0040, -0060 and -0080 beside the final
        // file.
        for (const std::string& a : {"--progress-mode", m.c_str(), "--frames", "80", "--snapshot", snapshot.c_str(),
                                     "--snapshot-every", "20"})
            arguments.push_back(a);
        Process viewer(arguments, scratch + "/run-" + m);
        ASSERT_EQ(viewer.wait(120), 0) << viewer.err();
        const PlaybackLog log(viewer.out());
        ASSERT_FALSE(log.start.empty()) << viewer.out();
        ASSERT_FALSE(log.days.empty()) << viewer.out();
        // The first day evaluated must be the START that the "progress playback" line printed.
        EXPECT_EQ(log.days.front().date, log.start) << "the playback does not begin on the schedule's first day";

        // The final snapshot is the last counted frame. The snapshots of days with tasks in
        // progress show them tinted (some tasks are small or inside: the best of them is judged).
        osg::ref_ptr<osg::Image> last = osgDB::readRefImageFile(snapshot);
        osg::ref_ptr<osg::Image> counted = osgDB::readRefImageFile(scratch + "/play-" + m + "-0080.png");
        ASSERT_TRUE(last.valid() && counted.valid());
        // The final snapshot must match frame 80's image byte for byte.
        EXPECT_TRUE(samePixels(*last, *counted)) << "play-" << m << ".png is not frame 80";
        std::string previous;
        int best = 0;
        std::string judged;
        for (const std::string& name : {"-0020", "-0040", "-0060", "-0080"})
        {
            const std::string file = scratch + "/play-" + m + name + ".png";
            ASSERT_EQ(log.shown.count(file), 1u) << file << " was not written after a day: " << viewer.out();
            const PlaybackDay& day = log.shown.at(file);
            // The dates are compared as strings, which matches calendar order for "YYYY-MM-DD".
            // The empty starting value sorts before every date.
            EXPECT_LE(previous, day.date) << file;
            previous = day.date;
            osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(file);
            ASSERT_TRUE(image.valid()) << file;
            // Only snapshots of days with tasks in progress in this mode count. The best tint
            // count among them is the one judged.
            if (day.inProgress(mode))
            {
                best = std::max(best, tintedPixels(*image));
                judged += " " + day.text() + ";";
            }
        }

        // Whatever the machine's speed: played until a day with tasks in progress is reported,
        // then closed; the snapshot of the closed window shows the day reported before it.
        const std::string untilClosed = scratch + "/closed-" + m + ".png";
        // Second run of the same example, now without a frame count, closed by the test instead.
        arguments = example;
        for (const std::string& a : {"--progress-mode", m.c_str(), "--frames", "0", "--snapshot", untilClosed.c_str()})
            arguments.push_back(a);
        Process played(arguments, scratch + "/played-" + m);
        const Window window = waitForWindow(display, played.pid());
        ASSERT_NE(window, 0u) << "no window of the viewer; stderr: " << played.err();
        bool reported = false;
        // stdout is reread every 20 ms until a logged day has tasks in progress in this mode, or
        // the viewer ends on its own.
        while (!reported && played.wait(0.02) == -1)
        {
            const PlaybackLog sofar(played.out());
            for (const PlaybackDay& day : sofar.days)
                reported = reported || day.inProgress(mode);
        }
        ASSERT_TRUE(reported) << "the viewer ended before reporting a day with tasks in progress: " << played.out()
                              << played.err();
        // The close comes only after such a day has been reported, so the last snapshot is taken
        // at that day or later.
        sendCloseRequest(display, window);
        ASSERT_EQ(played.wait(120), 0) << played.err();
        const PlaybackLog log2(played.out());
        // The closing snapshot must be logged after a day; that day decides whether it is judged.
        ASSERT_EQ(log2.shown.count(untilClosed), 1u) << played.out();
        const PlaybackDay& day = log2.shown.at(untilClosed);
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(untilClosed);
        ASSERT_TRUE(image.valid()) << untilClosed;
        if (day.inProgress(mode))
        {
            best = std::max(best, tintedPixels(*image));
            judged += " " + day.text() + ";";
        }
        // At least one judged snapshot is needed, whether from the counted frames or from the
        // closed window.
        ASSERT_FALSE(judged.empty()) << "no snapshot showed a day with tasks in progress (the playback was over "
                                        "before the close arrived: " << day.text() << ")";
        // More than 200 tinted pixels in the best judged snapshot.
        EXPECT_GT(best, 200) << "no tinted elements in the snapshots of days with tasks in progress:" << judged;
    }
    XCloseDisplay(display);
}

} // namespace

namespace {

// The frame read-back of the host window: viewports no frame buffer holds are not read (they used
// to crash it), and a host that asks for single frames gets only those.
class FrameReadBack : public EngineFixture
{
};

TEST_F(FrameReadBack, SkipsImpossibleViewportsAndReadsOnRequest)
{
    // The viewport sizes tried are 100000 by 100000, -5 by -5 and 0 by 0. Each one gets a frame,
    // and none of them may be read back.
    for (const osg::Vec2 size : {osg::Vec2(100000.0f, 100000.0f), osg::Vec2(-5.0f, -5.0f), osg::Vec2(0.0f, 0.0f)})
    {
        engine->viewer.getCamera()->setViewport(0, 0, size.x(), size.y());
        frames(1);
    }
    EXPECT_EQ(capture->framesCaptured(), 0u) << "a frame of an impossible viewport was read";

    // The viewport is set back to the fixture's size. With capture of every frame on, both frames
    // are read.
    engine->viewer.getCamera()->setViewport(0, 0, width, height);
    frames(2);
    EXPECT_EQ(capture->framesCaptured(), 2u) << "every frame is read by default";
    // The middle pixel read back has the clear colour, within 12 per channel.
    EXPECT_TRUE(colourNear(pixel(width / 2, height / 2), kClearColour, 12));

    // Once capture of every frame is off, three frames give no reads. A single request then reads
    // exactly one of the following three, so the count goes from 2 to 3.
    capture->setCaptureEveryFrame(false);
    frames(3);
    EXPECT_EQ(capture->framesCaptured(), 2u) << "frames were read back that no one asked for";
    capture->captureNextFrame();
    frames(3);
    EXPECT_EQ(capture->framesCaptured(), 3u) << "one request reads one frame";
}

} // namespace
