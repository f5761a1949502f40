// Room paging with OpenSceneGraph's database pager on real frames: which cells page in around the
// eye, when cells that left the block go, broken cells, and each cell's bookkeeping staying in its
// own slot while loads overlap and finish out of order.
#include <gtest/gtest.h>

#include "test_room_support.h"
#include "ScratchDirectory.h"

#include <hostwindow/HostWindow.h>

#include <PagedModel.h>

#include <osgDB/DatabasePager>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>
#include <osgViewer/Viewer>


#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

// Last: Xlib defines macros that clash with other headers.
#include <osgViewer/api/X11/GraphicsWindowX11>

using namespace roomtest;

namespace {

// Counts the reads of each file (by simple name) and delays them, so that loads overlap.
class CountingReads : public osgDB::Registry::ReadFileCallback
{
public:
    explicit CountingReads(std::map<std::string, int> delaysMs = {}) : delays(delaysMs) {}

    // The first reads of a file (by simple name) fail, as a server that does not answer.
    void failFirstReads(const std::string& name, int count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        failures[name] = count;
    }

    osgDB::ReaderWriter::ReadResult readNode(const std::string& file, const osgDB::Options* options) override
    {
        const std::string name = osgDB::getStrippedName(file);
        int delay = 0;
        bool fail = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++counts[name];
            auto d = delays.find(name);
            if (d != delays.end())
                delay = d->second;
            auto f = failures.find(name);
            if (f != failures.end() && f->second > 0)
            {
                --f->second;
                fail = true;
            }
        }
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (fail)
            return osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE;
        return osgDB::Registry::ReadFileCallback::readNode(file, options);
    }

    int count(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto c = counts.find(name);
        return c == counts.end() ? 0 : c->second;
    }
    int total() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        int sum = 0;
        for (const auto& c : counts)
            sum += c.second;
        return sum;
    }

private:
    mutable std::mutex mutex;
    std::map<std::string, int> counts;
    std::map<std::string, int> delays;
    std::map<std::string, int> failures;
};

