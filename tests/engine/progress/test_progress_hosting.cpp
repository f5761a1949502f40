// The engine hosting a progress playback: the model read through the file cache, the control
// under the root, its texts on the screen, and the load trace.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "test_progress_fixture.h"
#include "test_zip_support.h"

#include <bim/ScreenInfo.h>

#include <osg/Notify>
#include <osgDB/FileCache>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace progress_fixture;

namespace {

// Collects the notifier's lines while it lives, at INFO level.
class NotifyCapture : public osg::NotifyHandler
{
public:
    // Keeps only messages of exactly INFO severity, even though the level set below also lets more
    // severe messages through. Messages are appended with no separator, so the traces the tests
    // search for rely on each message carrying its own newline.
    void notify(osg::NotifySeverity severity, const char* message) override
    {
        if (severity == osg::INFO)
            lines += message;
    }
    std::string lines;
};

class CapturedNotify
{
public:
    // The previous handler and level are read before the capture is installed. The ref_ptr on the
    // old handler keeps it alive while it is swapped out, so the destructor can put it back.
    CapturedNotify() : capture(new NotifyCapture), previous(osg::getNotifyHandler()), level(osg::getNotifyLevel())
    {
        osg::setNotifyHandler(capture.get());
        osg::setNotifyLevel(osg::INFO);
    }
    // The level is put back first and the handler second. Tests copy lines() inside an inner block
    // because the captured text goes with this object when it leaves scope.
    ~CapturedNotify()
    {
        osg::setNotifyLevel(level);
        osg::setNotifyHandler(previous.get());
    }
    const std::string& lines() const { return capture->lines; }

private:
    osg::ref_ptr<NotifyCapture> capture;
    osg::ref_ptr<osg::NotifyHandler> previous;
    osg::NotifySeverity level;
};

// The fixture's building written as a model file.
std::string writeBuildingModel(const std::string& directory, const std::string& fileName = "tower.osgt")
{
    // Each call builds a fresh fixture building. A failed write is an EXPECT, not an ASSERT, so
    // the path is still returned and the later load reports the failure.
    Building building = makeScheduleBuilding();
    const std::string path = directory + "/" + fileName;
    EXPECT_TRUE(osgDB::writeNodeFile(*building.root, path)) << path;
    return path;
}

std::string textOf(ScreenInfo* info)
{
    return info && info->text.valid() ? info->text->getText().createUTF8EncodedString() : std::string("<none>");
}

// The registry's file cache for one test, put back afterwards.
class RegistryFileCache
{
public:
    // Whatever cache is installed at construction, null included, is put back by the destructor,
    // so one test's cache cannot leak into the next.
    RegistryFileCache() : saved(osgDB::Registry::instance()->getFileCache()) {}
    ~RegistryFileCache() { osgDB::Registry::instance()->setFileCache(saved.get()); }
    void set(osgDB::FileCache* cache) { osgDB::Registry::instance()->setFileCache(cache); }

private:
    osg::ref_ptr<osgDB::FileCache> saved;
};

class ProgressHosting : public EngineFixture
{
protected:
    // Scans only the root's direct children and returns the first ScreenInfoLT when upper is set,
    // or the first ScreenInfoLB otherwise. It returns null when neither is there.
    ScreenInfo* screenText(bool upper)
    {
        for (unsigned int i = 0; i < engine->root->getNumChildren(); ++i)
        {
            osg::Node* child = engine->root->getChild(i);
            if (upper && dynamic_cast<ScreenInfoLT*>(child))
                return static_cast<ScreenInfo*>(child);
            if (!upper && dynamic_cast<ScreenInfoLB*>(child))
                return static_cast<ScreenInfo*>(child);
        }
        return 0;
    }
    // Asks the root's Group::containsNode, which searches the root's own list of children.
    bool inRoot(osg::Node* node) const { return engine->root->containsNode(node); }
};

TEST_F(ProgressHosting, EmptyArgumentsLoadNothing)
{
    const std::string model = writeBuildingModel(scratchDirectory("progress-hosting-empty"));
    // Each case leaves exactly one of the three arguments empty, and each must be refused without
    // leaving a control behind.
    const struct { const char* name; std::string path, tasks, ids; } cases[] = {
        {"no model", "", kScheduleJson, kElementMapJson},
        {"no schedule", model, "", kElementMapJson},
        {"no element map", model, kScheduleJson, ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(engine->loadProgressControl(c.path, c.tasks, c.ids)) << c.name;
        EXPECT_FALSE(engine->getProgressControl()) << c.name;
    }
    // Loading task dates needs an existing control, so this call fails on an engine that was never
    // given one.
    EXPECT_FALSE(engine->loadProgressControlTasks(kScheduleJson, 2)) << "no control yet";
}

// The engine loads the model from disk and hosts the control under its root; this test also checks
// the load trace, the two screen texts for one day, and loading actual dates through the engine
// afterwards.
TEST_F(ProgressHosting, LoadShowsTheControlAndItsTextsOnScreen)
{
    const std::string model = writeBuildingModel(scratchDirectory("progress-hosting-load"));
    std::string trace;
    {
        CapturedNotify notify;
        ASSERT_TRUE(engine->loadProgressControl(model, kScheduleJson, kElementMapJson));
        trace = notify.lines();
    }
    // The argument header must start at position 0, so the first INFO message of the load is the
    // header, with path, tasks and ids each on its own line.
    const std::string expectedTrace = std::string("loadProgressControl:\npath:") + model + "\ntasks:" + kScheduleJson +
                                      "\nids:" + kElementMapJson + "\n";
    EXPECT_EQ(0u, trace.find(expectedTrace)) << trace;
    EXPECT_NE(std::string::npos, trace.find("loadProgressControl done\n")) << trace;

    ProgressControl* control = engine->getProgressControl();
    ASSERT_TRUE(control);
    EXPECT_TRUE(inRoot(control));
    EXPECT_EQ(5u, control->getTasks().size());
    // The load reads planned dates only, so the evaluated day is the end of the planned range.
    EXPECT_EQ("2017-06-25", control->getToday()) << "planned dates only: the plan's range end";
    EXPECT_EQ("", taskOf(*control, "1.1")->startA());

    // The fraction is days from the planned start through today, both counted, over the whole
    // planned span. 1.1 runs 06-01..06-10: 9 of 10 days. 1.2 runs 06-08..06-20: 06-08 and 06-09
    // give 2 of 13 days.
    control->setToday("2017-06-09");
    EXPECT_EQ("当前日期: 2017-06-09\n"
              "1.1 Foundation  计划[2017-06-01 ~ 2017-06-10] 9/10\n"
              "1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 2/13\n",
              textOf(screenText(true)));
    EXPECT_EQ("1.1: poured\n", textOf(screenText(false)));
    // Two frames are drawn with the control and its texts in the scene.
    frames(2);

    // Actual dates through the engine; a rejected text is reported as a failure.
    EXPECT_TRUE(engine->loadProgressControlTasks(kScheduleJson, 2));
    EXPECT_EQ("2017-06-02", taskOf(*control, "1.1")->startA());
    // Text that is not JSON is refused, and so is a "summary" that is not a boolean.
    EXPECT_FALSE(engine->loadProgressControlTasks("not json", 2));
    EXPECT_FALSE(engine->loadProgressControlTasks(R"([{"wbs": "1.1", "summary": "maybe"}])", 2));
}

TEST_F(ProgressHosting, PlaybackStepsWriteTheDateOnScreen)
{
    const std::string model = writeBuildingModel(scratchDirectory("progress-hosting-play"));
    ASSERT_TRUE(engine->loadProgressControl(model, kScheduleJson, kElementMapJson));
    ProgressControl* control = engine->getProgressControl();
    control->setSpeed(1e6);   // a frame of any length passes the whole range
    control->start();         // before the first frame, which restarts the viewer's clock
    frames(3);
    // State 0 is the stopped state that playback ends in, after the huge speed covers the whole
    // range within the frames drawn.
    EXPECT_EQ(0, control->getState()) << "the playback ran to its end";
    const std::string text = textOf(screenText(true));
    EXPECT_EQ(0u, text.find("当前日期: " + control->getToday() + "\n")) << text;
}

TEST_F(ProgressHosting, ASecondLoadReplacesTheFirst)
{
    const std::string dir = scratchDirectory("progress-hosting-replace");
    const std::string model = writeBuildingModel(dir);
    ASSERT_TRUE(engine->loadProgressControl(model, kScheduleJson, kElementMapJson));
    // The ref_ptr keeps the first control alive after the engine drops it, so its state can still
    // be checked.
    osg::ref_ptr<ProgressControl> first = engine->getProgressControl();

    ASSERT_TRUE(engine->loadProgressControl(model, R"([{"wbs": "7", "name": "Other", "startP": "2018-01-01", "finishP": "2018-01-31"}])",
                                            R"({"7": [101]})"));
    ProgressControl* second = engine->getProgressControl();
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second);
    EXPECT_FALSE(inRoot(first.get())) << "the first playback left the view";
    EXPECT_TRUE(inRoot(second));
    EXPECT_FALSE(first->taskTextCallback) << "and stopped reporting";
    EXPECT_FALSE(first->noteTextCallback);

    second->setToday("2018-01-10");
    // The first control's callbacks are cleared, so setting its day after the second's must leave
    // the second's date on screen.
    first->setToday("2017-06-09");
    EXPECT_EQ(0u, textOf(screenText(true)).find("当前日期: 2018-01-10\n7 Other")) << textOf(screenText(true));

    // A failed create leaves the engine without a control.
    std::string trace;
    {
        CapturedNotify notify;
        // An unterminated array makes create fail. The engine then keeps no control at all, and
        // the second control leaves the root too.
        EXPECT_FALSE(engine->loadProgressControl(model, "[", kElementMapJson));
        trace = notify.lines();
    }
    EXPECT_NE(std::string::npos, trace.find("create Progress Control failed!\n")) << trace;
    EXPECT_FALSE(engine->getProgressControl());
    EXPECT_FALSE(inRoot(second));
    EXPECT_FALSE(engine->loadProgressControlTasks(kScheduleJson, 2));
}

TEST_F(ProgressHosting, AnUnreadableModelKeepsTheCurrentControl)
{
    const std::string model = writeBuildingModel(scratchDirectory("progress-hosting-unreadable"));
    ASSERT_TRUE(engine->loadProgressControl(model, kScheduleJson, kElementMapJson));
    ProgressControl* current = engine->getProgressControl();
    std::string trace;
    {
        CapturedNotify notify;
        // The model is read before anything is replaced, so a missing file leaves the current
        // control both held by the engine and in the root.
        EXPECT_FALSE(engine->loadProgressControl(model + ".missing.osgt", kScheduleJson, kElementMapJson));
        trace = notify.lines();
    }
    EXPECT_NE(std::string::npos, trace.find("readNodeFile failed!\n")) << trace;
    EXPECT_EQ(current, engine->getProgressControl());
    EXPECT_TRUE(inRoot(current));
}

TEST_F(ProgressHosting, ClearSceneTakesTheControlOutOfTheViewOnly)
{
    const std::string model = writeBuildingModel(scratchDirectory("progress-hosting-clear"));
    ASSERT_TRUE(engine->loadProgressControl(model, kScheduleJson, kElementMapJson));
    // The engine still holds the control after clearing the scene, so task dates can still be
    // loaded into it.
    engine->clearScene();
    ProgressControl* control = engine->getProgressControl();
    ASSERT_TRUE(control);
    EXPECT_FALSE(inRoot(control));
    EXPECT_TRUE(engine->loadProgressControlTasks(kScheduleJson, 2));
}

TEST_F(ProgressHosting, ServerModelsAreReadOnceThroughTheFileCache)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    const std::string dir = scratchDirectory("progress-hosting-http");
    // The model file written to disk is served unchanged as the source bytes.
    const std::string modelBytes = readWholeFile(writeBuildingModel(dir));
    ASSERT_FALSE(modelBytes.empty());
    server.serve("/models/tower.osgt", modelBytes, "text/plain");
    // The same model is also served inside a zip archive, under an address whose extension is in
    // upper case.
    const std::string zipped =
        cachetest::zipBytes(dir + "/tower.zip", cachetest::ZipEntries{{"tower.osgt", modelBytes}});
    ASSERT_FALSE(zipped.empty());
    server.serve("/models/Tower.ZIP", zipped, "application/zip");

