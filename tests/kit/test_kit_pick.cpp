// The kit's pick handler on a plain viewer of its own, drawn into a real X11 window: presses of any
// button and the key "c" pick, element ids come only from brackets, the model's database path comes
// from the "Scene Root" ancestor, and every pick starts a 3-second blink of the kit's own.
#include "BoxGeode.h"

#include <gtest/gtest.h>

#include <TqEarthKits/PickBimArchitectureHandler.h>
#include <TqEarthKits/ScintillationNodeCallBack.h>

#include <hostwindow/FrameCapture.h>
#include <hostwindow/HostWindow.h>

#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osg/Timer>
#include <osgViewer/Viewer>
#include <osgViewer/api/X11/GraphicsWindowX11>

#include <X11/keysym.h>
#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using TavrinKits::PickBimArchitectureHandler;
using TqEarthUtil::ScintillationNodeCallBack;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// X11 mouse buttons.
const int kLeft = 1;
const int kMiddle = 2;
const int kRight = 3;

const osg::Vec4 kRed(1.0f, 0.0f, 0.0f, 1.0f);
const osg::Vec4 kBlue(0.0f, 0.0f, 1.0f, 1.0f);
const osg::Vec4 kClear(0.788f, 0.855f, 0.96f, 1.0f);
const osg::Vec4ub kRedSeen(255, 0, 0, 255);

const std::string kCallbackAdded = "加入执行回调函数\n";
const std::string kPathLine = "查询数据库路径是 ";

// Records every path-and-id call, in order, into a log shared by several callbacks.
class RecordingCallBack : public TavrinKits::PickBimArchitectureCallBack
{
public:
    explicit RecordingCallBack(const std::string& tag = "", std::vector<std::string>* log = 0)
        : tag(tag), log(log) {}

    bool queryAttribute(int id) override
    {
        idOnly.push_back(id);
        return false;
    }
    bool queryAttribute(std::string path, int id) override
    {
        paths.push_back(path);
        ids.push_back(id);
        if (log)
            log->push_back(tag);
        return false; // a false result must not stop the other callbacks
    }

    std::string tag;
    std::vector<std::string>* log;
    std::vector<int> idOnly;
    std::vector<std::string> paths;
    std::vector<int> ids;
};

// Counts events of one type that reached the view, so that a test knows its input was handled.
class EventCounter : public osgGA::GUIEventHandler
{
public:
    explicit EventCounter(osgGA::GUIEventAdapter::EventType type) : type(type) {}
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&) override
    {
        if (ea.getEventType() == type)
            ++count;
        return false;
    }
    osgGA::GUIEventAdapter::EventType type;
    int count = 0;
};

// The shared library that holds an object's code (its virtual table), by file name.
std::string libraryOf(const void* object)
{
    const void* vtable = *static_cast<const void* const*>(object);
    Dl_info info = {};
    if (!dladdr(vtable, &info) || !info.dli_fname)
        return "?";
    const std::string path = info.dli_fname;
    return path.substr(path.find_last_of('/') + 1);
}

