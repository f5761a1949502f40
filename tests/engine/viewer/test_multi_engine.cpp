// Several engines in one process: each highlights its cells by its own configuration, nothing one
// publishes is freed or withdrawn while another (or its pager threads) can reach it, and either
// may go, in any order, while both page cells in. The pager threads run in OpenSceneGraph's own
// code, where a sanitizer sees nothing: the kit's and the engine's counters of live visitors,
// refused visitor lookups and live read-file callbacks make a use of a gone object visible.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "SmallBuilding.h"
#include "test_highlight_support.h"

#include "model/RoomKeeper.h"

#include <BuildingGenerator.h>

#include <bim/MyReadFileCallback.h>
#include <TqEarthKits/PublishedHighlightVisitors.h>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgDB/Registry>

#include <chrono>
#include <set>
#include <thread>

namespace {

using TqEarthUtil::MarkNodeHighLightVistor;
using TqEarthUtil::PublishedHighlightVisitors;

const std::string kLoaded = "文件加载成功....";
const int kConfigPort = 8012;
// Loopback addresses of their own: engines of other test processes never reach these servers.
const char* const kHostA = "127.0.0.41";
const char* const kHostB = "127.0.0.42";

class GeodeNames : public osg::NodeVisitor
{
public:
    GeodeNames() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override { names.insert(geode.getName()); }
    std::set<std::string> names;
};

std::string jsonList(const std::set<std::string>& names)
{
    std::string text = "[";
    for (const std::string& name : names)
        text += (text.size() > 1 ? ", \"" : "\"") + name + "\"";
    return text + "]";
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// One engine on a window of its own, its frames run on the test's thread.
struct Viewer
{
    Viewer(const std::string& configHost, const std::string& cacheBase)
        : window(new HostWindow(320, 240))
        , engine(new osgMainApp)
    {
        engine->initViewer(window->window(), 320, 240);
        engine->setCachePath(cacheBase);
        engine->setModelConfigHost(configHost);
    }

    std::string load(const std::string& path)
    {
        std::string text = path;
        return engine->loadfile(text);
    }

    void frame() { engine->viewer.frame(); }

    bool paging()
    {
        osgDB::DatabasePager* pager = engine->viewer.getDatabasePager();
        return pager->getRequestsInProgress() || pager->getFileRequestListSize() > 0 ||
               pager->getDataToMergeListSize() > 0;
    }

    RoomKeeper* keeper()
    {
        for (unsigned int i = 0; i < engine->root->getNumChildren(); ++i)
            if (RoomKeeper* k = dynamic_cast<RoomKeeper*>(engine->root->getChild(i)))
                return k;
        return 0;
    }

    // Moves the eye from the home view into the building and through it (t from 0 to 1): other
    // cells page in, those left behind expire.
    void walkTo(double t)
    {
        osg::Vec3d eye, centre, up;
        engine->viewer.getCameraManipulator()->getHomePosition(eye, centre, up);
        const osg::Vec3d at = eye + (centre - eye) * (1.6 * t);
        const osg::Vec3d ahead = at + (centre - eye);
        engine->viewer.getCameraManipulator()->setByInverseMatrix(osg::Matrixd::lookAt(at, ahead, up));
    }

    std::unique_ptr<HostWindow> window;
    std::unique_ptr<osgMainApp> engine;
};

class TwoEngines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        configA.reset(new HttpTestServer(kConfigPort, kHostA));
        configB.reset(new HttpTestServer(kConfigPort, kHostB));
        if (!configA->started() || !configB->started())
            GTEST_SKIP() << "port " << kConfigPort << " is taken: the configuration servers cannot run here";

        dir = scratchDirectory("multi-engine");
        std::string error;
        ASSERT_TRUE(writeSmallBuilding(dir, error)) << error;
        path = dir + "/building.tbm";
        cacheBase = scratchDirectory("multi-engine-cache") + "/";

        // Engine A highlights the walls, engine B the slabs and columns: a cell tinted by the
        // other engine's list shows at once.
        // The cells together are the playback model of the progress test.
        GeodeNames all;
        osg::ref_ptr<osg::Group> whole = new osg::Group;
        for (const std::string& file : osgDB::getDirectoryContents(dir))
            if (osgDB::getLowerCaseFileExtension(file) == "osgb")
                if (osg::ref_ptr<osg::Node> cell = osgDB::readRefNodeFile(dir + "/" + file))
                {
                    cell->accept(all);
                    whole->addChild(cell.get());
                }
        ASSERT_TRUE(osgDB::writeNodeFile(*whole, dir + "/whole.osgb"));
        for (const std::string& name : all.names)
        {
            if (startsWith(name, "wall["))
                listA.insert(name);
            else if (startsWith(name, "slab[") || startsWith(name, "column["))
                listB.insert(name);
        }
        ASSERT_FALSE(listA.empty());
        ASSERT_FALSE(listB.empty());
        configA->serve("/Corvalis/config/model.json", jsonList(listA), "application/json");
        configB->serve("/Corvalis/config/model.json", jsonList(listB), "application/json");
    }

