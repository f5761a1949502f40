// The generated building in the engine: it loads as a ".tbm", shows lit on the clear colour from
// its home view through its top-level cells, and pages its fine cells in around an eye inside it
// and out again after it left.
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "model/RoomKeeper.h"

#include <BuildingGenerator.h>

#include <chrono>
#include <thread>

namespace {

class BuildingView : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string dir = scratchDirectory("building_view");
        lumora::BuildingSpec spec;
        spec.elements = 2000;
        std::string error;
        ASSERT_TRUE(lumora::writeBuilding(spec, dir, report, error)) << error;
        plan = lumora::BuildingPlan::make(spec);
        std::string path = report.rootFile;
        ASSERT_EQ("文件加载成功....", engine->loadfile(path));
        for (unsigned int i = 0; i < engine->root->getNumChildren() && !keeper; ++i)
            keeper = dynamic_cast<RoomKeeper*>(engine->root->getChild(i));
        ASSERT_NE(nullptr, keeper) << "the model is not a room keeper";
    }

    // Live cells of a level.
    int live(int level) const
    {
        int count = 0;
        for (unsigned int i = 0; i < keeper->getNumChildren(); ++i)
        {
            Room* room = dynamic_cast<Room*>(keeper->getChild(i));
            if (room && std::atoi(room->getName().substr(1, 2).c_str()) == level)
                ++count;
        }
        return count;
    }

    // Runs frames until pred holds (at most maxFrames); true when it held.
    template <class Pred>
    bool framesUntil(Pred pred, int maxFrames = 2000)
    {
        for (int i = 0; i < maxFrames; ++i)
        {
            frames(1);
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Share of the pixels of the middle third of the frame that are not the clear colour.
    double coveredShare()
    {
        int covered = 0, all = 0;
        for (unsigned int y = height / 3; y < 2 * height / 3; y += 2)
            for (unsigned int x = width / 3; x < 2 * width / 3; x += 2, ++all)
                if (!colourNear(pixel(x, y), kClearColour, 6))
                    ++covered;
        return all ? double(covered) / all : 0.0;
    }

    lumora::BuildingReport report;
    lumora::BuildingPlan plan;
    RoomKeeper* keeper = nullptr;
};

} // namespace

TEST_F(BuildingView, TheHomeViewShowsTheWholeBuildingLit)
{
    const int top = plan.topLevel();
    ASSERT_TRUE(framesUntil([&] { return live(top) == int(report.cellsPerLevel[top]); })) << "the top cells never came";
    frames(3);
    EXPECT_EQ(0, live(0)) << "the fine cells are far from the home view";
    // From the home view the building shows through its large elements, the facade walls; the
    // glazing is on the finest level, so the window openings are seen through.
    EXPECT_GT(coveredShare(), 0.8) << "the building does not fill the middle of the view";
    const osg::Vec4ub centre = pixel(width / 2, height / 2);
    EXPECT_FALSE(colourNear(centre, kClearColour)) << colourText(centre);
    EXPECT_FALSE(colourNear(centre, osg::Vec4ub(0, 0, 0, 255), 20)) << "unlit: " << colourText(centre);
}

TEST_F(BuildingView, FineCellsPageInAroundAnEyeInsideAndOutAfterItLeft)
{
    const int top = plan.topLevel();
    ASSERT_TRUE(framesUntil([&] { return live(top) == int(report.cellsPerLevel[top]); }));
    // Stand on the second storey in a corner bay, looking across the floor.
    const osg::BoundingBox box = plan.bounds();
    const osg::Vec3d inside(box.xMin() + 1.5, box.yMin() + 1.5, plan.storeyHeight + 1.6);
    const osg::Vec3d across(box.center().x(), box.center().y(), inside.z());
    engine->setHomePostion(inside, across, osg::Vec3d(0, 0, 1));
    engine->home();
    ASSERT_TRUE(framesUntil([&] { return live(0) >= 8; })) << "fine cells did not page in: " << live(0);
    frames(30);
    EXPECT_LE(live(0), 27) << "more than the block around the eye";
    EXPECT_GT(coveredShare(), 0.5) << "nothing drawn inside the building";

    const osg::Vec3d eye = plan.homeEye();
    engine->setHomePostion(eye, plan.homeCenter(), osg::Vec3d(0, 0, 1));
    engine->home();
    const double leftAt = engine->viewer.getFrameStamp()->getReferenceTime();
    ASSERT_TRUE(framesUntil([&] { return live(0) == 0; }, 100000)) << "fine cells stayed";
    EXPECT_GT(engine->viewer.getFrameStamp()->getReferenceTime() - leftAt, 3.0);
    EXPECT_EQ(int(report.cellsPerLevel[top]), live(top)) << "the top cells around the home view stay";
}
