// The kit's blink, which takes itself off its element after its seconds. The elements stand in an
// engine's scene only to be drawn; the blinks are the kit library's (see test_blink_kit.cmake).
#include "test_pick_support.h"

#include <TqEarthKits/ScintillationNodeCallBack.h>

using TqEarthUtil::ScintillationNodeCallBack;
using namespace picktest;

namespace {

// The colours expected at full opacity, compared with each sample to decide whether the element is
// dimmed.
const osg::Vec4ub kRedSeen(255, 0, 0, 255);
const osg::Vec4ub kBlueSeen(0, 0, 255, 255);

// The first sample after which the element no longer carries the blink, or samples.size().
size_t removedAt(const std::vector<Sample>& samples)
{
    // Returns the first sample without the blink. For installed flags true, true, false, false it
    // returns 2; when every flag is true it returns the size, which callers assert against.
    for (size_t i = 0; i < samples.size(); ++i)
        if (!samples[i].installed)
            return i;
    return samples.size();
}

// Toggles before index end.
std::vector<size_t> togglesBefore(const std::vector<Sample>& samples, size_t end)
{
    // Drops toggles at or after end. For toggles {3, 100, 200} and end 150 the result is {3, 100},
    // which keeps only the changes made while the blink was installed.
    std::vector<size_t> at = toggles(samples, false);
    while (!at.empty() && at.back() >= end)
        at.pop_back();
    return at;
}

// Adds a helper that installs a kit blink on an element of the drawn scene and brackets its clock.
class KitBlink : public PickScene
{
protected:
    // A new blink on element, held by the element alone; c0 and c1 bracket its clock's start.
    osg::observer_ptr<ScintillationNodeCallBack> install(osg::Node* element, int seconds, double& c0, double& c1)
    {
        // c0 and c1 bracket the blink's construction, so its clock starts somewhere between them.
        c0 = clock.time_s();
        osg::ref_ptr<ScintillationNodeCallBack> blink = new ScintillationNodeCallBack(seconds);
        c1 = clock.time_s();
        // Adds the blink to the element's update callbacks instead of setting it, so a blink
        // already there stays in front of it.
        element->addUpdateCallback(blink.get());
        // The local ref_ptr ends with this call, so the element holds the only reference. The
        // returned observer goes invalid as soon as the blink releases itself.
        return blink.get();
    }
};

} // namespace

TEST(KitBlinkClass, IsTheKitLibrarysOwnAndLastsTwentySecondsByDefault)
{
    osg::ref_ptr<ScintillationNodeCallBack> blink = new ScintillationNodeCallBack;
    EXPECT_EQ(libraryOf(blink.get()), "libTqEarthKits.so")
        << "this program must reach the kit's blink, not the engine's of the same name";
    // The default and an explicit count are both read back through getSeconds.
    EXPECT_EQ(blink->getSeconds(), 20);
    EXPECT_EQ(osg::ref_ptr<ScintillationNodeCallBack>(new ScintillationNodeCallBack(3))->getSeconds(), 3);
}

