// The generated sample building loaded by path and by http address, with a name list from the
// configuration server: the listed elements draw in the highlight colour once their cells page in,
// the others keep their look.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "SmallBuilding.h"
#include "test_highlight_support.h"

#include "model/RoomKeeper.h"

#include <BuildingGenerator.h>

#include <osg/Geode>
#include <osgDB/FileUtils>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <chrono>
#include <map>
#include <thread>

namespace {

const std::string kLoaded = "文件加载成功....";
const int kConfigPort = 8012;
// A loopback address of its own, so engines of other test processes never reach this server.
const char* const kConfigHost = "127.0.0.22";

bool reddish(const osg::Vec4ub& c) { return c.r() > 120 && c.g() < 60 && c.b() < 60; }

struct ScreenPoint { int x; int yFromTop; };

// An opaque building element seen at a pixel.
struct VisibleElement
{
    std::string name;
    ScreenPoint point;
    osg::Vec4ub plainColour;
};

class GeneratedBuilding : public EngineFixture
{
protected:
    void SetUp() override
    {
        width = 480;
        height = 360;
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        dir = scratchDirectory("model-loading-building");
        std::string error;
        ASSERT_TRUE(writeSmallBuilding(dir, error)) << error;
        path = dir + "/building.tbm";
    }

    std::string load(const std::string& model)
    {
        std::string text = model;
        return engine->loadfile(text);
    }

    // Frames until the pager has nothing left to do and the keeper has cells.
    bool framesUntilPaged()
    {
        int quiet = 0;
        for (int i = 0; i < 1500 && quiet < 10; ++i)
        {
            frames(1);
            osgDB::DatabasePager* pager = engine->viewer.getDatabasePager();
            const bool busy = pager->getRequestsInProgress() || pager->getFileRequestListSize() > 0 ||
                              pager->getDataToMergeListSize() > 0;
            quiet = busy || cellsLoaded() == 0 ? 0 : quiet + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return quiet >= 10;
    }

    unsigned int cellsLoaded()
    {
        for (unsigned int i = 0; i < engine->root->getNumChildren(); ++i)
            if (RoomKeeper* keeper = dynamic_cast<RoomKeeper*>(engine->root->getChild(i)))
                return keeper->getNumChildren();
        return 0;
    }

    // The named geode drawn in front at a pixel, or "".
    std::string elementAt(int x, int yFromTop)
    {
        osg::ref_ptr<osgUtil::LineSegmentIntersector> picker =
            new osgUtil::LineSegmentIntersector(osgUtil::Intersector::WINDOW, x + 0.5, height - 1 - yFromTop + 0.5);
        osgUtil::IntersectionVisitor iv(picker.get());
        engine->viewer.getCamera()->accept(iv);
        if (!picker->containsIntersections())
            return "";
        const osg::NodePath& nodePath = picker->getFirstIntersection().nodePath;
        for (auto it = nodePath.rbegin(); it != nodePath.rend(); ++it)
            if ((*it)->asGeode())
                return (*it)->getName();
        return "";
    }

    // Opaque elements (walls, slabs, columns, beams) seen well inside their outline, one pixel each.
    std::map<std::string, VisibleElement> visibleElements()
    {
        std::map<std::string, VisibleElement> found;
        const int margin = 4;
        for (int y = 20; y < int(height) - 20; y += 12)
            for (int x = 20; x < int(width) - 20; x += 12)
            {
                const std::string name = elementAt(x, y);
                const bool opaqueKind = name.rfind("wall[", 0) == 0 || name.rfind("slab[", 0) == 0 ||
                                        name.rfind("column[", 0) == 0 || name.rfind("beam[", 0) == 0;
                if (!opaqueKind || found.count(name))
                    continue;
                if (elementAt(x - margin, y) != name || elementAt(x + margin, y) != name ||
                    elementAt(x, y - margin) != name || elementAt(x, y + margin) != name)
                    continue;
                found[name] = VisibleElement{name, ScreenPoint{x, y}, pixel(x, y)};
            }
        return found;
    }

    std::string dir;
    std::string path;
};

// The engine may go while its pager is still reading cells; the published highlight visitor
// leaves the shared read options with it.
TEST_F(GeneratedBuilding, EngineGoesWhileItsCellsPageIn)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(kLoaded, load(path));
        frames(2);
        engine.reset();
        const osgDB::Options* options = osgDB::Registry::instance()->getOptions();
        EXPECT_TRUE(!options || !options->getPluginData("HighLightVistor"));

        engine.reset(new osgMainApp);
        engine->initViewer(window->window(), width, height);
        ASSERT_TRUE(engine->hasGraphicsContext());
    }
}

TEST_F(GeneratedBuilding, ListedElementsDrawInTheHighlightColourByPathAndByAddress)
{
    HttpTestServer config(kConfigPort, kConfigHost);
    if (!config.started())
        GTEST_SKIP() << "port " << kConfigPort << " is taken: the configuration server cannot run here";

    // The building's files on a model server as well.
    HttpTestServer models;
    ASSERT_TRUE(models.started());
    for (const std::string& file : osgDB::getDirectoryContents(dir))
        if (file != "." && file != "..")
            models.serve("/building/" + file, readWholeFile(dir + "/" + file));
    engine->setCachePath(scratchDirectory("model-loading-building-cache") + "/");

    // What the building looks like without highlighting, and which elements are in sight.
    engine->setModelConfigHost("127.0.0.3");
    ASSERT_EQ(kLoaded, load(path));
    ASSERT_TRUE(framesUntilPaged()) << "the cells never finished paging in";
    frames(2);
    std::map<std::string, VisibleElement> visible = visibleElements();
    ASSERT_GE(visible.size(), 4u) << "too few elements in sight of the home view";
    for (const auto& entry : visible)
        ASSERT_FALSE(reddish(entry.second.plainColour)) << entry.first << " is red without highlighting";

    std::vector<VisibleElement> listed;
    for (const auto& entry : visible)
        if (listed.size() < 3)
            listed.push_back(entry.second);
    const VisibleElement control = std::prev(visible.end())->second;

    // The control is listed in capitals only: names match exactly.
    std::string capitalised = control.name;
    capitalised[0] = static_cast<char>(std::toupper(capitalised[0]));
    config.serve("/Corvalis/config/model.json",
                 "[\"" + listed[0].name + "\", \"" + listed[1].name + "\", \"" + listed[2].name + "\", \"" + capitalised + "\"]",
                 "application/json");
    engine->setModelConfigHost(kConfigHost);

    struct Source { const char* name; std::string model; };
    const Source sources[] = {
        {"by path", path},
        {"by http address", models.address() + "/building/building.tbm"},
    };
    for (const Source& source : sources)
    {
        SCOPED_TRACE(source.name);
        LogCapture log;
        ASSERT_EQ(kLoaded, load(source.model));
        ASSERT_TRUE(framesUntilPaged()) << "the cells never finished paging in";
        frames(2);
        for (const VisibleElement& element : listed)
            EXPECT_TRUE(reddish(pixel(element.point.x, element.point.yFromTop)))
                << element.name << " drew " << colourText(pixel(element.point.x, element.point.yFromTop));
        EXPECT_TRUE(colourNear(pixel(control.point.x, control.point.yFromTop), control.plainColour))
            << control.name << " drew " << colourText(pixel(control.point.x, control.point.yFromTop)) << " instead of "
            << colourText(control.plainColour);
        EXPECT_TRUE(log.has("load node MarkNodeHighLightVistor")) << "no cell was highlighted as it paged in";
    }
    EXPECT_GT(models.requests("/building/building.tbm"), 0);
}

} // namespace
