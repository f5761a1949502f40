// The plug-in object on a real X11 window: attach, render thread, log forwarding, pick hand-over,
// the frame lock, detach and teardown in the kit's order. The test's thread is the browser thread.
#include "test_plugin_fakes.h"

#include "EngineFixture.h"

#include <FairMutex.h>
#include <LibraryCheck.h>
#include <Lumora.h>
#include <LumoraAPI.h>
#include <PostIDCallback.h>
#include <RenderingThread.h>

#include <bim/osgMainApp.h>
#include <firebreath/FactoryBase.h>
#include <firebreath/PluginEvents.h>
#include <hostwindow/FrameCapture.h>
#include <hostwindow/HostWindow.h>
#include <npapi/npapi.h>

#include <osg/Geode>
#include <osg/NodeCallback>
#include <osg/ShapeDrawable>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using FB::variant;

// Matches whole lines exactly, so callers include the trailing newline of a console line.
bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Brackets each line, so line boundaries and embedded newlines stay visible in a failure message.
std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += "[" + l + "]";
    return all;
}

// Each test gets a new fake browser host and a new plug-in object made by the factory;
// pluginWindow and window are filled only by attach, so tests without a display still run their
// windowless parts.
class PluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = FakeBrowserHost::create();
        // ptr_cast gives null when the factory's object is not a Lumora, which the ASSERT_TRUE
        // below catches.
        plugin = FB::ptr_cast<Lumora>(getFactoryInstance()->createPlugin("application/x-lumora"));
        ASSERT_TRUE(plugin);
        plugin->SetHost(host);
        plugin->setParams(FB::VariantMap());
        plugin->setReady();
    }

    void TearDown() override
    {
        // The plug-in detaches before the X window is destroyed, so the window still exists while
        // the plug-in lets go of it.
        closePage();
        window.reset();
    }

    // The kit's teardown: host first, then the window, then shutdown, then the object.
    void closePage()
    {
        // closePage can run twice, once from a test and again from TearDown; the reset plugin
        // makes the second call return at once.
        if (!plugin)
            return;
        // The host shuts down before detach, so the lines written during detach, shutdown and
        // destruction never reach the page, as NothingReachesThePageAfterTheHostShutsDown checks.
        host->shutdown();
        plugin->ClearWindow();
        plugin->shutdown();
        plugin.reset();
        pluginWindow.reset();
    }

    // Opens an X11 window of the given size and hands it to the plug-in reporting the given size.
    // False when there is no display.
    bool attach(unsigned int width, unsigned int height, unsigned int reportedWidth, unsigned int reportedHeight)
    {
        // Runs before any display connection below is opened.
        initX11Threads();
        // The X server resets itself whenever its last client leaves, and refuses connections
        // meanwhile: one connection stays open for the whole test program.
        static std::unique_ptr<Display, int (*)(Display*)> keepServerUp(XOpenDisplay(0), &XCloseDisplay);
        // valid() is false when no display can be opened, which makes every caller skip its test.
        window.reset(new HostWindow(width, height, "lumora-plugin-test"));
        if (!window->valid())
            return false;
        // The size handed to the plug-in may differ from the real window; passing 0 0 checks what
        // the plug-in does with a window reported as empty.
        pluginWindow.reset(new FB::PluginWindow(window->display(), window->window(), reportedWidth, reportedHeight));
        plugin->SetWindow(pluginWindow.get());
        return true;
    }

    bool attach(unsigned int width, unsigned int height) { return attach(width, height, width, height); }

    // The test's thread plays the browser thread, so waits go through the fake host's drainUntil
    // and not a plain sleep; callers assert on its result.
    bool waitUntil(const std::function<bool()>& condition) { return host->drainUntil(condition); }

    unsigned int framesDrawn() { return plugin->getRenderingThread()->framesDrawn(); }

    bool waitFrames(unsigned int n)
    {
        // The target is fixed before waiting: with 5 frames drawn and n = 2, the wait ends once 7
        // have been drawn.
        const unsigned int target = framesDrawn() + n;
        return waitUntil([&] { return framesDrawn() >= target; });
    }

    osg::ref_ptr<FrameCapture> captureFrames()
    {
        // The capture is attached to the camera while holding the frame lock, so the render thread
        // is never mid-frame while the camera changes.
        std::lock_guard<FairMutex> lock(*plugin->getFrameMutex());
        return attachFrameCapture(plugin->getMainApp()->viewer.getCamera());
    }

    std::shared_ptr<LumoraAPI> api() { return FB::ptr_cast<LumoraAPI>(plugin->getRootJSAPI()); }

    bool release(FB::MouseButtonEvent::MouseButton button)
    {
        FB::MouseUpEvent up(button, 10, 10);
        // A mouse-up at (10, 10); before a window is attached, spareWindow, with no display and
        // zero size, serves as the event source.
        return plugin->HandleEvent(&up, pluginWindow ? pluginWindow.get() : &spareWindow);
    }

    std::shared_ptr<FakeBrowserHost> host;
    std::shared_ptr<Lumora> plugin;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<FB::PluginWindow> pluginWindow;
    FB::PluginWindow spareWindow{0, 0, 0, 0};
};