    RegistryFileCache restore;
    // The trailing slash makes the cache path a directory, and the assert below checks that a
    // cache was installed in the registry.
    engine->setCachePath(dir + "/");
    osgDB::FileCache* cache = osgDB::Registry::instance()->getFileCache();
    ASSERT_TRUE(cache) << "setCachePath installs the engine's file cache";

    const std::string address = server.address() + "/models/tower.osgt";
    ASSERT_TRUE(engine->loadProgressControl(address, kScheduleJson, kElementMapJson));
    ASSERT_TRUE(engine->loadProgressControl(address, kScheduleJson, kElementMapJson));
    EXPECT_EQ(1, server.requests("/models/tower.osgt")) << "the second load reads the cached copy";
    EXPECT_EQ(5u, engine->getProgressControl()->getTasks().size());

    // A zip archive in any letter case is kept as ".osgb" under the same address.
    const std::string zipAddress = server.address() + "/models/Tower.ZIP";
    ASSERT_TRUE(engine->loadProgressControl(zipAddress, kScheduleJson, kElementMapJson));
    // The archive's model is cached as binary under the archive's address, with only the extension
    // changed to ".osgb".
    EXPECT_TRUE(cache->existsInCache(server.address() + "/models/Tower.osgb"));
    ASSERT_TRUE(engine->loadProgressControl(zipAddress, kScheduleJson, kElementMapJson));
    EXPECT_EQ(1, server.requests("/models/Tower.ZIP"));