bool colourNear(const osg::Vec4ub& a, const osg::Vec4ub& b, int tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

// What red looks like over the clear colour at opacity 0.3.
osg::Vec4ub dimRed()
{
    osg::Vec4ub out;
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<unsigned char>((0.3 * kRed[i] + 0.7 * kClear[i]) * 255.0 + 0.5);
    out[3] = 255;
    return out;
}

// The update callbacks of a node, front first.
std::vector<osg::Callback*> updateCallbacks(osg::Node* node)
{
    std::vector<osg::Callback*> chain;
    for (osg::Callback* cb = node->getUpdateCallback(); cb; cb = cb->getNestedCallback())
        chain.push_back(cb);
    return chain;
}

// A plain viewer on a host window; its camera looks along +y at the origin from 60 units away and
// boxes stand in the x-z plane. The handler is in the view from the start.
class KitPick : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initX11Threads();
        window.reset(new HostWindow(width, height, "lumora-kit-pick"));
        if (!window->valid())
            GTEST_SKIP() << "no X display (run the tests under xvfb-run)";

        osg::ref_ptr<osg::GraphicsContext> gc = window->createGraphicsContext(
            KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
            StructureNotifyMask | ExposureMask);
        ASSERT_TRUE(gc.valid()) << "no graphics context on the test window";

        viewer = new osgViewer::Viewer;
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        viewer->setKeyEventSetsDone(0);
        osg::Camera* camera = viewer->getCamera();
        camera->setGraphicsContext(gc.get());
        camera->setViewport(new osg::Viewport(0, 0, width, height));
        camera->setClearColor(kClear);
        camera->setProjectionMatrixAsPerspective(30.0, double(width) / double(height), 1.0, 1000.0);
        camera->setViewMatrixAsLookAt(osg::Vec3d(0, -60, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        capture = attachFrameCapture(camera);

        root = new osg::Group;
        root->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
        viewer->setSceneData(root.get());

        handler = new PickBimArchitectureHandler;
        releases = new EventCounter(osgGA::GUIEventAdapter::RELEASE);
        keyUps = new EventCounter(osgGA::GUIEventAdapter::KEYUP);
        motions = new EventCounter(osgGA::GUIEventAdapter::MOVE);
        viewer->addEventHandler(handler.get());
        viewer->addEventHandler(releases.get());
        viewer->addEventHandler(keyUps.get());
        viewer->addEventHandler(motions.get());
        viewer->realize();
        frames(2);
    }

    void TearDown() override
    {
        viewer = 0;
        window.reset();
    }

    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            viewer->frame();
    }

    // A geode holding one unlit box; depth is along y (negative is nearer).
    osg::Geode* addBox(const std::string& name, const osg::Vec3& centre, float size, const osg::Vec4& colour,
                       osg::Group* parent = 0)
    {
        osg::ref_ptr<osg::Geode> geode = boxGeode(name, centre, size, colour);
        (parent ? parent : root.get())->addChild(geode.get());
        return geode.get();
    }

    // A model group named "Scene Root" carrying the model's file name, as model loading leaves it.
    osg::Group* addSceneRoot(const std::string* fileName)
    {
        osg::ref_ptr<osg::Group> sceneRoot = new osg::Group;
        sceneRoot->setName("Scene Root");
        if (fileName)
            sceneRoot->setUserValue("fileName", *fileName);
        root->addChild(sceneRoot.get());
        return sceneRoot.get();
    }

    // Window position (x, y from the top) of a point of the world.
    osg::Vec2i screenOf(const osg::Vec3d& world)
    {
        osg::Camera* camera = viewer->getCamera();
        const osg::Matrixd toWindow = camera->getViewMatrix() * camera->getProjectionMatrix() *
                                      camera->getViewport()->computeWindowMatrix();
        const osg::Vec3d w = world * toWindow;
        return osg::Vec2i(static_cast<int>(w.x()), static_cast<int>(height) - 1 - static_cast<int>(w.y()));
    }

    osg::Vec4ub pixelAt(const osg::Vec3d& world)
    {
        const osg::Vec2i at = screenOf(world);
        return capture->pixel(at.x(), at.y());
    }

    // Runs frames until counter has grown, or fails.
    void waitFor(EventCounter& counter, int before, const char* what)
    {
        for (int i = 0; i < 400 && counter.count == before; ++i)
        {
            frames(1);
            if (counter.count == before)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GT(counter.count, before) << what << " never reached the view";
    }

    // Presses and releases a button over a point of the world through the window.
    void click(int button, const osg::Vec3d& world)
    {
        const osg::Vec2i at = screenOf(world);
        const int before = releases->count;
        window->sendButton(button, true, at.x(), at.y());
        window->sendButton(button, false, at.x(), at.y());
        waitFor(*releases, before, "the click");
    }

    void moveTo(const osg::Vec3d& world)
    {
        const osg::Vec2i at = screenOf(world);
        const int before = motions->count;
        window->sendMotion(at.x(), at.y());
        waitFor(*motions, before, "the pointer motion");
    }

    // Presses and releases a key through the window.
    void typeThroughWindow(unsigned long keysym)
    {
        const int before = keyUps->count;
        window->sendKey(keysym, true);
        window->sendKey(keysym, false);
        waitFor(*keyUps, before, "the key");
    }

    // Presses and releases a key through the view's event queue.
    void typeThroughQueue(int key)
    {
        viewer->getEventQueue()->keyPress(key);
        viewer->getEventQueue()->keyRelease(key);
        frames(1);
    }

    unsigned int width = 320;
    unsigned int height = 240;
    std::unique_ptr<HostWindow> window;
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<FrameCapture> capture;
    osg::ref_ptr<osg::Group> root;
    osg::ref_ptr<PickBimArchitectureHandler> handler;
    osg::ref_ptr<EventCounter> releases;
    osg::ref_ptr<EventCounter> keyUps;
    osg::ref_ptr<EventCounter> motions;
};

// The kit blinks on a node, front first.
std::vector<ScintillationNodeCallBack*> kitBlinks(osg::Node* node)
{
    std::vector<ScintillationNodeCallBack*> blinks;
    for (osg::Callback* cb : updateCallbacks(node))
        if (ScintillationNodeCallBack* blink = dynamic_cast<ScintillationNodeCallBack*>(cb))
            blinks.push_back(blink);
    return blinks;
}

} // namespace

