// The test browser as a program: exit codes, what it prints, and the interface rules it enforces
// on a plug-in. Pages are written here inline and run against the fake plug-in library; the pages
// under tests/pages/browser check the scripting itself and run as ctest entries of their own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineFixture.h"

// Passing the test's own environment to the child lets the browser see DISPLAY and other
// variables.
extern char** environ;

namespace
{
const std::string kBrowser = std::string(LUMORA_BINARY_DIR) + "/bin/lumora-browser";
const std::string kFakePlugin = std::string(LUMORA_BINARY_DIR) + "/lib/liblumora_fakeplugin.so";

// code stays -1 when posix_spawn fails, and out and err are then read from files that may not
// exist.
struct Result
{
    int code = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives the empty string, so a failed run still yields text to
// compare.
std::string readAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A fresh folder for the running test.
std::string testDirectory()
{
    // For parameterised tests gtest puts '/' in both names. For example, suite
    // "ExitCodes/BrowserPages" and test "EndWithTheirExitCodeAndOutput/UncaughtError" become
    // "test_browser_ExitCodes_BrowserPages_EndWithTheirExitCodeAndOutput_UncaughtError", which
    // works as one folder name.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("test_browser_") + test->test_suite_name() + "_" + test->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return scratchDirectory(name);
}

// Runs lumora-browser with the arguments, standard output and error going to files in dir.
Result runBrowser(const std::vector<std::string>& args, const std::string& dir)
{
    const std::string outPath = dir + "/out.txt";
    const std::string errPath = dir + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are opened in the child only, so the test's own output is untouched.
    // O_TRUNC keeps a reused folder from mixing in an earlier run's text.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is the program path, then the arguments, then the nullptr that posix_spawn requires.
    // The const_casts are needed because the call takes char* const[]; the strings outlive the
    // call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kBrowser.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    Result result;
    pid_t pid = 0;
    if (posix_spawn(&pid, kBrowser.c_str(), &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        // This follows the shell convention: a normal exit gives its status, and death by signal N
        // gives 128 + N. For example, SIGKILL (9) gives 137.
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The file actions are released whether or not the spawn succeeded.
    posix_spawn_file_actions_destroy(&actions);
    result.out = readAll(outPath);
    result.err = readAll(errPath);
    return result;
}

// The page is written as page.js in the test's folder. "--plugin <fake>" goes in front of the
// caller's options and the page path goes last. For example, runPage(p, {"--timeout", "1"}) runs
// lumora-browser --plugin <fake> --timeout 1 <dir>/page.js.
Result runPage(const std::string& page, std::vector<std::string> options = {})
{
    const std::string dir = testDirectory();
    const std::string path = dir + "/page.js";
    std::ofstream(path) << page;
    options.insert(options.begin(), {"--plugin", kFakePlugin});
    options.push_back(path);
    return runBrowser(options, dir);
}

// Both a missing and an empty DISPLAY count as no display, and the tests that open pages then
// skip.
bool haveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// This text is appended to every failing expectation, so a failure shows the exit status and both
// streams in full.
std::string describe(const Result& r)
{
    return "exit " + std::to_string(r.code) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}
} // namespace

// outHas lists text stdout must contain, outLacks text it must not contain, and errHas text stderr
// must contain. Each entry is checked as a substring.
struct PageCase
{
    const char* name;
    const char* page;
    int exitCode;
    std::vector<const char*> outHas;
    std::vector<const char*> outLacks;
    std::vector<const char*> errHas;
};

// gtest prints a parameter with this function, so failure messages and listings show the case name
// instead of raw bytes.
void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrowserPages : public ::testing::TestWithParam<PageCase>
{
};

// Each listed text is checked separately, so one run can report several missing or unwanted lines.
TEST_P(BrowserPages, EndWithTheirExitCodeAndOutput)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const PageCase& c = GetParam();
    const Result r = runPage(c.page);
    EXPECT_EQ(r.code, c.exitCode) << describe(r);
    for (const char* text : c.outHas)
        EXPECT_NE(r.out.find(text), std::string::npos) << "stdout lacks \"" << text << "\"\n" << describe(r);
    for (const char* text : c.outLacks)
        EXPECT_EQ(r.out.find(text), std::string::npos) << "stdout holds \"" << text << "\"\n" << describe(r);
    for (const char* text : c.errHas)
        EXPECT_NE(r.err.find(text), std::string::npos) << "stderr lacks \"" << text << "\"\n" << describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, BrowserPages,
    ::testing::Values(
        PageCase{"ExitCodeOfThePage", "browser.exit(7); console.log('after');", 7, {}, {"after"}, {}},
        PageCase{"PageEndingWithoutExitPasses", "console.log('end', 1, true);", 0, {"end 1 true\n"}, {}, {}},
        PageCase{"UncaughtError", "throw new Error('broken page');", 1, {}, {},
                 {"Uncaught Error: broken page"}},
        PageCase{"FailedAssertionStopsThePage",
                 "browser.assert(1 === 2, 'must hold'); console.log('after');", 1, {}, {"after"},
                 {"Assertion failed: must hold", "page.js:1"}},
        PageCase{"FailedExpectationLetsThePageGoOn",
                 "browser.expect(false, 'should hold'); console.log('after');", 1, {"after"}, {},
                 {"Expectation failed: should hold"}},
        PageCase{"ExitZeroAfterAFailedExpectationStillFails", "browser.expect(false, 'x'); browser.exit(0);",
                 1, {}, {}, {}},
        PageCase{"ErrorInAPageFunctionCalledByThePlugin",
                 "function onecho() { throw new Error('in handler'); }\n"
                 "var p = browser.embed({}); p.echo('x');\n"
                 "browser.waitUntil(function () { return browser.pageErrors().length > 0; });\n"
                 "console.log('page goes on');",
                 1, {"page goes on"}, {}, {"Uncaught Error: in handler"}},
        PageCase{"PageErrorsClearedByThePage",
                 "function onecho() { throw new Error('in handler'); }\n"
                 "var p = browser.embed({}); p.echo('x');\n"
                 "browser.waitUntil(function () { return browser.pageErrors().length > 0; });\n"
                 "browser.clearPageErrors();",
                 0, {}, {}, {}},
        PageCase{"ExitFromAPageFunctionCalledByThePlugin",
                 "function onecho() { browser.exit(5); }\n"
                 "var p = browser.embed({}); p.echo('x');\n"
                 "browser.wait(60000); console.log('after the wait');",
                 5, {}, {"after the wait"}, {}},
        PageCase{"PageTimersKeepThePageAlive",
                 "setTimeout(function () { console.log('late'); }, 50);", 0, {"late"}, {}, {}},
        PageCase{"CallsQueuedWhileDestroyRunsAreDroppedQuietly",
                 "browser.embed({queueondestroy: '1'}); browser.destroy(); browser.wait(100);", 0, {},
                 {"a call queued by a destroyed instance ran"}, {}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// Rules of the interface that the browser enforces on the plug-in: the page passes, the program
// still fails, and says which rule was broken.
TEST(BrowserRules, ScriptingThePageFromAPluginThreadIsRefused)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    // The fake plug-in's offThreadInvoke calls into the page from another thread. The page asserts
    // that the call was refused and recorded, so the page itself passes.
    const Result r = runPage("var p = browser.embed({});\n"
                             "browser.assert(p.offThreadInvoke() === false, 'the call is refused');\n"
                             "browser.assert(browser.violations().length > 0, 'and recorded');");
    // Status 4 is kept apart from 1 (a failed page): it marks a broken interface rule even when
    // the page passed.
    EXPECT_EQ(r.code, 4) << describe(r);
    EXPECT_NE(r.err.find("NPN_Invoke called off the browser thread"), std::string::npos) << describe(r);
}

TEST(BrowserRules, QueueingForADestroyedInstanceIsReported)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    // lateasync makes the fake plug-in queue an async call after destroy. waitUntil polls until
    // the browser has recorded that as a violation.
    const Result r = runPage("browser.embed({lateasync: '1'}); browser.destroy();\n"
                             "browser.assert(browser.waitUntil(function () {\n"
                             "    return browser.violations().length > 0; }), 'late call seen');");
    EXPECT_EQ(r.code, 4) << describe(r);
    EXPECT_NE(r.err.find("NPN_PluginThreadAsyncCall called for destroyed instance 0"), std::string::npos)
        << describe(r);
    // The queued call is reported and must never run; the fake would print this line if it did.
    EXPECT_EQ(r.out.find("a call queued by a destroyed instance ran"), std::string::npos) << describe(r);
}

// The order in which a browser drives a plug-in library.
TEST(BrowserLifecycle, LoadsCreatesAttachesDestroysAndShutsDownInOrder)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    // The 30 by 20 size must come back in the fake's "window size" line.
    const Result r = runPage("browser.embed({width: 30, height: 20}); console.log('page ran');");
    ASSERT_EQ(r.code, 0) << describe(r);
    const std::vector<std::string> order = {"fake: NP_Initialize", "fake: NPP_New application/x-lumora-fake mode=1 args=2",
                                            "fake: window size 30 20", "page ran", "fake: NPP_Destroy",
                                            "fake: NP_Shutdown"};
    // Each search starts just past the previous match, so every step must come after the one
    // before it. For example, "page ran" printed before "window size 30 20" would not be found
    // past it.
    size_t at = 0;
    for (const std::string& step : order)
    {
        const size_t found = r.out.find(step, at);
        ASSERT_NE(found, std::string::npos) << "\"" << step << "\" missing or out of order\n" << describe(r);
        at = found + step.size();
    }
}

// runBrowser receives args exactly as given. An empty outHas or errHas always matches, because
// find("") returns 0, so "" means "no check".
struct CommandCase
{
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* outHas;
    const char* errHas;
};

void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrowserCommands : public ::testing::TestWithParam<CommandCase>
{
};

// No display check here, because every case ends on its command line before any window opens.
TEST_P(BrowserCommands, EndWithTheirExitCode)
{
    const CommandCase& c = GetParam();
    const Result r = runBrowser(c.args, testDirectory());
    EXPECT_EQ(r.code, c.exitCode) << describe(r);
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << describe(r);
}

// Status 3 means the library could not be used, whether missing or lacking NP_GetMIMEDescription.
// Status 2 means a bad command line or an unreadable page. The --list output gives the MIME
// entries separated by ';', then the name and description lines.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BrowserCommands,
    ::testing::Values(
        CommandCase{"ListPrintsTheIdentity", {"--plugin", kFakePlugin, "--list"}, 0,
                    "mime: application/x-lumora-fake:fake:Fake plug-in for browser tests;"
                    "application/x-lumora-fake-second::Second fake type;\n"
                    "name: Fake plug-in\ndescription: Fake plug-in for browser tests\n",
                    ""},
        CommandCase{"MissingLibrary", {"--plugin", "/nonexistent/libnothing.so", "--list"}, 3, "",
                    "cannot load /nonexistent/libnothing.so"},
        CommandCase{"LibraryThatIsNoPlugin",
                    {"--plugin", std::string(LUMORA_BINARY_DIR) + "/lib/libbim.so", "--list"}, 3, "",
                    "is not a plug-in: it lacks NP_GetMIMEDescription"},
        CommandCase{"MissingPage", {"--plugin", kFakePlugin, "/nonexistent/page.js"}, 2, "",
                    "cannot read the page /nonexistent/page.js"},
        CommandCase{"UnknownOption", {"--frobnicate"}, 2, "", "unknown option --frobnicate"},
        CommandCase{"NoPage", {}, 2, "", "usage: lumora-browser"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// A time-out that is not whole seconds ends the browser before anything loads, with one line
// naming the value and status 2.
TEST(BrowserCommandsTimeout, AValueThatIsNotWholeSecondsIsRefusedInOneLine)
{
    // The page is never run: the browser refuses the time-out before loading anything, so the page
    // only needs to be a valid path.
    const std::string page = std::string(LUMORA_SOURCE_DIR) + "/tests/pages/browser/values.js";
    // Letters, a negative number, a fraction, the empty text, a unit suffix and a value too large
    // for the count are each refused.
    for (const char* value : {"abc", "-1", "1.5", "", "10s", "99999999999"})
    {
        std::vector<std::string> args = {"--plugin", kFakePlugin, "--timeout", value, page};
        const Result r = runBrowser(args, testDirectory());
        EXPECT_EQ(r.code, 2) << value << ": " << describe(r);
        EXPECT_EQ(r.out, "") << value;
        // Exactly one newline means the refusal is one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << value << ": " << describe(r);
        // rfind(text, 0) can only match at position 0, so this checks that stderr starts with the
        // line.
        EXPECT_EQ(r.err.rfind("lumora-browser: --timeout \"" + std::string(value) + "\": give whole seconds", 0), 0u)
            << describe(r);
    }
    // --timeout as the last argument, with no value after it, is refused the same way.
    const Result missing = runBrowser({"--plugin", kFakePlugin, "--timeout"}, testDirectory());
    EXPECT_EQ(missing.code, 2) << describe(missing);
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << describe(missing);
}

TEST(BrowserCommandsTimeout, APageThatDoesNotEndIsStopped)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    // The loop never ends by itself, so only the one-second time-out can stop it.
    const Result r = runPage("for (;;) browser.wait(50);", {"--timeout", "1"});
    // Status 124 is the time-out status this browser gives, apart from the page's own codes.
    EXPECT_EQ(r.code, 124) << describe(r);
    EXPECT_NE(r.err.find("the page did not end within 1 s"), std::string::npos) << describe(r);
}
