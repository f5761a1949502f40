// Model loading through the engine facade: result texts, model replacement, the published
// highlight visitor, the home view, and configured elements drawn in the highlight colour, also in
// cells the database pager brings in later.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "test_highlight_support.h"

#include "model/RoomKeeper.h"

#include <osg/LOD>
#include <osg/PagedLOD>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// The text loadfile returns when a model was read; every successful-load assertion compares
// against it, so it must match the engine's result byte for byte.
const std::string kLoaded = "文件加载成功....";
// Returned by loadfile when a path does not read; PathsThatDoNotReadLeaveNoModel also expects
// exactly one log line with this same text for each failed load.
const std::string kNotLoaded = "file no load!";
const int kConfigPort = 8012;
// ConfigServer serves the name list on this path only, and counts requests on this path only.
const char* const kConfigPath = "/Corvalis/config/model.json";
// A loopback address nothing listens on: the configuration read is refused at once.
const char* const kNoConfigHost = "127.0.0.3";
// The configuration server of these tests listens on a loopback address of its own, so engines of
// other test processes (which ask 127.0.0.1) never reach it.
const char* const kConfigHost = "127.0.0.21";

// Fetches the visitor the engine stores in the registry's shared read options under the plug-in
// data key "HighLightVistor". Returns null when the registry has no options or nothing is stored
// under that key. The static_cast assumes that whatever sits under the key is that visitor type.
const TqEarthUtil::MarkNodeHighLightVistor* publishedVisitor()
{
    const osgDB::Options* options = osgDB::Registry::instance()->getOptions();
    return options ? static_cast<const TqEarthUtil::MarkNodeHighLightVistor*>(options->getPluginData("HighLightVistor")) : 0;
}

// Stores the home view as three user values: the given eye, a centre at the origin and z up.
// HomeViewFollowsTheModel checks that the camera ends at this eye after a load.
void setHome(osg::Node& node, const osg::Vec3d& eye)
{
    node.setUserValue("home_eye", eye);
    node.setUserValue("home_center", osg::Vec3d(0, 0, 0));
    node.setUserValue("home_up", osg::Vec3d(0, 0, 1));
}

// Elements in a row along x, seen from the front.
const osg::Vec3 kLeft(-12, 0, 0), kMiddle(0, 0, 0), kRight(12, 0, 0), kAbove(0, 0, 10);

// A model that is no paged model: a group of named elements.
std::string writeCustomModel(const std::string& dir, const std::string& file)
{
    osg::ref_ptr<osg::Group> model = new osg::Group;
    // Three boxes stand in a row 12 apart along x and one sits above the middle. The configuration
    // tests list these exact names, including the one with spaces and colons.
    model->addChild(boxGeode("wall[1001]", kLeft, 8).get());
    model->addChild(boxGeode("Level 2:Door:4711", kMiddle, 8).get());
    model->addChild(boxGeode("wall[1003]", kRight, 8).get());
    model->addChild(boxGeode("window[77]", kAbove, 4).get());
    // The eye sits 60 units out on -y and looks at the origin, so pixelAt sees the row head on.
    setHome(*model, osg::Vec3d(0, -60, 0));
    const std::string path = dir + "/" + file;
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value; a failure still marks the test.
    EXPECT_TRUE(osgDB::writeNodeFile(*model, path)) << path;
    return path;
}