    // Every loaded element of the engine is highlighted exactly when its own list names it.
    void expectOwnHighlight(Viewer& viewer, const std::set<std::string>& own, const char* who)
    {
        RoomKeeper* keeper = viewer.keeper();
        ASSERT_NE(keeper, nullptr) << who;
        struct Check : osg::NodeVisitor
        {
            Check() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::Geode& geode) override { seen.push_back(&geode); }
            std::vector<osg::Geode*> seen;
        } check;
        keeper->accept(check);
        ASSERT_FALSE(check.seen.empty()) << who << " has no cells";
        int wrong = 0;
        for (osg::Geode* geode : check.seen)
        {
            const bool listed = own.count(geode->getName()) != 0;
            if (highlighted(geode) != listed && ++wrong <= 5)
                ADD_FAILURE() << who << ": " << geode->getName() << (listed ? " is not highlighted" : " is highlighted");
        }
        EXPECT_EQ(wrong, 0) << who;
    }

    bool pageUntilQuiet(std::initializer_list<Viewer*> viewers)
    {
        int quiet = 0;
        for (int i = 0; i < 1500 && quiet < 10; ++i)
        {
            bool busy = false;
            for (Viewer* v : viewers)
            {
                v->frame();
                busy = busy || v->paging() || !v->keeper() || v->keeper()->getNumChildren() == 0;
            }
            quiet = busy ? 0 : quiet + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return quiet >= 10;
    }

    std::unique_ptr<HttpTestServer> configA, configB;
    std::string dir, path, cacheBase;
    std::set<std::string> listA, listB;
};

TEST_F(TwoEngines, EachKeepsItsOwnHighlightWhileTheOtherComesAndGoesInEitherOrder)
{
    const std::size_t refusedBefore = PublishedHighlightVisitors::refusedLookups();
    const long visitorsBefore = MarkNodeHighLightVistor::liveCount();
    const std::size_t publishedBefore = PublishedHighlightVisitors::count();
    osgDB::ReadFileCallback* callback = osgDB::Registry::instance()->getReadFileCallback();
    ASSERT_NE(dynamic_cast<MyReadFileCallback*>(callback), nullptr) << "the library installs its callback";

    struct Order { const char* name; bool firstGoesFirst; };
    const Order orders[] = {{"the first engine goes first", true}, {"the second engine goes first", false}};
    for (const Order& order : orders)
    {
        SCOPED_TRACE(order.name);
        std::unique_ptr<Viewer> stays(new Viewer(order.firstGoesFirst ? kHostB : kHostA, cacheBase));
        const std::set<std::string>& stayList = order.firstGoesFirst ? listB : listA;
        const char* const goesHost = order.firstGoesFirst ? kHostA : kHostB;
        const std::set<std::string>& goesList = order.firstGoesFirst ? listA : listB;
        ASSERT_TRUE(stays->window->valid());
        ASSERT_EQ(kLoaded, stays->load(path));

        for (int round = 0; round < 4; ++round)
        {
            SCOPED_TRACE("round " + std::to_string(round));
            std::unique_ptr<Viewer> goes(new Viewer(goesHost, cacheBase));
            ASSERT_EQ(kLoaded, goes->load(path));
            // Both page; the one that stays walks on, the other goes while its cells are on the way.
            for (int f = 0; f < 6 + round * 3; ++f)
            {
                stays->walkTo((round * 10 + f) / 60.0);
                stays->frame();
                goes->frame();
            }
            if (round == 3)
            {
                ASSERT_TRUE(pageUntilQuiet({stays.get(), goes.get()}));
                expectOwnHighlight(*goes, goesList, "the engine that goes");
            }
            goes.reset();
            EXPECT_EQ(osgDB::Registry::instance()->getReadFileCallback(), callback)
                << "the read-file callback is installed once and stays";
            EXPECT_EQ(MyReadFileCallback::liveCount(), 1);
            // The one that stays loads again now and then: a fresh model pages in from the start.
            if (round == 1)
                ASSERT_EQ(kLoaded, stays->load(path));
            for (int f = 0; f < 20; ++f)
            {
                stays->walkTo((round * 10 + 6 + f) / 60.0);
                stays->frame();
            }
        }
        stays->engine->home();
        ASSERT_TRUE(pageUntilQuiet({stays.get()}));
        expectOwnHighlight(*stays, stayList, "the engine that stays");
        stays.reset();
    }

    EXPECT_EQ(PublishedHighlightVisitors::refusedLookups(), refusedBefore)
        << "a cell was read with a visitor that was no longer published";
    EXPECT_EQ(PublishedHighlightVisitors::count(), publishedBefore) << "gone engines withdrew their visitors";
    EXPECT_EQ(MarkNodeHighLightVistor::liveCount(), visitorsBefore) << "gone engines' visitors are freed";
    const osgDB::Options* options = osgDB::Registry::instance()->getOptions();
    EXPECT_TRUE(!options || !options->getPluginData("HighLightVistor"));
}