// ---------------------------------------------------------------------------------------------
// Identity and construction

TEST(PluginIdentity, WhatTheBrowserReads)
{
    EXPECT_STREQ(NP_GetMIMEDescription(), "application/x-lumora::Lumora viewer;");
    const char* name = 0;
    const char* description = 0;
    ASSERT_EQ(NP_GetValue(0, NPPVpluginNameString, &name), NPERR_NO_ERROR);
    ASSERT_EQ(NP_GetValue(0, NPPVpluginDescriptionString, &description), NPERR_NO_ERROR);
    EXPECT_STREQ(name, "Lumora");
    EXPECT_STREQ(description, "Lumora viewer");
    EXPECT_EQ(getFactoryInstance()->getPluginDescription("application/x-other"), "Unknown Description");
    EXPECT_EQ(getFactoryInstance(), getFactoryInstance()) << "one factory per process";
}

TEST(PluginIdentity, LibraryCheckWritesDone)
{
    testing::internal::CaptureStdout();
    nplumora::test();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "done\n");
}

TEST(PluginIdentity, EveryMimeTypeGetsALumora)
{
    for (const char* type : {"application/x-lumora", "text/plain", ""})
    {
        FB::PluginCorePtr made = getFactoryInstance()->createPlugin(type);
        ASSERT_TRUE(FB::ptr_cast<Lumora>(made)) << "type \"" << type << "\"";
        EXPECT_FALSE(made->isWindowless());
    }
}

TEST_F(PluginTest, ConstructionBuildsTheEngineAndFindsTheLibraryDirectory)
{
    ASSERT_TRUE(plugin->getMainApp());
    EXPECT_FALSE(plugin->getRenderingThread()) << "no thread before a window";
    const std::string expected = std::filesystem::canonical(std::string(LUMORA_BINARY_DIR) + "/lib").string() + "/";
    EXPECT_EQ(plugin->getPluginDirectory(), expected);
    EXPECT_EQ(api()->getMainApp(), plugin->getMainApp()) << "the scripting object works on the same engine";
}

// ---------------------------------------------------------------------------------------------
// Pick hand-over: the pending script and the left-button release