// A paged model: a root with one cell of 100 units around the origin holding three elements, and
// inside the cell a paged child holding the fourth. Nothing is drawn until the pager brings the
// cell in.
std::string writePagedModel(const std::string& dir, const std::string& file, bool withRanges = true)
{
    // Written as its own file next to the cell, because the nested PagedLOD names it by the
    // relative file "deeper.osgb".
    osg::ref_ptr<osg::Group> deeper = new osg::Group;
    deeper->addChild(boxGeode("window[77]", kAbove, 4).get());
    EXPECT_TRUE(osgDB::writeNodeFile(*deeper, dir + "/deeper.osgb"));

    osg::ref_ptr<osg::Group> elements = new osg::Group;
    elements->addChild(boxGeode("wall[1001]", kLeft, 8).get());
    elements->addChild(boxGeode("Level 2:Door:4711", kMiddle, 8).get());
    elements->addChild(boxGeode("wall[1003]", kRight, 8).get());
    osg::ref_ptr<osg::PagedLOD> nested = new osg::PagedLOD;
    nested->setFileName(0, "deeper.osgb");
    // A range of 0 to 1e7 means the child is wanted at any viewing distance, so the pager requests
    // it once the cell holding it is in the scene.
    nested->setRange(0, 0.0f, 1e7f);
    nested->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    // The user-defined centre at kAbove with radius 5 encloses the window box above the row.
    nested->setCenter(kAbove);
    nested->setRadius(5.0f);
    elements->addChild(nested.get());

    osg::ref_ptr<osg::LOD> cell = new osg::LOD;
    // The cell is named like its file without the extension, and its CenterList user value holds
    // the single centre "0,0,0;".
    cell->setName("L00+0X+0Y+0Z");
    cell->setUserValue("CenterList", std::string("0,0,0;"));
    cell->addChild(elements.get(), 0.0f, 1e7f);
    EXPECT_TRUE(osgDB::writeNodeFile(*cell, dir + "/L00+0X+0Y+0Z.osgb"));

    osg::ref_ptr<osg::PagedLOD> root = new osg::PagedLOD;
    root->setFileName(0, "L00+0X+0Y+0Z.osgb");
    root->setRange(0, 0.0f, 1e7f);
    root->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    root->setCenter(osg::Vec3(0, 0, 0));
    // A radius of 50 around the origin gives the cell of 100 units named in the comment above.
    root->setRadius(50.0f);
    // WhatEachPathBecomes expects a paged model without this "ranges" value to stay out of
    // RoomKeeper and log the custom-model notice.
    if (withRanges)
        root->setUserValue("ranges", std::string("100;"));
    setHome(*root, osg::Vec3d(0, -60, 0));
    // Written as native binary whatever the extension: ".tbm" holds the same bytes.
    const std::string osgb = dir + "/" + osgDB::getNameLessExtension(file) + "-root.osgb";
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    EXPECT_TRUE(osgDB::writeNodeFile(*root, osgb, options.get()));
    const std::string path = dir + "/" + file;
    // The root is written as .osgb and then its bytes are copied under the requested name, so
    // "building.tbm" or "upper.TBM" hold native binary.
    std::ifstream in(osgb.c_str(), std::ios::binary);
    std::ofstream(path.c_str(), std::ios::binary) << in.rdbuf();
    return path;
}

// (200, 30, 30) passes this check; mid grey (128, 128, 128) fails it, because red must exceed 120.
bool reddish(const osg::Vec4ub& c) { return c.r() > 120 && c.g() < 60 && c.b() < 60; }
// Blue is not looked at. (128, 128, 128) passes; (200, 30, 30) fails, because its green is 30.
bool plainGrey(const osg::Vec4ub& c) { return c.g() > 80 && std::abs(int(c.r()) - int(c.g())) < 40; }