TEST(KitPickClass, IsTheKitLibrarysOwnWithAnEmptyVisiblePickRoot)
{
    osg::ref_ptr<PickBimArchitectureHandler> handler = new PickBimArchitectureHandler;
    EXPECT_EQ(libraryOf(handler.get()), "libTqEarthKits.so")
        << "this program must reach the kit's handler, not the engine's of the same name";
    osg::Group* pickRoot = handler->getPickRoot()->asGroup();
    ASSERT_TRUE(pickRoot);
    EXPECT_EQ(pickRoot->getNumChildren(), 0u);
    EXPECT_EQ(pickRoot->getNodeMask(), ~0u);

    osg::ref_ptr<PickBimArchitectureHandler> copy = new PickBimArchitectureHandler(*handler);
    EXPECT_EQ(copy->getPickRoot(), handler->getPickRoot()) << "a copy shares the pick root";
}

// Registration without frames: order, duplicates, removal of every entry, null, and the pick
// root shown after the callbacks ran even when there are none.
TEST(KitPickCallbacks, RunInRegistrationOrderWithDuplicatesAndRemoveAllEntries)
{
    osg::ref_ptr<PickBimArchitectureHandler> handler = new PickBimArchitectureHandler;
    std::vector<std::string> log;
    osg::ref_ptr<RecordingCallBack> a = new RecordingCallBack("a", &log);
    osg::ref_ptr<RecordingCallBack> b = new RecordingCallBack("b", &log);

    handler->getPickRoot()->setNodeMask(0);
    handler->queryArchitectureAttribute("x.mdb", 1);
    EXPECT_EQ(handler->getPickRoot()->getNodeMask(), ~0u) << "shown also without callbacks";

    CaptureStdout();
    handler->addCallBack(0);
    handler->addCallBack(a.get());
    handler->addCallBack(b.get());
    handler->addCallBack(a.get());
    EXPECT_EQ(GetCapturedStdout(), kCallbackAdded + kCallbackAdded + kCallbackAdded) << "one line per callback, none for null";

    handler->getPickRoot()->setNodeMask(0);
    handler->queryArchitectureAttribute("D:/m/tower.mdb", 77);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(a->paths, (std::vector<std::string>{"D:/m/tower.mdb", "D:/m/tower.mdb"}));
    EXPECT_EQ(a->ids, (std::vector<int>{77, 77}));
    EXPECT_TRUE(a->idOnly.empty()) << "the kit calls only the path-and-id operation";
    EXPECT_EQ(handler->getPickRoot()->getNodeMask(), ~0u);

    log.clear();
    handler->removeCallBack(0);
    handler->removeCallBack(a.get());
    handler->queryArchitectureAttribute("p", 2);
    EXPECT_EQ(log, (std::vector<std::string>{"b"})) << "every entry of a is gone, b stays";
}