TEST_F(PluginTest, PendingScriptIsEvaluatedOnTheNextLeftRelease)
{
    // A pick handler built directly on the plug-in, so queryAttribute stands in for a pick in the
    // view without a window.
    osg::ref_ptr<PostIDCallback> pick = new PostIDCallback(plugin.get());
    typedef FB::MouseButtonEvent B;
    struct Step
    {
        char kind; // 'p' pick, 'r' release
        int value; // id, or button
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> evaluated;
    } cases[] = {
        {"left release without a pick", {{'r', B::MouseButton_Left}}, {}},
        {"pick then left release", {{'p', 123}, {'r', B::MouseButton_Left}}, {"getAttr('123')"}},
        {"right release keeps the script", {{'p', 123}, {'r', B::MouseButton_Right}}, {}},
        {"right then left release", {{'p', 123}, {'r', B::MouseButton_Right}, {'r', B::MouseButton_Left}}, {"getAttr('123')"}},
        {"middle release keeps the script", {{'p', 8}, {'r', B::MouseButton_Middle}, {'r', B::MouseButton_Left}}, {"getAttr('8')"}},
        {"two picks before one release", {{'p', 1}, {'p', 2}, {'r', B::MouseButton_Left}}, {"getAttr('2')"}},
        {"one pick and two releases", {{'p', 7}, {'r', B::MouseButton_Left}, {'r', B::MouseButton_Left}}, {"getAttr('7')"}},
        {"negative id", {{'p', -5}, {'r', B::MouseButton_Left}}, {"getAttr('-5')"}},
        {"pick after its release waits for the next", {{'r', B::MouseButton_Left}, {'p', 4}, {'r', B::MouseButton_Left}}, {"getAttr('4')"}},
    };
    // Each case starts from nothing pending: a left release takes any script the previous case
    // left, and the evaluated list is cleared on both sides of it. The table shows the rules: only
    // a left release evaluates the pending script and empties it, other buttons leave it in place,
    // and a later pick replaces an earlier one.
    for (const auto& c : cases)
    {
        host->evaluated.clear();
        release(B::MouseButton_Left); // start with nothing pending
        host->evaluated.clear();
        for (const Step& s : c.steps)
        {
            if (s.kind == 'p')
                EXPECT_TRUE(pick->queryAttribute(s.value)) << c.name;
            else
                EXPECT_FALSE(release(static_cast<B::MouseButton>(s.value))) << c.name << ": events count as not handled";
        }
        EXPECT_EQ(host->evaluated, c.evaluated) << c.name;
    }
}

TEST_F(PluginTest, OtherEventsAreNotHandled)
{
    // Presses, moves, resizes and a source that is not a plug-in window all return false.
    FB::MouseDownEvent down(FB::MouseButtonEvent::MouseButton_Left, 1, 1);
    FB::MouseMoveEvent move(1, 1);
    FB::ResizedEvent resized;
    EXPECT_FALSE(plugin->HandleEvent(&down, &spareWindow));
    EXPECT_FALSE(plugin->HandleEvent(&move, &spareWindow));
    EXPECT_FALSE(plugin->HandleEvent(&resized, &spareWindow));
    FB::PluginEventSource notAWindow;
    EXPECT_FALSE(plugin->HandleEvent(&down, &notAWindow));
}

// ---------------------------------------------------------------------------------------------
// Attach and the render thread

TEST_F(PluginTest, WindowOfSizeZeroGetsTheDefaultSizeAndTheRawSizeIsLogged)
{
    // The real window is 1080 by 770 but the plug-in is told 0 by 0; the log line carries the raw
    // reported size while the viewport checked below follows the real window.
    if (!attach(1080, 770, 0, 0))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    ASSERT_TRUE(plugin->getRenderingThread());
    std::vector<std::string> lines;
    // takeConsoleLines empties the host's buffer, so lines from earlier polls are kept here or
    // they would be lost.
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& l : host->takeConsoleLines())
            lines.push_back(l);
        return contains(lines, "window size 0 0\n");
    })) << "console: " << joined(lines);

    osg::ref_ptr<FrameCapture> capture = captureFrames();
    ASSERT_TRUE(waitUntil([&] { return capture->framesCaptured() >= 2; }));
    // A pixel near the corner must be within 3 of the clear colour in every channel.
    EXPECT_TRUE(colourNear(capture->pixel(5, 5), kClearColour, 3)) << colourText(capture->pixel(5, 5));
    // The viewport is read under the frame lock so the render thread cannot change it meanwhile.
    std::lock_guard<FairMutex> lock(*plugin->getFrameMutex());
    const osg::Viewport* viewport = plugin->getMainApp()->viewer.getCamera()->getViewport();
    EXPECT_EQ(viewport->width(), 1080);
    EXPECT_EQ(viewport->height(), 770);
}