    // A damaged cached copy is fetched again from its source.
    const std::string entry = cache->createCacheFileName(address);
    ASSERT_FALSE(entry.empty());
    {
        std::ofstream damage(entry.c_str(), std::ios::binary | std::ios::trunc);
        damage << "#Ascii Scene\n#Version 161\nosg::Group {";
    }
    ASSERT_TRUE(engine->loadProgressControl(address, kScheduleJson, kElementMapJson));
    EXPECT_EQ(2, server.requests("/models/tower.osgt"));
}

TEST_F(ProgressHosting, WithoutAFileCacheEveryLoadReadsTheSource)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    const std::string dir = scratchDirectory("progress-hosting-nocache");
    server.serve("/m/tower.osgt", readWholeFile(writeBuildingModel(dir)), "text/plain");

    RegistryFileCache restore;
    // With no file cache in the registry, nothing is kept locally, and each of the two loads below
    // fetches the model again.
    restore.set(0);
    const std::string address = server.address() + "/m/tower.osgt";
    ASSERT_TRUE(engine->loadProgressControl(address, kScheduleJson, kElementMapJson));
    ASSERT_TRUE(engine->loadProgressControl(address, kScheduleJson, kElementMapJson));
    EXPECT_EQ(2, server.requests("/m/tower.osgt"));
}

TEST(ProgressHostingWithoutWindow, ADayEvaluatedBeforeTheWindowWritesNoText)
{
    const std::string model = writeBuildingModel(scratchDirectory("progress-hosting-nowindow"));
    // A bare osgMainApp, without the fixture's setup; the control is still created and evaluated.
    osgMainApp engine;
    ASSERT_TRUE(engine.loadProgressControl(model, kScheduleJson, kElementMapJson));
    Recorder recorder;
    // The lambda captures the recorder by reference and replaces any earlier day callback. The
    // recorder outlives the setToday call that fires it.
    engine.getProgressControl()->todayCallback = [&](const std::string& d, const std::string&, const std::string&) {
        recorder.today = d;
    };
    engine.getProgressControl()->setToday("2017-06-09");
    EXPECT_EQ("2017-06-09", recorder.today);
}

} // namespace
