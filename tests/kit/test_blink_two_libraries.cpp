// One process with both libraries, each exporting a blink class of the same name: the engine's
// pick handler blinks with the engine's class, this program (linked kit first, see
// test_blink_two_libraries.cmake) with the kit's, and each library keeps its own toggle state.
#include "test_pick_support.h"

#include <TqEarthKits/ScintillationNodeCallBack.h>

using namespace picktest;

namespace {

const osg::Vec4ub kRedSeen(255, 0, 0, 255);
const osg::Vec4ub kBlueSeen(0, 0, 255, 255);

size_t removedAt(const std::vector<Sample>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (!samples[i].installed)
            return i;
    return samples.size();
}

} // namespace

TEST_F(PickScene, EngineAndKitBlinksRunSideBySideEachFromItsOwnLibrary)
{
    osg::Geode* picked = addBox("wall[1]", osg::Vec3d(-8, 0, 0), 6.0f, kRed);
    osg::Geode* alerted = addBox("wall[2]", osg::Vec3d(8, 0, 0), 6.0f, kBlue);
    engine->QueryModelID(true);
    frames(1);

    // The engine's blink: made by its handler, whose clock started with the engine, 3 seconds given.
    click(kLeft, front(picked->getBound().center(), 6));
    ASSERT_TRUE(picked->getUpdateCallback());
    EXPECT_EQ(libraryOf(picked->getUpdateCallback()), "libbim.so");

    // The kit's blink, younger than the engine's: with one shared state it would never toggle.
    const double c0 = clock.time_s();
    osg::ref_ptr<TqEarthUtil::ScintillationNodeCallBack> kitBlink = new TqEarthUtil::ScintillationNodeCallBack(1);
    const double c1 = clock.time_s();
    EXPECT_EQ(libraryOf(kitBlink.get()), "libTqEarthKits.so");
    alerted->addUpdateCallback(kitBlink.get());
    kitBlink = 0;

    const Watch engineWatch{front(picked->getBound().center(), 6), kRedSeen, picked};
    const Watch kitWatch{front(alerted->getBound().center(), 6), kBlueSeen, alerted};
    const std::vector<std::vector<Sample> > first = record(1.5, {engineWatch, kitWatch});
    const std::vector<Sample>& kit = first[1];
    const size_t kitEnds = removedAt(kit);
    ASSERT_LT(kitEnds, kit.size()) << "the kit's blink ends after its second";
    size_t kitDims = kit.size();
    for (size_t i = 0; i < kitEnds && kitDims == kit.size(); ++i)
        if (kit[i].dim)
            kitDims = i;
    ASSERT_LT(kitDims, kitEnds) << "the kit's blink dimmed its element although the engine's was blinking";
    EXPECT_GT(kit[kitDims].end - c0, 0.5);
    if (kitDims > 0)
        EXPECT_LE(kit[kitDims - 1].start - c1, 0.5) << "on its own half second, not held back by the engine's";
    EXPECT_GE(toggles(first[0], false).size(), 2u) << "the engine's blink kept going meanwhile";

    // Past three seconds on the engine blink's clock (it started before this test's clock did).
    const double pastThree = 3.5;
    while (clock.time_s() < pastThree)
        frames(1);
    const std::vector<Sample> later = record(1.2, engineWatch.point, engineWatch.full, picked);
    EXPECT_GE(toggles(later, later.front().dim).size(), 1u) << "the engine's blink does not expire";
    EXPECT_TRUE(later.back().installed);
    EXPECT_FALSE(alerted->getUpdateCallback());

    engine->QueryModelID(false);
}