TEST_F(PluginTest, LogForwardingKeepsNoticesAndDropsWarnings)
{
    if (!attach(320, 240))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    std::vector<std::string> lines;
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& l : host->takeConsoleLines())
            lines.push_back(l);
        return contains(lines, "window size 320 240\n");
    })) << joined(lines);

    // Notices are forwarded to the console, while warnings and even OSG_ALWAYS messages are not.
    OSG_WARN << "a warning for the console" << std::endl;
    OSG_NOTICE << "a notice for the console" << std::endl;
    OSG_ALWAYS << "always for the console" << std::endl;
    lines.clear();
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& l : host->takeConsoleLines())
            lines.push_back(l);
        return contains(lines, "a notice for the console\n");
    })) << joined(lines);
    // The warning was logged before the notice, so waiting for the notice also gives a forwarded
    // warning time to show up.
    EXPECT_FALSE(contains(lines, "a warning for the console\n"));
    EXPECT_FALSE(contains(lines, "always for the console\n"));
}

TEST_F(PluginTest, PickInTheViewReachesThePageOnTheLeftRelease)
{
    if (!attach(320, 240))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    {
        // The scene changes under the frame lock so the render thread never traverses a graph that
        // is half built.
        std::lock_guard<FairMutex> lock(*plugin->getFrameMutex());
        osgMainApp* engine = plugin->getMainApp();
        // An 8-unit box at the origin named wall[123], seen from 60 units along negative y with z
        // up, so the centre of the 320 by 240 window, (160, 120), falls on the box.
        osg::ref_ptr<osg::ShapeDrawable> box = new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 8.0f));
        osg::ref_ptr<osg::Geode> wall = new osg::Geode;
        wall->setName("wall[123]");
        wall->addDrawable(box.get());
        engine->root->addChild(wall.get());
        engine->setHomePostion(osg::Vec3d(0, -60, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1));
        engine->home();
    }
    // The scripting call returns its argument unchanged.
    EXPECT_EQ(api()->Invoke("querymodelid", {variant(true)}), variant(true));
    ASSERT_TRUE(waitFrames(2));

    // Pressing button 1 on the box puts the script built from the number in the element's name
    // into the pending script; nothing is evaluated until a release.
    window->sendButton(1, true, 160, 120);
    ASSERT_TRUE(waitUntil([&] { return !plugin->getPendingScript().empty(); })) << "the press never picked";
    EXPECT_EQ(plugin->getPendingScript(), "getAttr('123')");
    EXPECT_TRUE(host->evaluated.empty()) << "nothing is evaluated on the press";

    release(FB::MouseButtonEvent::MouseButton_Right);
    EXPECT_TRUE(host->evaluated.empty());
    // Two left releases evaluate the script once: the first one empties it.
    release(FB::MouseButtonEvent::MouseButton_Left);
    release(FB::MouseButtonEvent::MouseButton_Left);
    EXPECT_EQ(host->evaluated, std::vector<std::string>{"getAttr('123')"});
    window->sendButton(1, false, 160, 120);
}

