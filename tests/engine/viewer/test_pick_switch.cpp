// Switching element picking on and off in the engine, and the callbacks it hands picks to.
#include "test_pick_support.h"

#include <bim/PickBimArchitectureHandler.h>

using namespace picktest;

namespace {

// Tests each of the view's event handlers by its dynamic type and counts the pick handlers. The
// tests expect the count to be 0 or 1.
unsigned countPickHandlers(osgMainApp& engine)
{
    unsigned n = 0;
    for (auto& handler : engine.viewer.getEventHandlers())
        if (dynamic_cast<TavrinKits::PickBimArchitectureHandler*>(handler.get()))
            ++n;
    return n;
}

// Unlike EnginePicking, this fixture leaves picking off and registers nothing. Each test chooses
// when to call addCallBack and QueryModelID.
class PickingSwitch : public PickScene
{
protected:
    void TearDown() override
    {
        PickScene::TearDown();
        recorder = 0;
    }

    // The recorder is created with the fixture object, before SetUp, and released after the base
    // tear-down.
    osg::ref_ptr<RecordingCallBack> recorder = new RecordingCallBack;
};

} // namespace

TEST_F(PickingSwitch, OffAfterConstructionChangesNothing)
{
    // Both sizes are taken first, so switching off while already off can be shown to add or remove
    // nothing.
    const size_t handlers = engine->viewer.getEventHandlers().size();
    const unsigned children = engine->root->getNumChildren();
    EXPECT_EQ(countPickHandlers(*engine), 0u) << "picking is off after construction";

    engine->QueryModelID(false);
    EXPECT_EQ(engine->viewer.getEventHandlers().size(), handlers);
    EXPECT_EQ(engine->root->getNumChildren(), children);
}

TEST_F(PickingSwitch, OnTwiceAddsTheHandlerAndItsPickRootOnce)
{
    const unsigned children = engine->root->getNumChildren();
    engine->QueryModelID(true);
    engine->QueryModelID(true);
    EXPECT_EQ(countPickHandlers(*engine), 1u);
    ASSERT_EQ(engine->root->getNumChildren(), children + 1);
    osg::Node* pickRoot = pickHandlerOf(*engine)->getPickRoot();
    // children is the count from before picking was switched on, so an index equal to it means the
    // last slot.
    EXPECT_EQ(engine->root->getChildIndex(pickRoot), children) << "the pick root is the one child added";

    engine->QueryModelID(false);
    EXPECT_EQ(countPickHandlers(*engine), 0u);
    EXPECT_EQ(engine->root->getNumChildren(), children) << "the pick root leaves with the handler";
}

TEST_F(PickingSwitch, OffStopsTheBlinkAndKeepsTheCallbacks)
{
    osg::Geode* wall = addBox("wall[31]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    engine->addCallBack(recorder.get());
    engine->QueryModelID(true);
    frames(1);
    click(kLeft, osg::Vec3d(0, -4, 0));
    ASSERT_EQ(recorder->ids, std::vector<int>({31}));
    ASSERT_TRUE(wall->getUpdateCallback());
    // Switch off while the element is dimmed, so the restore shows.
    std::vector<Sample> samples = record(0.8, osg::Vec3d(0, -4, 0), osg::Vec4ub(255, 0, 0, 255), wall);
    // The first 0.8 seconds may end in a restored phase. The loop records 10 ms more at a time, up
    // to 200 times (about 2 seconds), until the last sample is dim.
    for (int i = 0; i < 200 && !(samples.size() && samples.back().dim); ++i)
        samples = record(0.01, osg::Vec3d(0, -4, 0), osg::Vec4ub(255, 0, 0, 255), wall);
    ASSERT_TRUE(samples.size() && samples.back().dim) << "the element never dimmed";

    engine->QueryModelID(false);
    EXPECT_FALSE(wall->getUpdateCallback()) << "switching picking off stops the blink";
    frames(1);
    EXPECT_TRUE(colourNear(pixelAt(osg::Vec3d(0, -4, 0)), osg::Vec4ub(255, 0, 0, 255), 4))
        << "and the element is fully opaque: " << colourText(pixelAt(osg::Vec3d(0, -4, 0)));

    // A click while picking is off reports nothing, even though the recorder is still registered,
    // as the last check shows.
    click(kLeft, osg::Vec3d(0, -4, 0));
    EXPECT_EQ(recorder->ids.size(), 1u) << "no picks while picking is off";

    engine->QueryModelID(true);
    click(kLeft, osg::Vec3d(0, -4, 0));
    EXPECT_EQ(recorder->ids, std::vector<int>({31, 31})) << "the callback stayed registered";
}

TEST_F(PickingSwitch, CallbackAddedWhilePickingIsOffHearsLaterPicks)
{
    addBox("wall[32]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    engine->addCallBack(0); // ignored
    engine->addCallBack(recorder.get());
    frames(1);
    // Before picking is switched on, a registered callback receives no pick.
    click(kLeft, osg::Vec3d(0, -4, 0));
    EXPECT_TRUE(recorder->ids.empty());

    engine->QueryModelID(true);
    click(kLeft, osg::Vec3d(0, -4, 0));
    EXPECT_EQ(recorder->ids, std::vector<int>({32}));
}
