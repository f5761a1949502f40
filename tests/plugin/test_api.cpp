// The page scripting object in-process: the test's thread is the browser thread, a recording
// globe plug-in object stands in for the globe, and the page's values arrive as the kit's
// variants. The pages under tests/pages (api_*.js, progress_*.js) drive the same object through
// the test browser with real frames; these tests check what a page cannot see.
#include "test_plugin_fakes.h"

#include "EngineFixture.h"
#include "HttpTestServer.h"

#include <FairMutex.h>
#include <Lumora.h>
#include <LumoraAPI.h>
#include <UrlDecode.h>

#include <Terravia/Terravia.h>
#include <bim/ProgressControl.h>
#include <bim/osgMainApp.h>
#include <firebreath/FactoryBase.h>
#include <hostwindow/HostWindow.h>

#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using FB::variant;

// ---------------------------------------------------------------------------------------------
// A globe plug-in object that records its calls, answered for ".Terravia" by a reader-writer
// registered ahead of any globe library.

struct GlobeCall
{
    // The overridden method's name; the node overload of loadModelToEarth2 is recorded as
    // "loadModelToEarth2 node", so a test can tell the two overloads apart by name alone.
    std::string name;
    // The call's one text argument (file, model, url or viewpoint), copied; it stays empty for
    // initPlugin and the node overload.
    std::string text;
    // Not owned and only compared by address: initPlugin puts the scene root here and the node
    // overload puts the node it was given, while every other call leaves it null.
    osg::Node* node;
    // The first vector of the two loadModelToEarth2 forms; b holds their second vector. Both are
    // zero vectors for the other calls.
    osg::Vec3d a;
    osg::Vec3d b;
};

// Overrides just the entry points the scripting object forwards to. Every call is appended to
// calls in arrival order, so a test can clear the list and then check the count, order and
// arguments of only the calls that one page method made.
class RecordingGlobe : public Terravia
{
public:
    // Keeps the viewer and root so a test can check that they are the engine's own objects, then
    // records the call with the root as its node.
    void initPlugin(osgViewer::Viewer* v, osg::Group* r) override
    {
        viewer = v;
        root = r;
        calls.push_back(GlobeCall{"initPlugin", "", r, osg::Vec3d(), osg::Vec3d()});
    }
    // Records a copy of the path; the reference parameter is never written back.
    void loadearthfile(std::string& file) override { calls.push_back(GlobeCall{"loadearthfile", file, 0, {}, {}}); }
    void loadModelToEarth(std::string model) override
    {
        calls.push_back(GlobeCall{"loadModelToEarth", model, 0, {}, {}});
    }
    // The url overload: p lands in a and r in b, where tests compare them with the numbers the
    // page passed.
    void loadModelToEarth2(std::string& url, osg::Vec3d p, osg::Vec3d r) override
    {
        calls.push_back(GlobeCall{"loadModelToEarth2", url, 0, p, r});
    }
    // The node overload, which loadProgressControlToEarth reaches; tests compare node with the
    // playback object's address.
    void loadModelToEarth2(osg::Node* node, osg::Vec3d p, osg::Vec3d r) override
    {
        calls.push_back(GlobeCall{"loadModelToEarth2 node", "", node, p, r});
    }
    void setviewpoint(std::string viewpoint) override
    {
        calls.push_back(GlobeCall{"setviewpoint", viewpoint, 0, {}, {}});
    }

    // Null until initPlugin runs; compared in tests with the engine's viewer and root group.
    osgViewer::Viewer* viewer = 0;
    osg::Group* root = 0;
    // Tests clear this after setup, so later counts hold only the calls under test.
    std::vector<GlobeCall> calls;
};

// What ".Terravia" reads as: a recording globe, an object of another class, or nothing at all.
enum class GlobeAnswer { Recording, OtherClass };

// Registered for the extension "terravia", so a registry read of a ".Terravia" name reaches this
// reader. Depending on answer, it yields either a new RecordingGlobe or a plain group that is not
// a Terravia at all.
class FakeGlobeReader : public osgDB::ReaderWriter
{
public:
    // supportsExtension makes the registry pick this reader for that extension; the second text is
    // only a description.
    FakeGlobeReader() { supportsExtension("terravia", "recording globe"); }
    const char* className() const override { return "recording globe"; }

    // The file name and options are ignored, so any name with the extension answers the same way.
    // Each Recording read makes a new globe and replaces last, which drops the reference to the
    // previous one.
    ReadResult readObject(const std::string&, const osgDB::Options*) const override
    {
        // A group reads without error but is no Terravia, so the scripting object's class check
        // finds no globe; last is left as it was.
        if (answer == GlobeAnswer::OtherClass)
            return ReadResult(new osg::Group);
        // Stored in last before returning, so the globe outlives the read result and tests can
        // keep a raw pointer to it.
        last = new RecordingGlobe;
        return ReadResult(last.get());
    }

