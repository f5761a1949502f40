// The buoy alert on place nodes of the globe, and the place node's icon opacity it relies on.
#include "test_pick_support.h"

#include <TqEarthKits/buoyAlertCallBack.h>
#include <osgEarthAnnotation/PlaceNode>

#include <osgUtil/UpdateVisitor>

using osgEarth::Annotation::PlaceNode;
using namespace picktest;

namespace {

// Builds a size by size RGBA image with every texel set to colour. The default of 16 gives 256
// texels of 4 bytes each, and the drawing test further down relies on that 16-pixel width.
osg::ref_ptr<osg::Image> solidIcon(const osg::Vec4ub& colour, int size = 16)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // With GL_RGBA and GL_UNSIGNED_BYTE each texel takes exactly 4 bytes, which is what the 4-byte
    // copy below fills.
    image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int t = 0; t < size; ++t)
        for (int s = 0; s < size; ++s)
            std::copy(colour.ptr(), colour.ptr() + 4, image->data(s, t));
    return image;
}

// Runs the update traversal on each node in turn, as a viewer's frame would, for the given
// seconds, sampling each place node's icon opacity after every pass.
std::vector<std::vector<Sample> > runUpdates(osg::Timer& clock, double seconds, const std::vector<osg::Node*>& nodes)
{
    // Holds one sample list per node, and index i always matches nodes[i].
    std::vector<std::vector<Sample> > samples(nodes.size());
    osgUtil::UpdateVisitor update;
    // The deadline is fixed once, so the loop runs for the given wall-clock seconds however long
    // each pass takes.
    const double until = clock.time_s() + seconds;
    while (clock.time_s() < until)
    {
        // start and end bracket the update pass. A toggle seen in a sample happened between them:
        // tests check end against the earliest allowed time and the previous sample's start
        // against the latest.
        const double start = clock.time_s();
        for (osg::Node* node : nodes)
            node->accept(update);
        const double end = clock.time_s();
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            Sample s;
            s.start = start;
            s.end = end;
            PlaceNode* place = dynamic_cast<PlaceNode*>(nodes[i]);
            // A node that is not a place node reports 1.0, so it is always sampled as undimmed.
            const float opacity = place ? place->getImageTranspareny() : 1.0f;
            // Only the two values the alert sets are allowed. The exact float compare holds
            // because both come straight from the same literals.
            EXPECT_TRUE(opacity == 1.0f || opacity == 0.3f) << "opacity " << opacity;
            s.dim = opacity == 0.3f;
            // Records whether the node still carries an update callback, which shows whether an
            // alert has stopped or taken itself off.
            s.installed = nodes[i]->getUpdateCallback() != 0;
            samples[i].push_back(s);
        }
        // About 5 ms between passes puts roughly a hundred passes in each half second, so a toggle
        // is seen within a few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return samples;
}

} // namespace

// The setter clamps into [0, 1]: 2.0 is kept as 1.0 and -1.0 as 0.0, while 0.3 and 1.0 pass
// through unchanged.
TEST(PlaceNodeStandIn, ImageOpacityStaysWithinZeroAndOne)
{
    struct Case { const char* name; float given; float kept; };
    const Case cases[] = {
        {"dimmed", 0.3f, 0.3f},
        {"opaque", 1.0f, 1.0f},
        {"above one", 2.0f, 1.0f},
        {"below zero", -1.0f, 0.0f},
    };
    osg::ref_ptr<PlaceNode> place = new PlaceNode(solidIcon(osg::Vec4ub(255, 0, 0, 255)).get(), "buoy 7");
    EXPECT_EQ(place->getImageTranspareny(), 1.0f) << "a new place node is opaque";
    EXPECT_EQ(place->getText(), "buoy 7");
    for (const Case& c : cases)
    {
        place->setImageTranspareny(c.given);
        EXPECT_EQ(place->getImageTranspareny(), c.kept) << c.name;
    }
}

TEST_F(PickScene, PlaceNodeIconShowsItsOpacity)
{
    osg::ref_ptr<PlaceNode> place = new PlaceNode(solidIcon(osg::Vec4ub(255, 0, 0, 255)).get());
    place->setPosition(osg::Vec3d(5, 0, 3));
    engine->root->addChild(place.get());
    frames(1);
    const osg::Vec4ub opaque = pixelAt(osg::Vec3d(5, 0, 3));
    EXPECT_TRUE(colourNear(opaque, osg::Vec4ub(255, 0, 0, 255), 4)) << "the icon shows " << colourText(opaque);
    const osg::Vec2i at = screenOf(osg::Vec3d(5, 0, 3));
    // A point 12 pixels right of the centre lies beyond the 8-pixel half width of a 16-pixel icon,
    // so it must show the clear colour within a tolerance of 4.
    EXPECT_TRUE(colourNear(pixel(at.x() + 12, at.y()), kClearColour, 4)) << "the icon is 16 pixels wide";

    place->setImageTranspareny(0.3f);
    frames(1);
    const osg::Vec4ub dimmed = pixelAt(osg::Vec3d(5, 0, 3));
    // The expected colour is full red at 0.3 over the clear colour. A tolerance of 6 leaves room
    // for blending and rounding in the framebuffer.
    EXPECT_TRUE(colourNear(dimmed, overClear(osg::Vec4ub(255, 0, 0, 255), 0.3), 6))
        << "at 0.3 the icon shows " << colourText(dimmed);

    place->setImageTranspareny(1.0f);
    frames(1);
    EXPECT_TRUE(colourNear(pixelAt(osg::Vec3d(5, 0, 3)), opaque, 2)) << "back to opaque";
}