TEST_F(KitPick, AnyMouseButtonPicksTheElementUnderThePointer)
{
    const std::string file = "D:/m/tower.ifc.osgb";
    osg::Geode* wall = addBox("wall[12]", osg::Vec3(0, 0, 0), 8.0f, kRed, addSceneRoot(&file));
    osg::ref_ptr<RecordingCallBack> cb = new RecordingCallBack;
    handler->addCallBack(cb.get());
    frames(1);

    struct Case { const char* name; int button; };
    const Case cases[] = {{"left", kLeft}, {"middle", kMiddle}, {"right", kRight}};
    size_t picks = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->getPickRoot()->setNodeMask(0);
        click(c.button, osg::Vec3d(0, -4, 0));
        ++picks;
        ASSERT_EQ(cb->ids.size(), picks) << "the press picks";
        EXPECT_EQ(cb->ids.back(), 12);
        EXPECT_EQ(cb->paths.back(), "D:/m/tower.mdb");
        EXPECT_EQ(handler->getPickRoot()->getNodeMask(), ~0u);
    }
    EXPECT_EQ(kitBlinks(wall).size(), picks) << "a new blink for every pick";
}

// Whatever lies under the window centre is picked, wherever the pointer was last; only the
// lower-case key picks.
TEST_F(KitPick, KeyCPicksAtTheWindowCentre)
{
    addBox("centre[1]", osg::Vec3(0, 0, 0), 6.0f, kRed);
    addBox("side[2]", osg::Vec3(-14, 0, 0), 6.0f, kBlue);
    osg::ref_ptr<RecordingCallBack> cb = new RecordingCallBack;
    handler->addCallBack(cb.get());
    frames(1);
    moveTo(osg::Vec3d(-14, -3, 0)); // the pointer rests on the side element

    struct Case { const char* name; std::function<void()> type; std::vector<int> ids; };
    const Case cases[] = {
        {"upper-case C does nothing", [this] { typeThroughQueue('C'); }, {}},
        {"another key does nothing", [this] { typeThroughQueue('x'); }, {}},
        {"c through the view's queue", [this] { typeThroughQueue('c'); }, {1}},
        {"c through the window", [this] { typeThroughWindow(XK_c); }, {1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cb->ids.clear();
        c.type();
        EXPECT_EQ(cb->ids, c.ids);
    }

    cb->ids.clear();
    click(kLeft, osg::Vec3d(-14, -3, 0));
    EXPECT_EQ(cb->ids, (std::vector<int>{2})) << "a press still picks under the pointer";
}

// Only text in brackets makes an element; the id is read like atoi.
TEST_F(KitPick, OnlyBracketedNamesArePicked)
{
    struct Case { const char* name; bool picked; const char* idText; int id; };
    const Case cases[] = {
        {"wall[42]", true, "42", 42},
        {"Wall-外墙[  17]x", true, "  17", 17},
        {"door[abc]", true, "abc", 0},
        {"slab[-5]", true, "-5", -5},
        {"beam[12a]", true, "12a", 12},
        {"odd]name[7", true, "7", 7}, // a "]" before the "[" closes nothing
        {"col[99999999999]", true, "99999999999", 2147483647},
        {"IfcWall:Basic:12345", false, "", 0},
        {"room[3", false, "", 0},
        {"plain", false, "", 0},
        {"", false, "", 0},
    };
    osg::ref_ptr<RecordingCallBack> cb = new RecordingCallBack;
    handler->addCallBack(cb.get());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        root->removeChildren(0, root->getNumChildren());
        osg::Geode* element = addBox(c.name, osg::Vec3(0, 0, 0), 8.0f, kRed);
        frames(1);
        cb->ids.clear();
        handler->getPickRoot()->setNodeMask(0x5);

        CaptureStdout();
        click(kLeft, osg::Vec3d(0, -4, 0));
        const std::string out = GetCapturedStdout();

        if (c.picked)
        {
            EXPECT_EQ(cb->ids, (std::vector<int>{c.id}));
            EXPECT_EQ(out, std::string(c.name) + "  id    " + c.idText + "\n" + kPathLine + ".mdb\n");
            EXPECT_EQ(kitBlinks(element).size(), 1u);
            EXPECT_EQ(handler->getPickRoot()->getNodeMask(), ~0u);
        }
        else
        {
            EXPECT_TRUE(cb->ids.empty());
            EXPECT_EQ(out, "") << "no output without an element";
            EXPECT_TRUE(updateCallbacks(element).empty()) << "no blink";
            EXPECT_EQ(handler->getPickRoot()->getNodeMask(), 0u);
        }
    }
}

// The walk passes over unbracketed hits to the nearest bracketed one behind them; with nothing
// under the pointer, or no bracketed element, the pick root is hidden.
TEST_F(KitPick, WalksPastUnbracketedHitsAndHidesThePickRootOnMisses)
{
    osg::Geode* glass = addBox("IfcPlate:glass:3", osg::Vec3(0, -10, 0), 4.0f, kBlue);
    osg::Geode* wall = addBox("wall[8]", osg::Vec3(0, 0, 0), 8.0f, kRed);
    osg::ref_ptr<RecordingCallBack> cb = new RecordingCallBack;
    handler->addCallBack(cb.get());
    frames(1);

    click(kLeft, osg::Vec3d(0, -12, 0));
    EXPECT_EQ(cb->ids, (std::vector<int>{8})) << "the wall behind the glass is picked";
    EXPECT_TRUE(updateCallbacks(glass).empty());
    EXPECT_EQ(kitBlinks(wall).size(), 1u);

    CaptureStdout();
    click(kRight, osg::Vec3d(30, 0, 25)); // background
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(handler->getPickRoot()->getNodeMask(), 0u) << "nothing under the pointer hides the pick root";
    EXPECT_EQ(cb->ids.size(), 1u);

    root->removeChild(wall);
    frames(1);
    handler->getPickRoot()->setNodeMask(~0u);
    click(kLeft, osg::Vec3d(0, -12, 0));
    EXPECT_EQ(handler->getPickRoot()->getNodeMask(), 0u) << "only an unbracketed element hides it too";
    EXPECT_EQ(cb->ids.size(), 1u);
}

// The database path: the "fileName" of the first "Scene Root" up the first parents when that file
// exists, else the file name up to its first dot followed by ".mdb".
TEST_F(KitPick, DatabasePathComesFromTheSceneRootAncestor)
{
    const std::string dir = std::string(LUMORA_BINARY_DIR) + "/scratch/kit_pick_database_path";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string existing = dir + "/tower.ifc.osgb";
    std::ofstream(existing) << "model";

    enum Layout { UnderSceneRoot, BelowAGroupUnderSceneRoot, NoSceneRoot, SceneRootOnlyThroughSecondParent };
    struct Case { const char* name; Layout layout; bool hasFileName; std::string fileName; std::string path; };
    const Case cases[] = {
        {"existing file is used as it stands", UnderSceneRoot, true, existing, existing},
        {"missing file gives its .mdb", UnderSceneRoot, true, "D:/m/tower.ifc.osgb", "D:/m/tower.mdb"},
        {"dots in folders do not count", BelowAGroupUnderSceneRoot, true, "/data/v1.2/tower.ifc.osgb", "/data/v1.2/tower.mdb"},
        {"backslash folders", UnderSceneRoot, true, "D:\\m.x\\tower.osgb", "D:\\m.x\\tower.mdb"},
        {"found through a group", BelowAGroupUnderSceneRoot, true, "a/b.osgb", "a/b.mdb"},
        {"Scene Root without a file name", UnderSceneRoot, false, "", ".mdb"},
        {"no Scene Root", NoSceneRoot, false, "", ".mdb"},
        {"only first parents are followed", SceneRootOnlyThroughSecondParent, true, "D:/m/tower.osgb", ".mdb"},
    };

    osg::ref_ptr<RecordingCallBack> cb = new RecordingCallBack;
    handler->addCallBack(cb.get());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        root->removeChildren(0, root->getNumChildren());
        osg::ref_ptr<osg::Group> orphan = new osg::Group; // a first parent outside the scene
        osg::Group* parent = root.get();
        if (c.layout != NoSceneRoot)
        {
            osg::Group* sceneRoot = addSceneRoot(c.hasFileName ? &c.fileName : 0);
            parent = sceneRoot;
            if (c.layout == BelowAGroupUnderSceneRoot)
            {
                parent = new osg::Group;
                sceneRoot->addChild(parent);
            }
        }
        osg::ref_ptr<osg::ShapeDrawable> shape = new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 8.0f));
        shape->setColor(kRed);
        osg::ref_ptr<osg::Geode> element = new osg::Geode;
        element->setName("wall[5]");
        element->addDrawable(shape.get());
        if (c.layout == SceneRootOnlyThroughSecondParent)
            orphan->addChild(element.get());
        parent->addChild(element.get());
        frames(1);

        cb->paths.clear();
        CaptureStdout();
        click(kLeft, osg::Vec3d(0, -4, 0));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(cb->paths, (std::vector<std::string>{c.path}));
        EXPECT_EQ(out, "wall[5]  id    5\n" + kPathLine + c.path + "\n")
            << "the name and the path are all the pick writes";
    }
}