class ModelLoading : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // The base fixture may have skipped or failed fatally; then the engine must not be
        // touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Every test starts with the host nobody listens on, so loads read an empty name list
        // unless a test switches to kConfigHost.
        engine->setModelConfigHost(kNoConfigHost);
        // Each test gets a directory named after itself, so equal file names in different tests do
        // not collide.
        dir = scratchDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    std::string load(const std::string& path)
    {
        // A copy is passed so the test can check afterwards that loadfile left the argument
        // unchanged.
        std::string text = path;
        const std::string result = engine->loadfile(text);
        EXPECT_EQ(path, text) << "loadfile changed its argument";
        return result;
    }

    // Nodes under the root besides the screen texts.
    std::vector<osg::Node*> models() const
    {
        std::vector<osg::Node*> found;
        for (unsigned int i = 0; i < engine->root->getNumChildren(); ++i)
        {
            osg::Node* child = engine->root->getChild(i);
            // Transforms, cameras, projections and the two screen-info classes are skipped; any
            // other child of the root counts as a loaded model.
            if (!child->asTransform() && !dynamic_cast<osg::Camera*>(child) && child->className() != std::string("ScreenInfoLT") &&
                child->className() != std::string("ScreenInfoLB") && !dynamic_cast<osg::Projection*>(child))
                found.push_back(child);
        }
        return found;
    }

    osg::Node* onlyModel() const
    {
        std::vector<osg::Node*> all = models();
        // Returns null both for no model and for more than one, so a leftover earlier model fails
        // the callers' ASSERT.
        return all.size() == 1 ? all.front() : 0;
    }

    // Runs frames until the condition holds (the pager works on its own threads); false when it
    // never does within a generous number of frames.
    template <class Condition> bool framesUntil(Condition condition, int maxFrames = 600)
    {
        // The condition is checked after each frame. With 600 tries and a sleep of at least 5 ms
        // between them, giving up takes about 3 s plus frame time.
        for (int i = 0; i < maxFrames; ++i)
        {
            frames(1);
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Screen position of a point of the model seen from the home eye (0, -60, 0).
    osg::Vec4ub pixelAt(const osg::Vec3& p) const
    {
        // View times projection times window matrix maps a world point to window coordinates, with
        // OSG's row-vector order multiplying the point on the left.
        osg::Matrix vpw = engine->viewer.getCamera()->getViewMatrix() * engine->viewer.getCamera()->getProjectionMatrix() *
                          engine->viewer.getCamera()->getViewport()->computeWindowMatrix();
        osg::Vec3 w = p * vpw;
        // Window y grows upward while pixel counts rows from the top. For example, with a height
        // of 360, a window y of 0 becomes row 359.
        return pixel(int(w.x()), int(height) - 1 - int(w.y()));
    }

    std::string dir;
};

// Keeps the name list on the fixed configuration port while it lives.
class ConfigServer
{
public:
    // started() is false when the server could not listen on kConfigHost:kConfigPort, for example
    // because the port is taken.
    ConfigServer() : server(kConfigPort, kConfigHost) {}
    bool started() const { return server.started(); }
    void serveNames(const std::string& json) { server.serve(kConfigPath, json, "application/json"); }
    int requests() const { return server.requests(kConfigPath); }
    HttpTestServer server;
};

// GTEST_SKIP returns from the enclosing function, so inside the loop of the last test it ends the
// whole test, including cases already run.
#define REQUIRE_CONFIG_PORT(config)                                                                           \
    if (!(config).started())                                                                                  \
    GTEST_SKIP() << "port " << kConfigPort << " is taken: the configuration server cannot run here"

// ---------------------------------------------------------------------------------------------

TEST_F(ModelLoading, KitLoaderIsRegisteredInAnEngineProcess)
{
    bool found = false;
    // Once one reader-writer accepts the extension, the short-circuit skips acceptsExtension for
    // the rest.
    for (osgDB::ReaderWriter* rw : osgDB::Registry::instance()->getReaderWriterList())
        found = found || rw->acceptsExtension("nodemark");
    EXPECT_TRUE(found) << "the kit library's \"nodemark\" reader-writer is not in the registry";
}

TEST_F(ModelLoading, PathsThatDoNotReadLeaveNoModel)
{
    {
        std::ofstream(dir + "/damaged.osgb", std::ios::binary) << "not a model";
    }
    struct Case { const char* name; std::string path; };
    // Each case follows a fresh good load, so every case also shows that a failed load removes the
    // model already shown.
    const Case cases[] = {
        {"missing file", dir + "/missing.osgt"},
        {"empty path", ""},
        {"directory", dir},
        {"damaged file", dir + "/damaged.osgb"},
        {"unknown extension", dir + "/model.unknownext"},
        {"missing tbm", dir + "/missing.tbm"},
    };
    const std::string good = writeCustomModel(dir, "good.osgt");
    for (const Case& c : cases)
    {
        ASSERT_EQ(kLoaded, load(good)) << c.name;
        // The ref_ptr keeps the first model alive after the engine drops it, so its parent count
        // can still be read.
        osg::ref_ptr<osg::Node> previous = onlyModel();
        ASSERT_TRUE(previous.valid());

        LogCapture log;
        EXPECT_EQ(kNotLoaded, load(c.path)) << c.name;
        EXPECT_TRUE(models().empty()) << c.name << ": a model is still under the root";
        EXPECT_EQ(0u, previous->getNumParents()) << c.name << ": the previous model was not removed";
        EXPECT_EQ(1, log.count("load file " + c.path)) << c.name;
        EXPECT_EQ(1, log.count("file no load!")) << c.name;
        frames(1);
    }
}

TEST_F(ModelLoading, WhatEachPathBecomes)
{
    struct Case
    {
        const char* name;
        std::string path;
        bool roomKeeper;
        bool customNotice;
    };
    // The three spellings of a paged model with ranges become a RoomKeeper. The paged model
    // without ranges and both plain models do not, and they log the custom notice.
    const Case cases[] = {
        {"paged .tbm", writePagedModel(dir, "building.tbm"), true, false},
        {"paged .TBM", writePagedModel(dir, "upper.TBM"), true, false},
        {"paged .osgb", writePagedModel(dir, "building.osgb"), true, false},
        {"paged model without ranges", writePagedModel(dir, "noranges.osgb", false), false, true},
        {"plain .osgt", writeCustomModel(dir, "custom.osgt"), false, true},
        {"plain .osgb", writeCustomModel(dir, "custom.osgb"), false, true},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(kLoaded, load(c.path)) << c.name;
        osg::Node* model = onlyModel();
        ASSERT_NE(nullptr, model) << c.name;
        EXPECT_EQ(c.roomKeeper, dynamic_cast<RoomKeeper*>(model) != 0) << c.name;
        EXPECT_EQ(c.customNotice ? 1 : 0, log.count("this custom model")) << c.name;
        frames(1);
    }
}

TEST_F(ModelLoading, SecondLoadReplacesTheFirstAndKeepsItsVisitorAlive)
{
    const std::string first = writeCustomModel(dir, "first.osgt");
    const std::string second = writePagedModel(dir, "second.tbm");

    ASSERT_EQ(kLoaded, load(first));
    osg::ref_ptr<osg::Node> firstModel = onlyModel();
    // An observer_ptr holds no reference, so valid() later is true only while something else still
    // keeps the first visitor.
    osg::observer_ptr<const TqEarthUtil::MarkNodeHighLightVistor> firstVisitor = publishedVisitor();
    ASSERT_TRUE(firstVisitor.valid());
    frames(2);

    ASSERT_EQ(kLoaded, load(second));
    const TqEarthUtil::MarkNodeHighLightVistor* secondVisitor = publishedVisitor();
    ASSERT_NE(nullptr, secondVisitor);
    EXPECT_NE(firstVisitor.get(), secondVisitor) << "each load publishes a visitor of its own";
    // The first visitor must still exist after the second load has published its own.
    EXPECT_TRUE(firstVisitor.valid()) << "an earlier visitor is released while the engine lives";
    EXPECT_EQ(0u, firstModel->getNumParents());
    ASSERT_EQ(1u, models().size());
    EXPECT_NE(nullptr, dynamic_cast<RoomKeeper*>(onlyModel()));

    // A failed load publishes nothing new.
    EXPECT_EQ(kNotLoaded, load(dir + "/missing.osgt"));
    // Pointer equality: the failed load left the second load's visitor in place.
    EXPECT_EQ(secondVisitor, publishedVisitor());
    frames(2);
}

TEST_F(ModelLoading, HomeViewFollowsTheModel)
{
    const std::string withHome = writeCustomModel(dir, "home.osgt");
    ASSERT_EQ(kLoaded, load(withHome));
    frames(2);
    osg::Vec3d eye, centre, up;
    engine->viewer.getCamera()->getViewMatrixAsLookAt(eye, centre, up);
    EXPECT_NEAR(0.0, (eye - osg::Vec3d(0, -60, 0)).length(), 1e-3) << "eye " << eye.x() << " " << eye.y() << " " << eye.z();

    // A model without home values keeps the previous home; loading moves the camera there.
    osg::ref_ptr<osg::Group> bare = new osg::Group;
    // The box lies at x 500, away from the earlier home, so an eye back at (0, -60, 0) comes from
    // the kept home.
    bare->addChild(boxGeode("x", osg::Vec3(500, 0, 0)).get());
    ASSERT_TRUE(osgDB::writeNodeFile(*bare, dir + "/bare.osgt"));
    // The camera is moved away first, so the check below shows that the load itself returned the
    // camera to the home.
    engine->viewer.getCameraManipulator()->setByMatrix(osg::Matrix::translate(10, 10, 10));
    ASSERT_EQ(kLoaded, load(dir + "/bare.osgt"));
    frames(2);
    engine->viewer.getCamera()->getViewMatrixAsLookAt(eye, centre, up);
    EXPECT_NEAR(0.0, (eye - osg::Vec3d(0, -60, 0)).length(), 1e-3) << "eye " << eye.x() << " " << eye.y() << " " << eye.z();
}

TEST_F(ModelLoading, MarkNodeHighLightPublishesWhatTheListGives)
{
    const std::string list = dir + "/names.json";
    // This list uses the object form with "names"; ConfiguredElementsDrawInTheHighlightColour
    // serves a bare array, so both shapes are exercised.
    std::ofstream(list.c_str()) << R"({"names": ["wall[1001]", "slab[2]"]})";

    struct Case { const char* name; std::string path; std::set<std::string> names; };
    // Expected names are a std::set, so comparison ignores the order in which the file lists them.
    const Case cases[] = {
        {"local list", list, {"slab[2]", "wall[1001]"}},
        {"unreadable path", dir + "/missing.json", {}},
        {"server down", "http://127.0.0.3:8012/Corvalis/config/model.json", {}},
    };
    const TqEarthUtil::MarkNodeHighLightVistor* previous = 0;
    for (const Case& c : cases)
    {
        engine->MarkNodeHighLight(c.path);
        const TqEarthUtil::MarkNodeHighLightVistor* published = publishedVisitor();
        ASSERT_NE(nullptr, published) << c.name;
        // previous starts null, so the first case only checks that something was published.
        EXPECT_NE(previous, published) << c.name << ": a new visitor every call";
        EXPECT_EQ(c.names, published->nodeNames) << c.name;
        previous = published;
    }

    // Publishing alone does not tint the current model: only loads and later cells apply it.
    const std::string model = writeCustomModel(dir, "model.osgt");
    ASSERT_EQ(kLoaded, load(model));
    engine->MarkNodeHighLight(list);
    osg::Group* group = onlyModel()->asGroup();
    ASSERT_NE(nullptr, group);
    // Child 0 is wall[1001], which is on the list, yet it stays untinted because publishing came
    // after the load.
    EXPECT_FALSE(highlighted(group->getChild(0)));
}

TEST_F(ModelLoading, RegistryWithoutOptionsGetsThemFromTheHighlight)
{
    // The saved options are kept alive by the ref_ptr while the registry holds none, and are put
    // back at the end.
    osg::ref_ptr<osgDB::Options> saved = osgDB::Registry::instance()->getOptions();
    osgDB::Registry::instance()->setOptions(0);
    LogCapture log;
    engine->MarkNodeHighLight(dir + "/missing.json");
    EXPECT_NE(nullptr, osgDB::Registry::instance()->getOptions());
    EXPECT_NE(nullptr, publishedVisitor());
    EXPECT_EQ(1, log.count("MarkNodeHighLight 创建options"));

    engine->MarkNodeHighLight(dir + "/missing.json");
    EXPECT_EQ(1, log.count("MarkNodeHighLight 创建options")) << "options are made once";
    // Options are restored only if there were some; the EXPECTs above do not return early, so this
    // line runs.
    if (saved.valid())
        osgDB::Registry::instance()->setOptions(saved.get());
}

// ---------------------------------------------------------------------------------------------
// With the configuration server

TEST_F(ModelLoading, ConfiguredElementsDrawInTheHighlightColour)
{
    ConfigServer config;
    REQUIRE_CONFIG_PORT(config);
    // "Wall[1003]" differs from the model's "wall[1003]" only in case, and the right box must stay
    // grey: names match case-sensitively.
    config.serveNames(R"(["wall[1001]", "Level 2:Door:4711", "window[77]", "Wall[1003]"])");
    engine->setModelConfigHost(kConfigHost);

    LogCapture log;
    ASSERT_EQ(kLoaded, load(writeCustomModel(dir, "custom.osgt")));
    // Exactly one request for this load, so the list is not fetched again per cell or per frame.
    EXPECT_EQ(1, config.requests()) << "one configuration read per load";
    frames(3);
    EXPECT_TRUE(reddish(pixelAt(kLeft))) << "wall[1001] drew " << colourText(pixelAt(kLeft));
    EXPECT_TRUE(reddish(pixelAt(kMiddle))) << "the door drew " << colourText(pixelAt(kMiddle));
    EXPECT_TRUE(reddish(pixelAt(kAbove))) << "window[77] drew " << colourText(pixelAt(kAbove));
    EXPECT_TRUE(plainGrey(pixelAt(kRight))) << "wall[1003] (listed as Wall[1003]) drew " << colourText(pixelAt(kRight));
    EXPECT_EQ(1, log.count("Group child name wall[1001]"));
    EXPECT_EQ(0, log.count("Group child name wall[1003]"));
}

TEST_F(ModelLoading, CellsPagedInLaterAreHighlightedToo)
{
    ConfigServer config;
    REQUIRE_CONFIG_PORT(config);
    config.serveNames(R"({"names": ["wall[1001]", "Level 2:Door:4711", "window[77]"]})");
    engine->setModelConfigHost(kConfigHost);

    LogCapture log;
    ASSERT_EQ(kLoaded, load(writePagedModel(dir, "building.tbm")));
    RoomKeeper* keeper = dynamic_cast<RoomKeeper*>(onlyModel());
    ASSERT_NE(nullptr, keeper);
    // The last extension "nodemark" makes osgDB pick the reader-writer that
    // KitLoaderIsRegisteredInAnEngineProcess finds.
    EXPECT_NE(std::string::npos, keeper->getFileName(0).find(".osgb.nodemark")) << keeper->getFileName(0);
    // Zero children: the cell arrives only through the pager during frames.
    EXPECT_EQ(0u, keeper->getNumChildren()) << "no cell is in memory when the load returns";

    // The cell, and the paged child inside it, arrive through the pager.
    const bool arrived = framesUntil([&] {
        // All four must hold in one frame; kAbove turns red only after deeper.osgb pages in inside
        // the cell.
        return reddish(pixelAt(kLeft)) && reddish(pixelAt(kMiddle)) && reddish(pixelAt(kAbove)) && plainGrey(pixelAt(kRight));
    });
    EXPECT_TRUE(arrived) << "left " << colourText(pixelAt(kLeft)) << ", middle " << colourText(pixelAt(kMiddle))
                         << ", above " << colourText(pixelAt(kAbove)) << ", right " << colourText(pixelAt(kRight));
    EXPECT_TRUE(log.has("L00+0X+0Y+0Z.osgb.nodemark load node MarkNodeHighLightVistor"));
    EXPECT_TRUE(log.has("deeper.osgb.nodemark load node MarkNodeHighLightVistor"));
}

TEST_F(ModelLoading, ModelLoadsUnhighlightedWhenTheConfigurationServerIsDownOrStalled)
{
    struct Case { const char* name; bool serverUp; int delayMs; };
    // The case name states that a 6000 ms delay outlasts the engine's wait; the load must still
    // succeed, with an empty list.
    const Case cases[] = {
        {"nobody listening", false, 0},
        {"answer later than the read waits", true, 6000},
    };
    for (const Case& c : cases)
    {
        // The server exists only for its own case, and is destroyed when the next iteration resets
        // or leaves the pointer.
        std::unique_ptr<ConfigServer> config;
        if (c.serverUp)
        {
            config.reset(new ConfigServer);
            REQUIRE_CONFIG_PORT(*config);
            config->serveNames(R"(["wall[1001]"])");
            config->server.setDelayMs(c.delayMs);
            engine->setModelConfigHost(kConfigHost);
        }
        else
        {
            engine->setModelConfigHost(kNoConfigHost);
        }

        ASSERT_EQ(kLoaded, load(writeCustomModel(dir, "custom.osgt"))) << c.name;
        ASSERT_NE(nullptr, publishedVisitor()) << c.name;
        // The list is empty even though the stalled server would name wall[1001].
        EXPECT_TRUE(publishedVisitor()->nodeNames.empty()) << c.name;
        frames(3);
        EXPECT_TRUE(plainGrey(pixelAt(kLeft))) << c.name << ": wall[1001] drew " << colourText(pixelAt(kLeft));
        if (config)
            EXPECT_EQ(1, config->requests()) << c.name;
    }
}

} // namespace