// A viewer on a small X11 window whose camera stands where the test puts it. Cells are read by
// the viewer's own database pager with its PagedLOD target at 0, so cells expire as soon as they
// may.
class PagingViewerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initX11Threads();
        window.reset(new HostWindow(96, 72, "lumora-rooms"));
        if (!window->valid())
            GTEST_SKIP() << "no X display (run the tests under xvfb-run)";

        osg::ref_ptr<osg::GraphicsContext> gc = window->createGraphicsContext(0);
        ASSERT_TRUE(gc.valid()) << "no graphics context on the test window";

        viewer.reset(new osgViewer::Viewer);
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        viewer->getCamera()->setGraphicsContext(gc.get());
        viewer->getCamera()->setViewport(new osg::Viewport(0, 0, 96, 72));
        viewer->getCamera()->setProjectionMatrixAsPerspective(60.0, 96.0 / 72.0, 0.1, 1000.0);
        viewer->getDatabasePager()->setTargetMaximumNumberOfPageLOD(0);
        // Several reading threads, so that loads overlap and finish out of order.
        viewer->getDatabasePager()->setUpThreads(4, 1);

        reads = new CountingReads(delays);
        osgDB::Registry::instance()->setReadFileCallback(reads.get());
    }

    void TearDown() override
    {
        if (viewer)
        {
            viewer->setSceneData(0);
            viewer->getDatabasePager()->cancel();
        }
        viewer.reset();
        osgDB::Registry::instance()->setReadFileCallback(0);
        window.reset();
    }

    // Writes one cell file per key (a box at the cell's centre) and a keeper over them, in key order.
    void makeModel(const std::string& dirName, const std::vector<std::string>& keys, const std::string& ranges,
                   const std::set<std::string>& badCentres = {})
    {
        dir = scratchDirectory(dirName);
        std::vector<float> sizes;
        parseRanges(ranges, sizes);
        for (const std::string& key : keys)
        {
            const int level = std::atoi(key.substr(1, 2).c_str());
            int x = 0, y = 0, z = 0;
            std::sscanf(key.c_str() + 3, "%dX%dY%dZ", &x, &y, &z);
            const osg::Vec3 centre = osg::Vec3(x, y, z) * sizes[level];
            osg::ref_ptr<osg::LOD> cell = simpleCell(key, centre);
            if (badCentres.count(key))
                cell->setUserValue("CenterList", std::string("1,2;"));
            std::string error;
            ASSERT_TRUE(lumora::writeNodeAtomically(*cell, dir + "/" + key + ".osgb", &error)) << error;
        }
        keeper = toRoomKeeper(pagedRoot(keys, ranges).get());
        ASSERT_TRUE(keeper.valid());
        keeper->setDatabasePath(dir);
        viewer->setSceneData(keeper.get());
    }

    void frame(const osg::Vec3& eye)
    {
        viewer->getCamera()->setViewMatrixAsLookAt(eye, eye + osg::Vec3(0, 1, 0), osg::Vec3(0, 0, 1));
        viewer->frame();
    }
    double now() const { return viewer->getFrameStamp()->getReferenceTime(); }
    unsigned int frameNumber() const { return viewer->getFrameStamp()->getFrameNumber(); }

    // Names of the cells that are live Rooms.
    std::set<std::string> resident() const
    {
        std::set<std::string> names;
        for (unsigned int i = 0; i < keeper->getNumChildren(); ++i)
            if (dynamic_cast<Room*>(keeper->getChild(i)))
                names.insert(keeper->getChild(i)->getName());
        return names;
    }

    // Runs frames at eye until every wanted cell is live (at most maxFrames).
    bool waitFor(const osg::Vec3& eye, const std::set<std::string>& wanted, int maxFrames = 3000)
    {
        for (int i = 0; i < maxFrames; ++i)
        {
            frame(eye);
            const std::set<std::string> live = resident();
            if (std::includes(live.begin(), live.end(), wanted.begin(), wanted.end()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::map<std::string, int> delays;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<CountingReads> reads;
    osg::ref_ptr<RoomKeeper> keeper;
    std::string dir;
};

std::vector<std::string> row(int level, int from, int to)
{
    std::vector<std::string> keys;
    for (int x = from; x <= to; ++x)
        keys.push_back(makeCellName(level, x, 0, 0));
    return keys;
}

std::set<std::string> cellsAt(int level, std::initializer_list<int> xs)
{
    std::set<std::string> keys;
    for (int x : xs)
        keys.insert(makeCellName(level, x, 0, 0));
    return keys;
}

std::string text(const std::set<std::string>& names)
{
    std::ostringstream out;
    for (const std::string& n : names)
        out << n << " ";
    return out.str();
}

} // namespace

TEST_F(PagingViewerTest, TheCellsAroundTheEyePageIn)
{
    struct Case
    {
        float x;
        std::set<std::string> cells;
    } cases[] = {
        {0.0f, cellsAt(0, {-1, 0, 1})},
        {15.0f, cellsAt(0, {1, 2, 3})},
        {-12.0f, cellsAt(0, {-2, -1, 0})},
    };
    for (const Case& c : cases)
    {
        makeModel("rooms_row", row(0, -3, 3), "10;");
        const osg::Vec3 eye(c.x, 0, 0);
        ASSERT_TRUE(waitFor(eye, c.cells)) << "eye at x = " << c.x << ": live " << text(resident());
        for (int i = 0; i < 30; ++i)
            frame(eye);
        EXPECT_EQ(c.cells, resident()) << "eye at x = " << c.x;
        for (const std::string& key : c.cells)
            EXPECT_EQ(1, reads->count(key)) << key;
        EXPECT_EQ(3, reads->total()) << "eye at x = " << c.x << ": only the three cells are read";
        viewer->setSceneData(0);
        reads = new CountingReads;
        osgDB::Registry::instance()->setReadFileCallback(reads.get());
    }
}

TEST_F(PagingViewerTest, CellsThatLeftTheBlockGoAfterBothThreeSecondsAnd180Frames)
{
    makeModel("rooms_expiry", row(0, -3, 3), "10;");
    const std::set<std::string> before = cellsAt(0, {-1, 0, 1});
    const std::set<std::string> after = cellsAt(0, {2, 3});
    ASSERT_TRUE(waitFor(osg::Vec3(0, 0, 0), before)) << text(resident());
    frame(osg::Vec3(0, 0, 0));
    const double leftAt = now();
    const unsigned int leftFrame = frameNumber();

    // Slow frames: three seconds pass long before 180 frames do; the old cells stay.
    const osg::Vec3 eye(25, 0, 0);
    while (now() - leftAt < 3.3)
    {
        frame(eye);
        ASSERT_LT(frameNumber() - leftFrame, 180u) << "frames came too fast for this check";
        const std::set<std::string> live = resident();
        for (const std::string& key : before)
            ASSERT_TRUE(live.count(key)) << key << " went after " << now() - leftAt << " s and "
                                         << frameNumber() - leftFrame << " frames";
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const std::set<std::string> liveNow = resident();
    ASSERT_TRUE(std::includes(liveNow.begin(), liveNow.end(), after.begin(), after.end())) << text(liveNow);

    // Fast frames: the old cells go once 180 frames have passed too, and not later.
    int overdueFrames = 0;
    while (resident() != after)
    {
        frame(eye);
        const unsigned int frames = frameNumber() - leftFrame;
        if (resident() == after)
        {
            EXPECT_GT(frames, 180u);
            EXPECT_GT(now() - leftAt, 3.0);
            break;
        }
        if (frames > 183)
            ++overdueFrames;
        ASSERT_LT(overdueFrames, 3) << "the old cells stayed after their time and frames: " << text(resident());
    }
    EXPECT_EQ(after, resident());
    for (const std::string& key : before)
        EXPECT_EQ(1, reads->count(key)) << key;
}

TEST_F(PagingViewerTest, ABrokenCellIsReadOnce)
{
    LogCapture log;
    makeModel("rooms_broken", row(0, -1, 1), "10;", {"L00+0X+0Y+0Z"});
    ASSERT_TRUE(waitFor(osg::Vec3(), cellsAt(0, {-1, 1}))) << text(resident());
    for (int i = 0; i < 300; ++i)
        frame(osg::Vec3());
    EXPECT_EQ(1, reads->count("L00+0X+0Y+0Z"));
    EXPECT_EQ(1u, keeper->getNumBrokenCells());
    EXPECT_EQ(2u, keeper->getNumChildren()) << "the broken cell is not kept";
    EXPECT_EQ(1u, log.linesWith("read center error: 1,2;").size());
    EXPECT_EQ(cellsAt(0, {-1, 1}), resident());
}

// With the viewer's own pager: a cell file whose root is named as no cell, read beside a cell whose
// reads always fail. The unusable file is read once and is not kept; the failing one is asked for
// again after each back-off.
TEST_F(PagingViewerTest, AnUnusableCellBesideAFailingReadIsReadOnce)
{
    LogCapture log;
    reads->failFirstReads("L00-1X+0Y+0Z", 1000);
    makeModel("rooms_unusable_and_failing", row(0, -1, 1), "10;");
    std::string error;
    ASSERT_TRUE(lumora::writeNodeAtomically(*simpleCell("NotACell", osg::Vec3(10, 0, 0)), dir + "/L00+1X+0Y+0Z.osgb", &error))
        << error;
    ASSERT_TRUE(waitFor(osg::Vec3(), cellsAt(0, {0}))) << text(resident());
    // Until the failing file has been asked for twice more, each after its back-off.
    for (int i = 0; i < 20000 && reads->count("L00-1X+0Y+0Z") < 3; ++i)
    {
        frame(osg::Vec3());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(3, reads->count("L00-1X+0Y+0Z"));
    EXPECT_EQ(1, reads->count("L00+1X+0Y+0Z")) << "the unusable file is read once";
    EXPECT_EQ(std::vector<std::string>({"L00+0X+0Y+0Z"}), childNames(*keeper)) << "nothing unusable stays";
    EXPECT_EQ(1u, keeper->getNumBrokenCells());
    EXPECT_EQ(1u, log.linesWith("L00+1X+0Y+0Z.osgb\" gave no usable cell").size());
    EXPECT_EQ(1u, log.linesWith("L00-1X+0Y+0Z.osgb\" could not be read").size());
}

// A read that fails is asked for again a few seconds later, and the cell then pages in.
TEST_F(PagingViewerTest, AFailedReadIsReadAgainLater)
{
    LogCapture log;
    reads->failFirstReads("L00+0X+0Y+0Z", 1);
    makeModel("rooms_failed_read", row(0, -1, 1), "10;");
    ASSERT_TRUE(waitFor(osg::Vec3(), cellsAt(0, {-1, 1}))) << text(resident());
    const double failedBy = now();
    ASSERT_TRUE(waitFor(osg::Vec3(), cellsAt(0, {-1, 0, 1}), 20000)) << "the cell never came: " << text(resident());
    EXPECT_GT(now() - failedBy, 2.0) << "asked again only after a few seconds";
    EXPECT_EQ(2, reads->count("L00+0X+0Y+0Z"));
    EXPECT_EQ(0u, keeper->getNumBrokenCells());
    EXPECT_EQ(1u, log.linesWith("could not be read").size());
}

// ---------------------------------------------------------------------------------------------
// Each cell's bookkeeping in its own slot

namespace {

struct Stop
{
    float x;
    double holdSeconds;   // after every cell of the block is live
};

} // namespace

class SlotBookkeepingTest : public PagingViewerTest
{
protected:
    // Walks the eye along the stops and checks every frame: no cell is a child twice, each cell is
    // read exactly once for each time it is needed while not live, and no cell that left the block
    // goes before, or stays long after, both its 3 seconds and 180 frames have passed.
    void walk(const std::vector<std::string>& keys, const std::vector<float>& sizes, const std::vector<Stop>& stops)
    {
        struct Seen
        {
            double time = 0.0;
            unsigned int frame = 0;
            int overdue = 0;
        };
        std::map<std::string, Seen> lastSeen;
        std::map<std::string, int> expectedReads;
        std::set<std::string> awaited;

        auto blockAt = [&](float x) {
            std::set<std::string> block;
            for (const std::string& key : keys)
            {
                const int level = std::atoi(key.substr(1, 2).c_str());
                const int cx = std::atoi(key.c_str() + 3);
                if (std::abs(cx - cellIndexOf(x, sizes[level])) <= 1)
                    block.insert(key);
            }
            return block;
        };

        std::set<std::string> previous;
        for (const Stop& stop : stops)
        {
            const osg::Vec3 eye(stop.x, 0, 0);
            const std::set<std::string> block = blockAt(stop.x);
            double readyAt = -1.0;
            for (int i = 0; i < 20000; ++i)
            {
                frame(eye);
                const double t = now();
                const unsigned int f = frameNumber();

                std::map<std::string, int> copies;
                for (unsigned int c = 0; c < keeper->getNumChildren(); ++c)
                    ++copies[keeper->getChild(c)->getName()];
                for (const auto& copy : copies)
                    ASSERT_EQ(1, copy.second) << copy.first << " is a child " << copy.second << " times";

                const std::set<std::string> live = resident();
                for (const std::string& key : previous)
                    if (!live.count(key))
                    {
                        const Seen& seen = lastSeen[key];
                        EXPECT_GT(t - seen.time, 3.0) << key << " went early";
                        EXPECT_GT(f - seen.frame, 180u) << key << " went early";
                    }
                for (const std::string& key : live)
                {
                    Seen& seen = lastSeen[key];
                    if (block.count(key))
                    {
                        seen.time = t;
                        seen.frame = f;
                        seen.overdue = 0;
                    }
                    else if (t - seen.time > 3.25 && f - seen.frame > 183)
                    {
                        ASSERT_LT(++seen.overdue, 3) << key << " stays after both its time and frames";
                    }
                }
                for (const std::string& key : block)
                {
                    if (live.count(key))
                        awaited.erase(key);
                    else if (!awaited.count(key))
                    {
                        awaited.insert(key);
                        ++expectedReads[key];
                    }
                }
                previous = live;

                const bool ready = std::includes(live.begin(), live.end(), block.begin(), block.end());
                if (ready && readyAt < 0.0)
                    readyAt = t;
                if (readyAt >= 0.0 && t - readyAt >= stop.holdSeconds)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_GE(readyAt, 0.0) << "the block at x = " << stop.x << " never became live: " << text(resident());
        }

        for (const std::string& key : keys)
            EXPECT_EQ(expectedReads[key], reads->count(key)) << key << " read a different number of times than needed";
    }
};

TEST_F(SlotBookkeepingTest, ARowOfCellsInFileOrder)
{
    const std::vector<std::string> keys = row(0, -4, 4);
    for (std::size_t i = 0; i < keys.size(); ++i)
        delays[keys[i]] = 40 + 60 * static_cast<int>((keys.size() - i) % 3);
    reads = new CountingReads(delays);
    osgDB::Registry::instance()->setReadFileCallback(reads.get());
    makeModel("rooms_slots_row", keys, "10;");
    walk(keys, {10.0f},
         {{-30.0f, 0.3}, {0.0f, 0.3}, {30.0f, 3.6}, {0.0f, 0.3}, {-30.0f, 3.6}, {30.0f, 3.6}, {-10.0f, 3.6}});
}

TEST_F(SlotBookkeepingTest, TwoLevelsOfCells)
{
    std::vector<std::string> keys = row(0, -4, 4);
    const std::vector<std::string> coarse = row(1, -1, 1);
    keys.insert(keys.end(), coarse.begin(), coarse.end());
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size(); ++i)
        delays[keys[i]] = 40 + 50 * static_cast<int>(i % 4);
    reads = new CountingReads(delays);
    osgDB::Registry::instance()->setReadFileCallback(reads.get());
    makeModel("rooms_slots_levels", keys, "10;30;");
    walk(keys, {10.0f, 30.0f},
         {{-30.0f, 0.3}, {0.0f, 0.3}, {30.0f, 3.6}, {0.0f, 0.3}, {-30.0f, 3.6}, {30.0f, 3.6}, {-10.0f, 3.6}});
}