// Every pick adds a new 3-second kit blink behind the ones already there; a blink behind waits
// until the one in front has ended, so the element blinks until about 3 seconds after the later
// pick and then ends fully opaque. No callback is needed for any of it.
TEST_F(KitPick, EveryPickAddsAThreeSecondBlinkOfTheKit)
{
    osg::Geode* wall = addBox("wall[1]", osg::Vec3(0, 0, 0), 8.0f, kRed);
    frames(1);
    const osg::Vec3d face(0, -4, 0);
    osg::Timer clock;

    CaptureStdout();
    click(kMiddle, face);
    EXPECT_EQ(GetCapturedStdout(), "wall[1]  id    1\n" + kPathLine + ".mdb\n") << "both lines without callbacks";
    std::vector<ScintillationNodeCallBack*> blinks = kitBlinks(wall);
    ASSERT_EQ(blinks.size(), 1u);
    EXPECT_EQ(libraryOf(blinks[0]), "libTqEarthKits.so") << "the kit's blink, which expires";
    EXPECT_EQ(blinks[0]->getSeconds(), 3);
    EXPECT_EQ(updateCallbacks(wall).size(), 1u);

    while (clock.time_s() < 1.0)
        frames(1);
    const double beforeSecondPick = clock.time_s();
    click(kMiddle, face);
    blinks = kitBlinks(wall);
    ASSERT_EQ(blinks.size(), 2u) << "the second blink stands behind the first";
    osg::observer_ptr<ScintillationNodeCallBack> later = blinks[1];

    bool dimmed = false;
    while (later.valid() && clock.time_s() < 10.0)
    {
        frames(1);
        dimmed = dimmed || colourNear(pixelAt(face), dimRed(), 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_FALSE(later.valid()) << "the later blink never ended";
    EXPECT_GT(clock.time_s() - beforeSecondPick, 3.0) << "the element blinks until 3 seconds after the later pick";
    EXPECT_TRUE(dimmed) << "the element was seen dimmed";
    EXPECT_TRUE(updateCallbacks(wall).empty());
    frames(1);
    EXPECT_TRUE(colourNear(pixelAt(face), kRedSeen, 6)) << "and ends fully opaque";
}

// A drawable hung straight under a group ends the hit's node path itself: the element is the group
// that holds it, and the drawable's own name plays no part.
TEST_F(KitPick, DrawableDirectlyUnderAGroupPicksTheGroup)
{
    osg::ref_ptr<osg::Group> storey = new osg::Group;
    storey->setName("storey[3]");
    osg::ref_ptr<osg::ShapeDrawable> pane = new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 8.0f));
    pane->setName("pane[9]");
    pane->setColor(kRed);
    storey->addChild(pane.get());
    root->addChild(storey.get());
    osg::ref_ptr<RecordingCallBack> cb = new RecordingCallBack;
    handler->addCallBack(cb.get());
    frames(1);

    click(kLeft, osg::Vec3d(0, -4, 0));
    EXPECT_EQ(cb->ids, (std::vector<int>{3}));
    EXPECT_EQ(kitBlinks(storey.get()).size(), 1u) << "the group blinks";
    EXPECT_TRUE(updateCallbacks(pane.get()).empty());
}