TEST_F(PluginTest, ScriptCallsAreServedBetweenFrames)
{
    if (!attach(320, 240))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    ASSERT_TRUE(waitFrames(3));
    std::shared_ptr<LumoraAPI> scripting = api();
    std::vector<unsigned int> waited;
    // Counts the frames drawn while each of 40 home calls is served; the median, element 20 of the
    // sorted list, tolerates a few slow calls.
    for (int i = 0; i < 40; ++i)
    {
        const unsigned int before = framesDrawn();
        scripting->Invoke("home", {});
        waited.push_back(framesDrawn() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<unsigned int> sorted = waited;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LE(sorted[sorted.size() / 2], 2u) << "a script call waits for the frame in progress, not for many frames";
    EXPECT_TRUE(waitFrames(3)) << "the frame loop goes on after the calls";
}

TEST_F(PluginTest, EscapeDoesNotEndTheLoopButAQuitEventFreezesIt)
{
    if (!attach(320, 240))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    ASSERT_TRUE(waitFrames(2));
    // osgViewer ends its loop on Escape by default; the frames counted after the key show that
    // this default is off here.
    window->sendKey(XK_Escape, true);
    window->sendKey(XK_Escape, false);
    ASSERT_TRUE(waitFrames(20)) << "frames go on after Escape";
    {
        std::lock_guard<FairMutex> lock(*plugin->getFrameMutex());
        EXPECT_FALSE(plugin->getMainApp()->viewer.done());
        // A quit event is put on the viewer's queue under the frame lock.
        plugin->getMainApp()->viewer.getEventQueue()->quitApplication();
    }
    // The thread pointer is kept because ClearWindow below removes it from the plug-in.
    RenderingThread* thread = plugin->getRenderingThread();
    ASSERT_TRUE(waitUntil([&] { return !thread->isRunning(); })) << "a quit event ends the loop";
    const unsigned int frozen = framesDrawn();
    // No new frame in 50 ms shows the loop stays stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(framesDrawn(), frozen) << "nothing restarts the loop";
    // Even with the loop already stopped, ClearWindow still releases the engine.
    plugin->ClearWindow();
    EXPECT_FALSE(plugin->getMainApp());
}

// Throws on every update traversal of the node it is attached to.
struct ThrowingUpdate : osg::NodeCallback
{
    void operator()(osg::Node*, osg::NodeVisitor*) override { throw std::runtime_error("broken element"); }
};

TEST_F(PluginTest, AFrameThatThrowsFreezesTheViewInsteadOfEndingTheProcess)
{
    if (!attach(320, 240))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    ASSERT_TRUE(waitFrames(2));
    {
        std::lock_guard<FairMutex> lock(*plugin->getFrameMutex());
        osg::ref_ptr<osg::Group> broken = new osg::Group;
        broken->setUpdateCallback(new ThrowingUpdate);
        plugin->getMainApp()->root->addChild(broken.get());
    }
    RenderingThread* thread = plugin->getRenderingThread();
    // The loop stops on the exception while the test process goes on running, which is what the
    // test checks.
    ASSERT_TRUE(waitUntil([&] { return !thread->isRunning(); }));
    plugin->ClearWindow();
    EXPECT_FALSE(plugin->getRenderingThread());
    EXPECT_FALSE(plugin->getMainApp());
}

// ---------------------------------------------------------------------------------------------
// Detach and teardown

TEST_F(PluginTest, DetachEndsTheThreadAndReleasesTheEngineForGood)
{
    // The scripting object is taken before attach and kept past detach to check what later script
    // calls find.
    std::shared_ptr<LumoraAPI> scripting = api();
    if (!attach(320, 240))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    ASSERT_TRUE(waitFrames(3));
    // The log handler the plug-in installed while attached, compared with the one in place after
    // detach.
    osg::NotifyHandler* forwarding = osg::getNotifyHandler();

    plugin->ClearWindow();
    EXPECT_FALSE(plugin->getRenderingThread());
    EXPECT_FALSE(plugin->getMainApp());
    EXPECT_FALSE(scripting->getMainApp()) << "later script calls find no engine";
    EXPECT_NE(osg::getNotifyHandler(), forwarding);
    EXPECT_TRUE(dynamic_cast<osg::StandardNotifyHandler*>(osg::getNotifyHandler()))
        << "OpenSceneGraph's own log handler is back";
    // Draining runs the host's queued calls, so the detach line reaches the console before it is
    // read.
    host->drain();
    EXPECT_TRUE(contains(host->takeConsoleLines(), "onWindowDetached"));

    // After detach, script calls still answer without an engine, here by returning their argument.
    EXPECT_EQ(scripting->Invoke("loadfile", {variant("model.osgb")}), variant("model.osgb"));
    EXPECT_EQ(scripting->Invoke("querymodelid", {variant(true)}), variant(true));
    scripting->Invoke("home", {});

    // A second window stays empty.
    std::unique_ptr<HostWindow> second(new HostWindow(320, 240, "lumora-second"));
    FB::PluginWindow secondWindow(second->display(), second->window(), 320, 240);
    // A new window after detach starts neither a thread nor an engine: the engine was released for
    // good.
    plugin->SetWindow(&secondWindow);
    EXPECT_FALSE(plugin->getRenderingThread());
    EXPECT_FALSE(plugin->getMainApp());
    plugin->ClearWindow();
}

TEST_F(PluginTest, NothingReachesThePageAfterTheHostShutsDown)
{
    if (!attach(320, 240))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    ASSERT_TRUE(waitFrames(2));
    // A pick is queued before the page closes; no release follows, so nothing may be evaluated
    // afterwards.
    osg::ref_ptr<PostIDCallback> pick = new PostIDCallback(plugin.get());
    pick->queryAttribute(5);
    std::shared_ptr<FakeBrowserHost> keptHost = host;
    // The host is drained and its lines taken, so the checks below see only what closePage
    // produced.
    keptHost->drain();
    keptHost->takeConsoleLines();

    closePage();
    keptHost->drain();
    EXPECT_TRUE(keptHost->takeConsoleLines().empty()) << "detach, shutdown and destructor lines are dropped";
    EXPECT_TRUE(keptHost->evaluated.empty());
    // Exactly one call frees the page's retained objects.
    EXPECT_EQ(keptHost->freeRetainedCalls, 1) << "the destructor lets go of the page's objects";
    EXPECT_EQ(keptHost->queuedCalls(), 0u);
}

TEST_F(PluginTest, APlugInMadeAfterAnotherDrawsOnItsOwnWindow)
{
    if (!attach(320, 240))
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    ASSERT_TRUE(waitFrames(2));
    closePage();
    window.reset();

    // SetUp runs again inside the test and builds a second host and plug-in in the same fixture;
    // TearDown then closes that one.
    SetUp();
    ASSERT_TRUE(attach(200, 150));
    osg::ref_ptr<FrameCapture> capture = captureFrames();
    ASSERT_TRUE(waitUntil([&] { return capture->framesCaptured() >= 2; }));
    // (100, 75) is the centre of the 200 by 150 window.
    EXPECT_TRUE(colourNear(capture->pixel(100, 75), kClearColour, 3)) << colourText(capture->pixel(100, 75));
}

TEST_F(PluginTest, APlugInThatNeverGotAWindowLetsGoOfItsEngine)
{
    std::shared_ptr<LumoraAPI> scripting = api();
    closePage();
    // With the plug-in gone, the scripting object reports a script error instead of handing out a
    // dangling plug-in.
    EXPECT_THROW(scripting->getPlugin(), FB::script_error);
    EXPECT_EQ(host->freeRetainedCalls, 1);
}

// ---------------------------------------------------------------------------------------------
// The frame lock itself

TEST(FrameLock, ServesWaitersInTheOrderTheyCame)
{
    // The main thread holds the lock while four threads queue one at a time; spinning on waiters()
    // until thread i is queued fixes the arrival order 1, 2, 3, 4.
    FairMutex mutex;
    std::vector<int> order;
    std::mutex orderMutex;
    mutex.lock();
    std::vector<std::thread> waiters;
    for (int i = 1; i <= 4; ++i)
    {
        waiters.emplace_back([&, i] {
            mutex.lock();
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(i);
            }
            mutex.unlock();
        });
        while (mutex.waiters() < static_cast<std::uint64_t>(i))
            std::this_thread::yield();
    }
    // The holder lets go and asks again at once, as the frame loop does: it comes after them all.
    mutex.unlock();
    mutex.lock();
    order.push_back(0);
    mutex.unlock();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 0}));
    // try_lock succeeds on a free lock and fails on one already held, even by the same thread.
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
}

} // namespace