    // Static so a test can switch it without reaching the registry's reader instance; SetUp sets
    // it back to Recording before every test.
    static GlobeAnswer answer;
    // The globe library owns its objects; so does this reader, the last one it made.
    static osg::ref_ptr<RecordingGlobe> last;
};

GlobeAnswer FakeGlobeReader::answer = GlobeAnswer::Recording;
// Starts empty, and SetUp empties it again, so globe() gives null until the scripting object has
// read a globe.
osg::ref_ptr<RecordingGlobe> FakeGlobeReader::last;

// The registry keeps its readers for the whole process, so the reader is added only on the first
// SetUp; the flag stops later tests from adding another one.
void registerFakeGlobe()
{
    static bool done = false;
    if (done)
        return;
    osgDB::Registry::instance()->addReaderWriter(new FakeGlobeReader);
    done = true;
}

// Path of a file that lumora-api-page-data writes into the build tree; for example,
// pageData("whole.osgb") gives LUMORA_BINARY_DIR + "/testdata/pages/building/whole.osgb".
std::string pageData(const std::string& name)
{
    return std::string(LUMORA_BINARY_DIR) + "/testdata/pages/building/" + name;
}

// Reads the whole file as bytes. Nothing checks the stream, so a missing file gives an empty
// string instead of an error.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Percent-encodes every byte outside letters and digits with capital escapes, as a page's
// encodeURIComponent does.
std::string percentEncoded(const std::string& text)
{
    // Example: a space (0x20) becomes %20 and "{" (0x7B) becomes %7B, while letters and digits
    // pass through unchanged. Taking each byte as unsigned char keeps isalnum's argument in range
    // and makes c >> 4 a value from 0 to 15.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text)
    {
        if (std::isalnum(c))
            out += static_cast<char>(c);
        else
        {
            out += '%';
            // High nibble first, then low nibble: 0x7B gives '7' and then 'B', using the capital
            // digits of hex.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Runs call and returns the message of any std::exception it throws, or else the marker "(no
// error)", so results compare as strings. Exceptions of other types are not caught here and end
// the test.
std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

// ---------------------------------------------------------------------------------------------
// The plug-in object with its scripting object, in the kit's order; a window only when asked.

class ApiTest : public ::testing::Test
{
protected:
    // Follows the kit's order for a new page: make the plug-in object through the factory by its
    // MIME type, give it the host, pass empty params, then mark it ready. No window is attached
    // here; tests that need one call attach themselves.
    void SetUp() override
    {
        registerFakeGlobe();
        // The reader's answer and last globe are shared statics, so both are reset here; otherwise
        // one test's globe or answer would carry over into the next test.
        FakeGlobeReader::answer = GlobeAnswer::Recording;
        FakeGlobeReader::last = 0;
        host = FakeBrowserHost::create();
        plugin = FB::ptr_cast<Lumora>(getFactoryInstance()->createPlugin("application/x-lumora"));
        // A fatal failure in SetUp keeps the test body from running on a null plugin.
        ASSERT_TRUE(plugin);
        plugin->SetHost(host);
        plugin->setParams(FB::VariantMap());
        plugin->setReady();
    }

    void TearDown() override { closePage(); }

    // Shuts down in the kit's order for closing a page: the host first, then the window detach,
    // then the plug-in's own shutdown. Resetting plugin drops the fixture's reference, so a
    // scripting object the test holds only weakly can expire. A second call returns at once
    // because plugin is already null.
    void closePage()
    {
        if (!plugin)
            return;
        host->shutdown();
        plugin->ClearWindow();
        plugin->shutdown();
        plugin.reset();
        // pluginWindow was made from window's display and handle, so it is released before window.
        pluginWindow.reset();
        window.reset();
    }

    // Asks the plug-in object for its root scripting object each time. The first request creates
    // it, and that is also when ".Terravia" is read.
    std::shared_ptr<LumoraAPI> api() { return FB::ptr_cast<LumoraAPI>(plugin->getRootJSAPI()); }

    // Goes through Invoke, the same dispatch a page uses, so argument counting and conversion run
    // exactly as they do for a page, not through the C++ methods directly.
    variant call(const std::string& method, const FB::VariantList& args = FB::VariantList())
    {
        return api()->Invoke(method, args);
    }

    // Opens an X11 window and hands it to the plug-in; false when there is no display.
    bool attach()
    {
        initX11Threads();
        // Opened on the first attach and held in a function static until the process exits, when
        // XCloseDisplay runs. If no display exists, a null pointer is stored, and unique_ptr never
        // calls its deleter on null.
        static std::unique_ptr<Display, int (*)(Display*)> keepServerUp(XOpenDisplay(0), &XCloseDisplay);
        window.reset(new HostWindow(320, 240, "lumora-api-test"));
        // With no display the window is invalid; callers then skip the test or fail their
        // assertion.
        if (!window->valid())
            return false;
        // Given the same 320 by 240 size as the host window.
        pluginWindow.reset(new FB::PluginWindow(window->display(), window->window(), 320, 240));
        plugin->SetWindow(pluginWindow.get());
        return true;
    }

    // The window detach, after an attach when there was none: the kit sends the detach event only
    // for a window it gave.
    void detach()
    {
        // The ASSERT returns only from detach itself; the calling test then goes on to
        // ClearWindow's caller steps unless it checks for a fatal failure.
        if (!pluginWindow)
            ASSERT_TRUE(attach()) << "no X display";
        plugin->ClearWindow();
    }

    // The recording globe the scripting object was given (the object is made on first use).
    RecordingGlobe* globe()
    {
        // Called only for its side effect: making the scripting object reads ".Terravia", which
        // sets FakeGlobeReader::last.
        api();
        return FakeGlobeReader::last.get();
    }

    bool waitUntil(const std::function<bool()>& condition) { return host->drainUntil(condition); }

    // A page function registered for an event; records its calls.
    std::shared_ptr<FakePageObject> listen(const std::string& event)
    {
        // The handler is bound to the fixture's host, so its calls are queued there and show up
        // only after that host drains.
        std::shared_ptr<FakePageObject> handler = std::make_shared<FakePageObject>(host);
        api()->addEventHandler(event, handler);
        return handler;
    }

    // Loads the generated whole model with its schedule and element map, the way a page passes
    // them: both JSON texts are percent-encoded. Returns the method's bool result.
    bool loadPlayback()
    {
        return call("loadProgressControl", {variant(pageData("whole.osgb")),
                                            variant(percentEncoded(fileText(pageData("schedule.json")))),
                                            variant(percentEncoded(fileText(pageData("elementmap.json"))))})
            .convert_cast<bool>();
    }

    // One host per test. Its queue holds the events bound for page handlers until the test drains
    // it on its own thread.
    std::shared_ptr<FakeBrowserHost> host;
    std::shared_ptr<Lumora> plugin;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<FB::PluginWindow> pluginWindow;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// urlDecode

TEST(UrlDecode, Table)
{
    // Expected results: only escapes written with capital hex digits are decoded, and "+" is read
    // as a space. A percent sign not followed by two such digits is dropped and the next
    // characters are kept as they are, but a percent sign that ends the text stays. For example,
    // "%2C%3a%5D" gives ",", then "3a" with its percent sign dropped, then "]".
    const struct
    {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"capital escapes", "%7B%22a%22%3A1%7D", "{\"a\":1}"},
        {"digits and capitals mixed", "%2C%3a%5D", ",3a]"},
        {"plus is a space", "a+b++", "a b  "},
        {"lower-case escapes are not decoded", "%7b%2c", "7b2c"},
        {"a percent that ends the text stays", "50%", "50%"},
        {"a percent with one character before the end", "a%4", "a4"},
        {"a non-hex character after the percent", "%G1", "G1"},
        {"a punctuation mark after the percent", "%:1", ":1"},
        {"the character after a dropped percent is taken as it is", "%+", "+"},
        {"a percent after a dropped percent is taken as it is", "%%41", "%41"},
        {"the zero byte", "%00", std::string("\0", 1)},
        {"the zero byte inside a text", "a%00b%00", std::string("a\0b\0", 4)},
        {"high bytes", "%FF%80", "\xFF\x80"},
        {"UTF-8 of a Chinese character", "%E6%96%BD%E5%B7%A5", "施工"},
        {"an escaped plus stays a plus", "%2B", "+"},
        {"empty", "", ""},
        {"plain text", "2017-03-01", "2017-03-01"},
    };
    for (const auto& c : cases)
    {
        const std::string decoded = urlDecode(c.in);
        // Size is checked on its own so that lost or added bytes get a clear message; for example,
        // "%00" must decode to one zero byte, not to an empty string.
        EXPECT_EQ(decoded.size(), c.out.size()) << c.name;
        EXPECT_EQ(decoded, c.out) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Members and argument rules

TEST_F(ApiTest, MembersAsThePageSeesThem)
{
    // Each name is spelled exactly as it is registered, selectmaniupltor included, since HasMethod
    // looks up the exact spelling.
    const char* methods[] = {"echo", "testEvent", "loadfile", "querymodelid", "addserveraddress",
                             "selectmaniupltor", "home", "clearscene", "addbackground", "addSkyBox",
                             "loadearthfile", "loadearthmodel", "loadearthmodel2", "loadProgressControlToEarth",
                             "loadProgressControl", "loadProgressControlTasks", "setviewpoint",
                             "getProgressControlState", "startProgressControl", "pauseProgressControl",
                             "stopProgressControl", "getProgressControlMode", "setProgressControlMode",
                             "getProgressControlRange", "setProgressControlRange", "getProgressControlToday",
                             "setProgressControlToday", "getProgressControlSpeed", "setProgressControlSpeed",
                             "getProgressControlLoop", "setProgressControlLoop", "setProgressControlAllAlpha",
                             "setProgressControlChildrenAlpha", "marknodehighlight"};
    for (const char* m : methods)
        EXPECT_TRUE(api()->HasMethod(m)) << m;
    EXPECT_TRUE(api()->HasProperty("testString"));
    EXPECT_TRUE(api()->HasProperty("version"));
    EXPECT_EQ(api()->getDescription(), "<JSAPI-Auto Javascript Object>");
}

TEST_F(ApiTest, ArgumentCountsAndConversions)
{
    // A playback is loaded first, because without one the setters return false before converting
    // anything, so conversion errors would never appear.
    ASSERT_TRUE(loadPlayback());
    // A page object; none of the plain types the methods take can be converted from it.
    const variant object = variant(FB::JSObjectPtr(std::make_shared<FakePageObject>(host)));

    // Each error holds a piece of text that is searched for in the exception message. For example,
    // loadearthmodel2 takes seven arguments, so eight ones give "Too many arguments, expected 7.";
    // extra arguments to methods taking none are accepted.
    const struct
    {
        const char* name;
        const char* method;
        FB::VariantList args;
        std::string error; // "" when the call succeeds
    } cases[] = {
        {"one too many for one argument", "loadfile", {variant("a"), variant("b")}, "Too many arguments, expected 1."},
        {"one too many for two arguments", "setProgressControlRange", {variant(1), variant(2), variant(3)},
         "Too many arguments, expected 2."},
        {"one too many for seven arguments", "loadearthmodel2", FB::VariantList(8, variant(1)),
         "Too many arguments, expected 7."},
        {"one too many for nine arguments", "loadProgressControlToEarth", FB::VariantList(10, variant(1)),
         "Too many arguments, expected 9."},
        {"a method without arguments ignores three", "home", {variant(1), variant("x"), object}, ""},
        {"a getter ignores extras", "getProgressControlSpeed", {object, object}, ""},
        {"an object where a bool is expected", "querymodelid", {object}, "Cannot convert"},
        {"an object where a text is expected", "selectmaniupltor", {object}, "Cannot convert"},
        {"an object where a number is expected, with a playback", "setProgressControlSpeed", {object},
         "Cannot convert"},
        {"a word where a number is expected, with a playback", "setProgressControlMode", {variant("two")},
         "Cannot convert"},
        {"an object among the six numbers, even without a globe call", "loadearthmodel2",
         {variant("m"), variant(1), variant(2), object, variant(4), variant(5), variant(6)}, "Cannot convert"},
    };
    for (const auto& c : cases)
    {
        // Speed and mode are read before each call and checked again after it. A failing call must
        // leave both unchanged, which shows that every argument is converted before any of them is
        // applied.
        const double speedBefore = api()->getProgressControlSpeed();
        const int modeBefore = api()->getProgressControlMode();
        const std::string error = errorOf([&] { call(c.method, c.args); });
        if (c.error.empty())
            EXPECT_EQ(error, "(no error)") << c.name;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(api()->getProgressControlSpeed(), speedBefore) << c.name << ": a failed call changes nothing";
        EXPECT_EQ(api()->getProgressControlMode(), modeBefore) << c.name;
    }

    // The conversions that do succeed: numbers to text, text to bool and numbers, and doubles to
    // int.
    EXPECT_EQ(call("loadfile", {variant(5)}), variant("5")) << "a number where a text is expected converts";
    EXPECT_EQ(call("querymodelid", {variant("1")}), variant(true)) << "a text where a bool is expected converts";
    EXPECT_EQ(call("setProgressControlSpeed", {variant("25")}), variant(true));
    EXPECT_EQ(api()->getProgressControlSpeed(), 25.0) << "a number written as text";
    // 2.9 becomes mode 2: the conversion to int drops the fraction instead of rounding.
    EXPECT_EQ(call("setProgressControlMode", {variant(2.9)}), variant(true));
    EXPECT_EQ(api()->getProgressControlMode(), 2) << "a number converts to int by dropping its fraction";
    // With no argument at all, loadfile still runs and returns the empty text that undefined
    // converts to.
    EXPECT_EQ(call("loadfile", {}), variant("")) << "a missing argument is undefined, converted to \"\"";
}

// Without a playback, each setter returns false before it looks at its arguments, so passing page
// objects raises no error here.
TEST_F(ApiTest, WithoutAPlaybackNothingIsConverted)
{
    const variant object = variant(FB::JSObjectPtr(std::make_shared<FakePageObject>(host)));
    const struct
    {
        const char* method;
        FB::VariantList args;
        variant result;
    } cases[] = {
        {"pauseProgressControl", {object}, variant(false)},
        {"setProgressControlMode", {object}, variant(false)},
        {"setProgressControlRange", {object, object}, variant(false)},
        {"setProgressControlToday", {object}, variant(false)},
        {"setProgressControlSpeed", {object}, variant(false)},
        {"setProgressControlLoop", {object}, variant(false)},
        {"setProgressControlAllAlpha", {object}, variant(false)},
        {"setProgressControlChildrenAlpha", {object, object}, variant(false)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.method, c.args), c.result) << c.method;

    // detach removes the engine, and the two load methods then also return false before converting
    // their arguments.
    detach();
    EXPECT_EQ(call("loadProgressControl", {object, object, object}), variant(false)) << "no engine: not converted";
    EXPECT_EQ(call("loadProgressControlTasks", {object, object}), variant(false));
}

TEST_F(ApiTest, ChildrenAlphaConvertsTheAlphaPerCode)
{
    ASSERT_TRUE(loadPlayback());
    const variant object = variant(FB::JSObjectPtr(std::make_shared<FakePageObject>(host)));
    // The alpha is converted once for each code in the list, so with no codes the object in second
    // place is never converted.
    EXPECT_EQ(call("setProgressControlChildrenAlpha", {variant(""), object}), variant(true))
        << "an empty list calls nothing, so nothing is converted";
    EXPECT_EQ(call("setProgressControlChildrenAlpha", {variant(",,"), object}), variant(true))
        << "empty items are no codes";
    // Two codes force the alpha to be converted, and the page object fails that conversion.
    EXPECT_NE(errorOf([&] { call("setProgressControlChildrenAlpha", {variant("1.1,1.2"), object}); })
                  .find("Cannot convert"),
              std::string::npos);
    // A text alpha of "0.5" converts, and the empty item between the two codes is skipped.
    EXPECT_EQ(call("setProgressControlChildrenAlpha", {variant("1.1,,1.2"), variant("0.5")}), variant(true));
}

TEST_F(ApiTest, Properties)
{
    EXPECT_EQ(api()->GetProperty("version"), variant("1.0.0.0"));
    // SetProperty on the version raises no error, and the stored value stays as it was.
    api()->SetProperty("version", variant("2.0"));
    EXPECT_EQ(api()->GetProperty("version"), variant("1.0.0.0")) << "writing the version is ignored";

    EXPECT_EQ(api()->GetProperty("testString"), variant("")) << "starts empty";
    // Whatever is written is stored as its text: 5 reads back as "5", 2.5 as "2.5", true as
    // "true", and a null as "".
    const struct
    {
        variant written;
        variant read;
    } cases[] = {
        {variant("text"), variant("text")},
        {variant(5), variant("5")},
        {variant(2.5), variant("2.5")},
        {variant(true), variant("true")},
        {variant(FB::FBNull()), variant("")},
    };
    for (const auto& c : cases)
    {
        api()->SetProperty("testString", c.written);
        EXPECT_EQ(api()->GetProperty("testString"), c.read) << c.written.typeName();
    }
    const variant object = variant(FB::JSObjectPtr(std::make_shared<FakePageObject>(host)));
    api()->SetProperty("testString", variant("kept"));
    // bad_variant_cast leaves SetProperty, and the earlier "kept" value stays stored.
    EXPECT_THROW(api()->SetProperty("testString", object), FB::bad_variant_cast);
    EXPECT_EQ(api()->GetProperty("testString"), variant("kept")) << "a value that does not convert changes nothing";
}

// ---------------------------------------------------------------------------------------------
// Events

TEST_F(ApiTest, EchoCounterIsSharedByEveryObjectOfTheProcess)
{
    // Two plug-in objects, each with its own host, draw numbers from one counter: three echoes
    // spread across them get n, n+1 and n+2 in call order.
    std::shared_ptr<FakePageObject> first = listen("onecho");

    std::shared_ptr<FakeBrowserHost> otherHost = FakeBrowserHost::create();
    std::shared_ptr<Lumora> other = FB::ptr_cast<Lumora>(getFactoryInstance()->createPlugin("application/x-lumora"));
    other->SetHost(otherHost);
    std::shared_ptr<LumoraAPI> otherApi = FB::ptr_cast<LumoraAPI>(other->getRootJSAPI());
    std::shared_ptr<FakePageObject> second = std::make_shared<FakePageObject>(otherHost);
    otherApi->addEventHandler("onecho", second);

    EXPECT_EQ(call("echo", {variant("a")}), variant("a"));
    EXPECT_EQ(otherApi->Invoke("echo", {variant("b")}), variant("b"));
    EXPECT_EQ(call("echo", {variant(7)}), variant(7)) << "the message comes back unchanged";
    EXPECT_TRUE(first->calls.empty()) << "events wait for the browser thread";

    // Each host delivers only its own queue, so the second object's event reaches its handler only
    // when otherHost drains.
    host->drain();
    otherHost->drain();
    ASSERT_EQ(first->calls.size(), 2u);
    ASSERT_EQ(second->calls.size(), 1u);
    // Earlier echoes in the same process have already moved the counter, so n is read from the
    // first event and the later events are checked relative to it.
    const int n = first->calls[0].args[1].convert_cast<int>();
    EXPECT_EQ(first->calls[0].args, (FB::VariantList{variant("a"), variant(n)}));
    EXPECT_EQ(second->calls[0].args, (FB::VariantList{variant("b"), variant(n + 1)}));
    EXPECT_EQ(first->calls[1].args, (FB::VariantList{variant(7), variant(n + 2)}));

    // The fixture does not know this second object, so the test closes it in the same order
    // closePage uses.
    otherHost->shutdown();
    other->ClearWindow();
    other->shutdown();
}

TEST_F(ApiTest, TestEventFiresTheValueTrueAndOne)
{
    std::shared_ptr<FakePageObject> fired = listen("onfired");
    // testEvent returns an empty variant; its event waits in the queue until the host drains.
    EXPECT_EQ(call("testEvent", {variant("v")}), variant());
    EXPECT_TRUE(fired->calls.empty());
    host->drain();
    ASSERT_EQ(fired->calls.size(), 1u);
    EXPECT_EQ(fired->calls[0].args, (FB::VariantList{variant("v"), variant(true), variant(1)}));
    // The handler runs on the thread that drained the queue, which here is the test thread.
    EXPECT_EQ(fired->calls[0].thread, std::this_thread::get_id());
}

TEST_F(ApiTest, DateEventsFromTheRenderThreadAreQueuedForTheBrowserThread)
{
    // Needs a real window because the playback only steps its date when the render thread draws
    // frames.
    if (!attach())
        GTEST_SKIP() << "no X display";
    std::shared_ptr<FakePageObject> dates = listen("ondateChanged");
    ASSERT_TRUE(loadPlayback());
    // Ten days a second: the schedule's 80 days take several steps even when a busy machine
    // draws only a frame a second.
    EXPECT_EQ(call("setProgressControlSpeed", {variant(10)}), variant(true));
    EXPECT_EQ(call("startProgressControl"), variant(true));

    // The test thread drains nothing until the render thread has stepped the date: the events of
    // those steps wait in the queue.
    const std::string first = api()->getProgressControlToday();
    bool stepped = false;
    // Polls every 5 ms, up to 6000 times (about 30 seconds), until the date moves; the test thread
    // drains nothing meanwhile.
    for (int i = 0; i < 6000 && !stepped; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stepped = api()->getProgressControlToday() != first;
    }
    ASSERT_TRUE(stepped) << "the playback never stepped";
    EXPECT_TRUE(dates->calls.empty()) << "nothing reaches the page off its thread";

    // At least three events give the ordering check something to compare.
    ASSERT_TRUE(waitUntil([&] { return dates->calls.size() >= 3; }));
    std::string previous;
    for (const FakePageObject::Call& c : dates->takeCalls())
    {
        EXPECT_EQ(c.thread, std::this_thread::get_id());
        ASSERT_EQ(c.args.size(), 3u);
        const std::string today = c.args[0].convert_cast<std::string>();
        // Dates are compared as strings, which orders texts such as 2017-04-01 the same way as the
        // calendar; previous starts empty, below any date.
        EXPECT_GT(today, previous) << "dates increase while playing";
        previous = today;
    }
}

TEST_F(ApiTest, DateCallbackDoesNotReachAScriptingObjectThatIsGone)
{
    ASSERT_TRUE(loadPlayback());
    // The ref_ptr keeps the playback alive after the page closes, so its callback can still be
    // reached.
    osg::ref_ptr<ProgressControl> control = plugin->getMainApp()->getProgressControl();
    ASSERT_TRUE(control.valid());
    ASSERT_TRUE(control->todayCallback);
    // A copy of the callback, kept so it can be called after the scripting object is released.
    std::function<void(const std::string&, const std::string&, const std::string&)> kept = control->todayCallback;

    std::weak_ptr<LumoraAPI> weakApi = api();
    closePage();
    // Shows that the fixture and plug-in object held the only strong references.
    ASSERT_TRUE(weakApi.expired()) << "the plug-in object released its scripting object";
    kept("2017-04-01", "1.1", "1.2"); // must not touch the released object
    SUCCEED();
}

TEST_F(ApiTest, TheCallbackOfAReplacedPlaybackIsReplacedToo)
{
    std::shared_ptr<FakePageObject> dates = listen("ondateChanged");
    ASSERT_TRUE(loadPlayback());
    // The second load replaces the playback, and its date callback replaces the first one's, so
    // one date change must give one event, not two.
    ASSERT_TRUE(loadPlayback());
    EXPECT_EQ(call("setProgressControlToday", {variant("2017-04-01")}), variant(true));
    EXPECT_TRUE(dates->calls.empty()) << "the event is queued, not delivered inside the call";
    host->drain();
    ASSERT_EQ(dates->calls.size(), 1u) << "one event per evaluation, from the current playback only";
    EXPECT_EQ(dates->calls[0].args[0], variant("2017-04-01"));
}

// ---------------------------------------------------------------------------------------------
// The globe plug-in

TEST_F(ApiTest, GlobeCallsReachTheGlobeWithTheirArguments)
{
    // getGlobe makes the scripting object, which reads the globe and calls initPlugin on it before
    // anything else.
    ASSERT_TRUE(api()->getGlobe());
    RecordingGlobe* globe = this->globe();
    ASSERT_TRUE(globe);
    ASSERT_EQ(globe->calls.size(), 1u);
    EXPECT_EQ(globe->calls[0].name, "initPlugin") << "once, before any other call";
    // The globe is given the engine's own viewer and scene root, not copies of them.
    EXPECT_EQ(globe->viewer, &plugin->getMainApp()->viewer);
    EXPECT_EQ(globe->root, plugin->getMainApp()->root.get());
    globe->calls.clear();

    call("loadearthfile", {variant("/maps/world.earth")});
    call("loadearthmodel", {variant(12)});
    // Seven arguments: the model, three position numbers and three rotation numbers. The text "2"
    // converts to a number, and true in last place becomes 1, so b is (-4, 5, 1).
    call("loadearthmodel2", {variant("m.osgb"), variant(1), variant("2"), variant(3.5), variant(-4), variant(5),
                             variant(true)});
    call("setviewpoint", {variant("116.3,39.9,500")});
    // Nine arguments: the model, schedule and element map passed the way loadPlayback passes them,
    // then position 10, 20, 30 and rotation 0, 0 and "45", where the text converts to 45.
    const variant loaded = call("loadProgressControlToEarth",
                                {variant(pageData("whole.osgb")),
                                 variant(percentEncoded(fileText(pageData("schedule.json")))),
                                 variant(percentEncoded(fileText(pageData("elementmap.json")))), variant(10),
                                 variant(20), variant(30), variant(0), variant(0), variant("45")});
    EXPECT_EQ(loaded, variant(true));

    ASSERT_EQ(globe->calls.size(), 5u);
    EXPECT_EQ(globe->calls[0].name, "loadearthfile");
    EXPECT_EQ(globe->calls[0].text, "/maps/world.earth");
    EXPECT_EQ(globe->calls[1].name, "loadModelToEarth");
    EXPECT_EQ(globe->calls[1].text, "12") << "a number converts to text";
    EXPECT_EQ(globe->calls[2].name, "loadModelToEarth2");
    EXPECT_EQ(globe->calls[2].text, "m.osgb");
    EXPECT_EQ(globe->calls[2].a, osg::Vec3d(1, 2, 3.5));
    EXPECT_EQ(globe->calls[2].b, osg::Vec3d(-4, 5, 1));
    EXPECT_EQ(globe->calls[3].name, "setviewpoint");
    EXPECT_EQ(globe->calls[3].text, "116.3,39.9,500");
    EXPECT_EQ(globe->calls[4].name, "loadModelToEarth2 node");
    EXPECT_EQ(globe->calls[4].node, plugin->getMainApp()->getProgressControl()) << "the playback itself";
    EXPECT_EQ(globe->calls[4].a, osg::Vec3d(10, 20, 30));
    EXPECT_EQ(globe->calls[4].b, osg::Vec3d(0, 0, 45));

    // The playback handed to the globe reports its dates to the page.
    std::shared_ptr<FakePageObject> dates = listen("ondateChanged");
    call("setProgressControlToday", {variant("2017-04-02")});
    host->drain();
    ASSERT_EQ(dates->calls.size(), 1u);
    EXPECT_EQ(dates->calls[0].args[0], variant("2017-04-02"));
}

TEST_F(ApiTest, AFailedLoadHandsTheEarlierPlaybackToTheGlobe)
{
    RecordingGlobe* recorder = globe();
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(loadPlayback());
    ProgressControl* earlier = plugin->getMainApp()->getProgressControl();
    recorder->calls.clear();

    // The model file does not exist. The call returns false, yet the globe still gets one node
    // call, with the playback loaded earlier and the new position 1, 2, 3.
    EXPECT_EQ(call("loadProgressControlToEarth", {variant(pageData("missing.osgb")), variant("[]"), variant("{}"),
                                                  variant(1), variant(2), variant(3), variant(4), variant(5),
                                                  variant(6)}),
              variant(false));
    EXPECT_EQ(plugin->getMainApp()->getProgressControl(), earlier) << "an unreadable model keeps the playback";
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0].node, earlier);
    EXPECT_EQ(recorder->calls[0].a, osg::Vec3d(1, 2, 3));
}

TEST_F(ApiTest, TheGlobeIsForgottenWhenTheWindowDetaches)
{
    RecordingGlobe* globe = this->globe();
    ASSERT_TRUE(globe);
    globe->calls.clear();
    // detach drops the globe. After that, each globe method is ignored and the load returns false.
    detach();
    EXPECT_FALSE(api()->getGlobe());

    call("loadearthfile", {variant("a.earth")});
    call("loadearthmodel", {variant("m")});
    call("loadearthmodel2", {variant("m"), variant(1), variant(2), variant(3), variant(4), variant(5), variant(6)});
    call("setviewpoint", {variant("v")});
    EXPECT_EQ(call("loadProgressControlToEarth", FB::VariantList(9, variant("x"))), variant(false));
    // The pointer is still valid after the detach because FakeGlobeReader::last keeps that globe
    // alive.
    EXPECT_TRUE(globe->calls.empty()) << "the viewer and scene the globe was given are gone";
}

TEST_F(ApiTest, AnObjectOfAnotherClassIsNoGlobe)
{
    // The scripting object is made on first use: from here on ".Terravia" reads as a group.
    FakeGlobeReader::answer = GlobeAnswer::OtherClass;
    // There is no globe because the read result is a group, and last stays empty because no
    // RecordingGlobe was made.
    EXPECT_FALSE(api()->getGlobe());
    EXPECT_FALSE(FakeGlobeReader::last.valid());

    call("loadearthfile", {variant("a.earth")});
    call("setviewpoint", {variant("v")});
    EXPECT_EQ(call("loadProgressControlToEarth",
                   {variant(pageData("whole.osgb")), variant(percentEncoded(fileText(pageData("schedule.json")))),
                    variant(percentEncoded(fileText(pageData("elementmap.json")))), variant(0), variant(0),
                    variant(0), variant(0), variant(0), variant(0)}),
              variant(false));
    EXPECT_FALSE(plugin->getMainApp()->getProgressControl()) << "nothing loaded without a globe";
    // Only the globe load depends on the globe; loadProgressControl works the same without one.
    EXPECT_TRUE(loadPlayback()) << "the playback without the globe still loads";
}

// ---------------------------------------------------------------------------------------------
// Engine effects a page cannot see

TEST_F(ApiTest, MarkNodeHighlightReadsTheListAgainEachTime)
{
    // A local HTTP server serves the name list, and its request count shows that every call
    // fetches the list again.
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.serve("/names.json", "[\"wall[1001]\"]", "application/json");
    const std::string address = server.address() + "/names.json";

    const osgDB::Options* options = osgDB::Registry::instance()->getOptions();
    // The registry may have no options before the first call; before then holds the
    // "HighLightVistor" entry, or null.
    const void* before = options ? options->getPluginData("HighLightVistor") : 0;
    EXPECT_EQ(call("marknodehighlight", {variant(address)}), variant());
    EXPECT_EQ(server.requests("/names.json"), 1);
    options = osgDB::Registry::instance()->getOptions();
    ASSERT_TRUE(options);
    const void* first = options->getPluginData("HighLightVistor");
    EXPECT_TRUE(first && first != before) << "a new visitor is published";

    call("marknodehighlight", {variant(address)});
    EXPECT_EQ(server.requests("/names.json"), 2) << "the list is read again";
    // The registry's options are replaced by a copy carrying the new entry, never edited in place.
    options = osgDB::Registry::instance()->getOptions();
    ASSERT_TRUE(options);
    EXPECT_NE(options->getPluginData("HighLightVistor"), first);

    // With the engine gone, the method fetches nothing, so the count stays at 2.
    detach();
    call("marknodehighlight", {variant(address)});
    EXPECT_EQ(server.requests("/names.json"), 2) << "no engine, nothing read";
}

TEST_F(ApiTest, ServerAddressGoesToTheConsoleAsData)
{
    // The address contains quotes and script text. It must reach the console as one literal line,
    // and the host must evaluate no script.
    const std::string address = "http://127.0.0.1:9/'); window.hacked = 1; ('";
    EXPECT_EQ(call("addserveraddress", {variant(address)}), variant());
    host->drain();
    const std::vector<std::string> lines = host->takeConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    // The line is the fixed prefix followed by the address, unchanged.
    EXPECT_EQ(lines[0], "添加服务器地址: " + address);
    EXPECT_TRUE(host->evaluated.empty()) << "nothing is evaluated as script";
}

TEST_F(ApiTest, ThePluginIsInvalidOnceThePlugInObjectIsGone)
{
    std::shared_ptr<LumoraAPI> kept = api();
    closePage();
    // getPlugin throws once the plug-in object is released; the whole message is compared.
    EXPECT_EQ(errorOf([&] { kept->getPlugin(); }), "The plugin is invalid");
    EXPECT_FALSE(kept->getMainApp());
    EXPECT_EQ(kept->Invoke("echo", {variant("still")}), variant("still")) << "echo needs no plug-in object";
    EXPECT_EQ(kept->Invoke("addserveraddress", {variant("x")}), variant()) << "no engine: nothing, no error";
    // With no engine the range getter gives ",", an empty start and an empty end joined by the
    // comma.
    EXPECT_EQ(kept->Invoke("getProgressControlRange", {}), variant(","));
}

TEST_F(ApiTest, AScriptingObjectMadeAfterTheDetachHasNoEngineAndNoGlobe)
{
    detach();
    // The kit made no scripting object before: the first one comes now.
    EXPECT_FALSE(api()->getMainApp());
    EXPECT_FALSE(api()->getGlobe());
    // loadfile returns its argument even when there is no engine.
    EXPECT_EQ(call("loadfile", {variant("m.osgb")}), variant("m.osgb"));
    // Today is the empty text when there is no playback to read it from.
    EXPECT_EQ(call("getProgressControlToday"), variant(""));
}