TEST_F(KitBlink, DimsEveryHalfSecondThenEndsOpaqueAndTakesItselfOff)
{
    osg::Geode* wall = addBox("wall[1]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    // One frame is drawn before the blink exists, so the first sample already sees a drawn,
    // undimmed element.
    frames(1);
    double c0, c1;
    osg::observer_ptr<ScintillationNodeCallBack> blink = install(wall, 2, c0, c1);

    // Samples for 2.8 seconds, 0.8 beyond the blink's 2, so its removal falls within the
    // recording.
    const std::vector<Sample> samples = record(2.8, front(osg::Vec3d(), 8), kRedSeen, wall);
    const size_t removed = removedAt(samples);
    ASSERT_LT(removed, samples.size()) << "the blink never took itself off";
    const std::vector<size_t> at = togglesBefore(samples, removed);
    // In two seconds toggles fall near 0.5, 1.0 and 1.5 seconds, which gives the three asserted.
    ASSERT_GE(at.size(), 3u) << "dim, restore and dim again within two seconds";

    EXPECT_TRUE(samples[at[0]].dim) << "the first toggle dims";
    EXPECT_GT(samples[at[0]].end - c0, 0.5) << "not before half a second on the blink's clock";
    if (at[0] > 0)
        EXPECT_LE(samples[at[0] - 1].start - c1, 0.5) << "but on the first frame after it";
    expectHalfSecondToggles(samples, at);

    // The removal is bracketed like the first toggle: after 2 seconds on the blink's clock, but on
    // the first pass after that.
    EXPECT_GT(samples[removed].end - c0, 2.0) << "it lives its two seconds";
    if (removed > 0)
        EXPECT_LE(samples[removed - 1].start - c1, 2.0) << "and ends on the first frame after them";
    // Every sample from the removal on shows full colour, so the blink always leaves the element
    // undimmed.
    for (size_t i = removed; i < samples.size(); ++i)
        ASSERT_FALSE(samples[i].dim) << "the element ends fully opaque";
    // The check is that the removed blink left no blend colour behind on the element.
    EXPECT_TRUE(noBlendColour(wall));
    EXPECT_FALSE(blink.valid()) << "the element held the last reference";
}

TEST_F(KitBlink, ZeroSecondsEndsOnTheFirstCallWithoutDimming)
{
    osg::Geode* wall = addBox("wall[2]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    frames(1);
    double c0, c1;
    osg::observer_ptr<ScintillationNodeCallBack> blink = install(wall, 0, c0, c1);
    // A single frame runs the zero-second blink once, which is enough for it to remove itself.
    frames(1);
    EXPECT_FALSE(wall->getUpdateCallback()) << "gone after its first call";
    // The observer going invalid shows that the element held the last reference and that the
    // release inside the callback did not break the frame.
    EXPECT_FALSE(blink.valid()) << "and released inside that call without harm";
    EXPECT_TRUE(colourNear(pixelAt(front(osg::Vec3d(), 8)), kRedSeen, 4)) << "never dimmed";
}

// All blinks of the library share one toggle state: the older one keeps it to itself, and the
// younger one starts the moment the older one ends.
TEST_F(KitBlink, TwoBlinksOneSecondApartTakeTurns)
{
    osg::Geode* first = addBox("wall[3]", osg::Vec3d(-8, 0, 0), 6.0f, kRed);
    osg::Geode* second = addBox("wall[4]", osg::Vec3d(8, 0, 0), 6.0f, kBlue); // updated after the first
    frames(1);
    double c0, c1;
    install(first, 2, c0, c1);
    // Only the first blink is recorded for one second, so the second one starts a second later.
    record(1.0, front(first->getBound().center(), 6), kRedSeen, first);
    double d0, d1;
    install(second, 2, d0, d1);

    const std::vector<std::vector<Sample> > samples =
        record(2.6, {Watch{front(first->getBound().center(), 6), kRedSeen, first},
                     Watch{front(second->getBound().center(), 6), kBlueSeen, second}});
    const std::vector<Sample>& a = samples[0];
    const std::vector<Sample>& b = samples[1];
    const size_t aEnds = removedAt(a);
    const size_t bEnds = removedAt(b);
    ASSERT_LT(aEnds, a.size());
    ASSERT_LT(bEnds, b.size()) << "the second blink ends too";

    // Up to the first blink's removal, every sample of the second element is undimmed.
    for (size_t i = 0; i < aEnds; ++i)
        ASSERT_FALSE(b[i].dim) << "the second element waits while the first blink runs (frame " << i << ")";
    const std::vector<size_t> bToggles = togglesBefore(b, bEnds);
    ASSERT_FALSE(bToggles.empty()) << "the second element never blinked";
    // The second blink's first toggle comes on the pass where the first blink ends, or on the
    // next.
    EXPECT_GE(bToggles[0], aEnds);
    EXPECT_LE(bToggles[0], aEnds + 1) << "the second blink dims as soon as the first has ended";
    expectHalfSecondToggles(b, bToggles);
    // The second blink's lifetime is measured from its own construction at d0, not from the first
    // blink's start.
    EXPECT_GT(b[bEnds].end - d0, 2.0) << "the second blink lives its own two seconds";
    EXPECT_FALSE(b.back().dim);
}

TEST_F(KitBlink, CopyRunsOnTheSourcesClock)
{
    osg::Geode* wall = addBox("wall[5]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    frames(1);
    // The one-second source is left for 1.1 s before copying, so if the copy keeps the source's
    // clock it starts already expired.
    osg::ref_ptr<ScintillationNodeCallBack> source = new ScintillationNodeCallBack(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    osg::ref_ptr<ScintillationNodeCallBack> copy = new ScintillationNodeCallBack(*source);
    EXPECT_EQ(copy->getSeconds(), 1);
    EXPECT_EQ(libraryOf(copy.get()), "libTqEarthKits.so");
    source = 0; // each frees its own timer

    wall->addUpdateCallback(copy.get());
    frames(1);
    // The copy removes itself on the first frame it runs and never dims the element.
    EXPECT_FALSE(wall->getUpdateCallback()) << "the copy's second had passed already: it ends at once";
    EXPECT_TRUE(colourNear(pixelAt(front(osg::Vec3d(), 8)), kRedSeen, 4));
}

// A second blink added to a blinking element waits behind the first (a blink does not run the
// callbacks behind it) and takes over when the first takes itself off.
TEST_F(KitBlink, BlinkBehindAnotherTakesOverWhenItEnds)
{
    osg::Geode* wall = addBox("wall[6]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    frames(1);
    double c0, c1;
    osg::observer_ptr<ScintillationNodeCallBack> front1 = install(wall, 1, c0, c1);
    // The first blink runs alone for 0.3 s, so it is mid-run when the second is added behind it.
    record(0.3, front(osg::Vec3d(), 8), kRedSeen, wall);
    double d0, d1;
    osg::observer_ptr<ScintillationNodeCallBack> behind = install(wall, 2, d0, d1);
    // The first blink is still the element's leading callback, so the second was placed behind it.
    ASSERT_EQ(wall->getUpdateCallback(), front1.get());

    // Draws frames until the first blink releases itself, for at most 3 seconds on its clock, so a
    // blink that never ends cannot hang the test.
    while (front1.valid() && clock.time_s() - c0 < 3.0)
        frames(1);
    ASSERT_FALSE(front1.valid()) << "the first blink ended";
    ASSERT_TRUE(behind.valid());
    EXPECT_EQ(wall->getUpdateCallback(), behind.get()) << "the one behind is in front now";

    const std::vector<Sample> samples = record(1.6, front(osg::Vec3d(), 8), kRedSeen, wall);
    const size_t removed = removedAt(samples);
    ASSERT_LT(removed, samples.size());
    const std::vector<size_t> at = togglesBefore(samples, removed);
    ASSERT_FALSE(at.empty()) << "the blink behind never blinked";
    EXPECT_TRUE(samples[at[0]].dim);
    EXPECT_LE(at[0], 1u) << "it dims at once: its clock is past half a second and the state starts over";
    // The blink behind lives its full 2 seconds from its own construction, even though it only ran
    // once the first one had ended.
    EXPECT_GT(samples[removed].end - d0, 2.0);
    EXPECT_FALSE(behind.valid());
}