// A visitor that is no longer published is never used, whatever options still name it.
TEST(PublishedVisitors, ACellReadWithAWithdrawnVisitorIsReadWithoutHighlight)
{
    const std::string dir = scratchDirectory("multi-engine-withdrawn");
    osg::ref_ptr<osg::Group> cell = new osg::Group;
    cell->addChild(boxGeode("wall[1]", osg::Vec3(0, 0, 0), 2).get());
    ASSERT_TRUE(osgDB::writeNodeFile(*cell, dir + "/cell.osgb"));

    osg::ref_ptr<MarkNodeHighLightVistor> visitor = new MarkNodeHighLightVistor;
    visitor->addHighlightNodeName("wall[1]");
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setPluginData("HighLightVistor", visitor.get());

    struct Case { const char* name; bool published; bool highlighted; };
    const Case cases[] = {{"published", true, true}, {"withdrawn", false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.published)
            PublishedHighlightVisitors::publish(visitor.get());
        else
            PublishedHighlightVisitors::withdraw(visitor.get());
        const std::size_t refused = PublishedHighlightVisitors::refusedLookups();
        osg::ref_ptr<osg::Node> read = osgDB::readRefNodeFile(dir + "/cell.osgb.nodemark", options.get());
        ASSERT_TRUE(read.valid());
        osg::Group* group = read->asGroup();
        ASSERT_TRUE(group && group->getNumChildren() == 1);
        EXPECT_EQ(highlighted(group->getChild(0)), c.highlighted);
        EXPECT_EQ(PublishedHighlightVisitors::refusedLookups() - refused, c.published ? 0u : 1u);
    }
}

// A playback that is replaced stops: it leaves every scene it was put in (here the engine's root
// and a globe's transform), and reports nothing more, neither date steps nor dates.
TEST_F(TwoEngines, AReplacedPlaybackLeavesEveryParentAndReportsNoMore)
{
    Viewer viewer(kHostA, cacheBase);
    const std::string whole = dir + "/whole.osgb";
    const std::string schedule = readWholeFile(dir + "/schedule.json");
    const std::string elements = readWholeFile(dir + "/elementmap.json");
    ASSERT_TRUE(viewer.engine->loadProgressControl(whole, schedule, elements));
    osg::ref_ptr<ProgressControl> first = viewer.engine->getProgressControl();
    osg::ref_ptr<osg::MatrixTransform> globe = new osg::MatrixTransform;
    globe->addChild(first.get());
    viewer.engine->root->addChild(globe.get());
    int dates = 0;
    first->todayCallback = [&dates](const std::string&, const std::string&, const std::string&) { ++dates; };
    first->setSpeed(10.0);
    first->setLoop(true);
    first->start();
    for (int i = 0; i < 200 && dates < 3; ++i)
    {
        viewer.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(dates, 3) << "the playback never played";

    ASSERT_TRUE(viewer.engine->loadProgressControl(whole, schedule, elements));
    EXPECT_NE(viewer.engine->getProgressControl(), first.get());
    EXPECT_EQ(first->getNumParents(), 0u) << "the replaced control stays in a scene";
    EXPECT_EQ(first->getState(), 0) << "the replaced control still plays";
    const int atReplacement = dates;
    for (int i = 0; i < 30; ++i)
    {
        viewer.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(dates, atReplacement) << "the replaced control kept reporting dates";
}

} // namespace
