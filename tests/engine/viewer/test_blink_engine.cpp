// The engine's blink, which never expires and which the engine's pick handler moves between
// elements with its phase.
#include "test_pick_support.h"

#include <bim/ScintillationNodeCallBack.h>

using TqEarthUtil::ScintillationNodeCallBack;
using namespace picktest;

namespace {

const osg::Vec4ub kRedSeen(255, 0, 0, 255);
const osg::Vec4ub kBlueSeen(0, 0, 255, 255);

class EngineBlink : public PickScene
{
};

} // namespace

TEST_F(EngineBlink, NeverExpiresWhateverItsSeconds)
{
    osg::Geode* wall = addBox("wall[1]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    frames(1);
    osg::ref_ptr<ScintillationNodeCallBack> blink = new ScintillationNodeCallBack(0);
    ASSERT_EQ(libraryOf(blink.get()), "libbim.so") << "this program must reach the engine's blink";
    EXPECT_EQ(blink->getSeconds(), 0);
    osg::ref_ptr<ScintillationNodeCallBack> copy = new ScintillationNodeCallBack(*blink);
    EXPECT_EQ(copy->getSeconds(), 0);
    copy = 0; // frees only its own timer

    wall->addUpdateCallback(blink.get());
    const std::vector<Sample> samples = record(1.8, front(osg::Vec3d(), 8), kRedSeen, wall);
    const std::vector<size_t> at = toggles(samples, false);
    EXPECT_GE(at.size(), 3u) << "dims and restores every half second";
    expectHalfSecondToggles(samples, at);
    for (const Sample& s : samples)
        ASSERT_TRUE(s.installed) << "the engine's blink never takes itself off";

    wall->removeUpdateCallback(blink.get());
}

// Moved to another element, the one blink goes on where it was: after it has just dimmed the first
// element, its next toggle is a restore, invisible on the freshly picked element, and the second
// element dims only a whole second after the first one did.
TEST_F(EngineBlink, MovedBlinkRunsOnWithItsPhase)
{
    osg::Geode* a = addBox("door[1]", osg::Vec3d(-8, 0, 0), 6.0f, kRed);
    osg::Geode* b = addBox("door[2]", osg::Vec3d(8, 0, 0), 6.0f, kBlue);
    engine->QueryModelID(true);
    frames(1);
    click(kLeft, front(a->getBound().center(), 6));
    ASSERT_TRUE(a->getUpdateCallback());

    // Frames until a has just dimmed, seen going from full to dim: the frame that handled the
    // click may have dimmed it already, at a time no sample bounds.
    const bool dimAfterClick = colourNear(pixelAt(front(a->getBound().center(), 6)), overClear(kRedSeen, 0.3), 6);
    std::vector<Sample> aSamples;
    for (int i = 0; i < 2000; ++i)
    {
        const bool wasDim = aSamples.empty() ? dimAfterClick : aSamples.back().dim;
        const std::vector<Sample> one = record(0.0001, front(a->getBound().center(), 6), kRedSeen, a);
        ASSERT_EQ(one.size(), 1u);
        aSamples.push_back(one[0]);
        if (one[0].dim && !wasDim)
            break;
    }
    ASSERT_TRUE(aSamples.back().dim) << "the first element never dimmed";
    const Sample dimmedA = aSamples.back();

    click(kLeft, front(b->getBound().center(), 6));
    ASSERT_TRUE(b->getUpdateCallback());
    EXPECT_FALSE(a->getUpdateCallback());
    const std::vector<Sample> bSamples = record(1.8, front(b->getBound().center(), 6), kBlueSeen, b);
    const std::vector<size_t> at = toggles(bSamples, false);
    ASSERT_FALSE(at.empty()) << "the second element never dimmed";
    EXPECT_TRUE(bSamples[at[0]].dim);
    EXPECT_GT(bSamples[at[0]].end - dimmedA.start, 1.0)
        << "a restore comes first, half a second after the first element dimmed; the dim half a second later";
    expectHalfSecondToggles(bSamples, at);
}