TEST(BuoyAlert, FlashesAPlaceNodeEveryHalfSecondAndNeverStops)
{
    osg::Timer clock;
    osg::ref_ptr<PlaceNode> place = new PlaceNode(solidIcon(osg::Vec4ub(255, 0, 0, 255)).get());
    // c0 and c1 bracket the alert's construction, so its clock starts somewhere between them.
    const double c0 = clock.time_s();
    place->setUpdateCallback(new buoyAlertCallBack);
    const double c1 = clock.time_s();

    // Over 2.3 seconds toggles fall near 0.5, 1.0, 1.5 and 2.0 seconds, which leaves room for the
    // three that are asserted.
    const std::vector<Sample> samples = runUpdates(clock, 2.3, {place.get()})[0];
    // The false says the place starts undimmed, so the first index found is the first dim.
    const std::vector<size_t> at = toggles(samples, false);
    ASSERT_GE(at.size(), 3u);
    EXPECT_TRUE(samples[at[0]].dim) << "the first toggle dims";
    EXPECT_GT(samples[at[0]].end - c0, 0.5);
    // The guard matters because at[0] - 1 would wrap around when the very first sample already
    // toggled.
    if (at[0] > 0)
        EXPECT_LE(samples[at[0] - 1].start - c1, 0.5);
    expectHalfSecondToggles(samples, at);
    // After 2.3 seconds the alert is still installed, since it never takes itself off.
    EXPECT_TRUE(samples.back().installed);
}

TEST(BuoyAlert, LeavesOtherNodesAloneAndKeepsRunning)
{
    osg::Timer clock;
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->addChild(new osg::Group);
    osg::ref_ptr<buoyAlertCallBack> alert = new buoyAlertCallBack(5);
    group->setUpdateCallback(alert.get());

    runUpdates(clock, 1.2, {group.get()});
    EXPECT_EQ(group->getUpdateCallback(), alert.get());
    // No state set was created, so the alert added no blending or colour state to a node that is
    // not a place node.
    EXPECT_FALSE(group->getStateSet()) << "nothing about the group changed";
    EXPECT_EQ(group->getNumChildren(), 1u);
}

// Unlike the blink, every buoy alert keeps its own toggle state: a younger one flashes too.
TEST(BuoyAlert, EachAlertFlashesOnItsOwnClock)
{
    osg::Timer clock;
    osg::ref_ptr<PlaceNode> older = new PlaceNode(solidIcon(osg::Vec4ub(255, 0, 0, 255)).get());
    older->setUpdateCallback(new buoyAlertCallBack);
    // The older alert runs 0.3 s alone, so the two alerts start at different times.
    runUpdates(clock, 0.3, {older.get()});
    osg::ref_ptr<PlaceNode> younger = new PlaceNode(solidIcon(osg::Vec4ub(0, 0, 255, 255)).get());
    const double c0 = clock.time_s();
    younger->setUpdateCallback(new buoyAlertCallBack);

    const std::vector<std::vector<Sample> > samples = runUpdates(clock, 1.4, {older.get(), younger.get()});
    const std::vector<size_t> youngerToggles = toggles(samples[1], false);
    ASSERT_FALSE(youngerToggles.empty()) << "the younger alert never flashed";
    // The younger alert's first toggle still comes half a second after its own construction, not
    // on the older alert's schedule.
    EXPECT_GT(samples[1][youngerToggles[0]].end - c0, 0.5);
    expectHalfSecondToggles(samples[1], youngerToggles);
    EXPECT_FALSE(toggles(samples[0], false).empty());
}

TEST(BuoyAlert, CopyTakesOverTheTogglesAndTheClock)
{
    osg::Timer clock;
    osg::ref_ptr<PlaceNode> place = new PlaceNode(solidIcon(osg::Vec4ub(255, 0, 0, 255)).get());
    osg::ref_ptr<buoyAlertCallBack> source = new buoyAlertCallBack;
    place->setUpdateCallback(source.get());
    osgUtil::UpdateVisitor update;
    // Waits at most 400 passes of about 5 ms each, at least 2 seconds, for the source's first dim.
    for (int i = 0; i < 400 && place->getImageTranspareny() != 0.3f; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        place->accept(update);
    }
    ASSERT_EQ(place->getImageTranspareny(), 0.3f) << "the source never dimmed";
    const double dimmedAt = clock.time_s();

    // The copy's next toggle restores, and not before half a second after the source's dim.
    osg::ref_ptr<buoyAlertCallBack> copy = new buoyAlertCallBack(*source);
    // The place still holds the source here; once the next line replaces the callback nothing
    // holds it, so from then on only the copy runs.
    source = 0;
    place->setUpdateCallback(copy.get());
    // 0.5 is a value the alert never sets, so any change from it shows the copy toggled. The
    // expected 1.0 shows the copy carried on from the source's dimmed phase.
    place->setImageTranspareny(0.5f);
    double restoredAt = -1.0;
    for (int i = 0; i < 400 && restoredAt < 0.0; ++i)
    {
        const double before = clock.time_s();
        place->accept(update);
        // Records the start of the pass that toggled, the latest moment the toggle could have been
        // decided.
        if (place->getImageTranspareny() != 0.5f)
            restoredAt = before;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(place->getImageTranspareny(), 1.0f) << "the copy carried the phase on: its first toggle restores";
    // The elapsed time is measured from the source's dim, so the copy kept the source's
    // half-second timing rather than starting a clock of its own.
    EXPECT_GT(clock.time_s() - dimmedAt, 0.5) << "after the source's half second, on the source's clock";
    EXPECT_GE(restoredAt, 0.0);
}
