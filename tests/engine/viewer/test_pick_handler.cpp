// The engine's pick handler, driven by real clicks through the host window.
#include "test_pick_support.h"

#include <bim/PickBimArchitectureHandler.h>

#include <climits>

using namespace picktest;

namespace {

// Extends PickScene with picking switched on and the recorder registered once. Every test
// therefore starts with one pick handler in the view and one callback entry.
class EnginePicking : public PickScene
{
protected:
    // The early return keeps the steps below from running when the base set-up skipped the test or
    // failed fatally.
    void SetUp() override
    {
        PickScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        recorder = new RecordingCallBack;
        engine->addCallBack(recorder.get());
        // The handler is looked up only after QueryModelID(true), because the assertion below
        // expects that call to have put it into the view.
        engine->QueryModelID(true);
        handler = pickHandlerOf(*engine);
        ASSERT_TRUE(handler) << "picking on puts the pick handler into the view";
    }

    void TearDown() override
    {
        PickScene::TearDown(); // the engine goes before the callbacks it was given
        // The fixture keeps its reference to the end, so the recorder stays alive for as long as
        // the engine it was handed to could still call it.
        recorder = 0;
    }

    osg::ref_ptr<RecordingCallBack> recorder;
    // This pointer is not owned by the fixture. SetUp fills it from the engine's view.
    TavrinKits::PickBimArchitectureHandler* handler = 0;
};

} // namespace

TEST_F(EnginePicking, ElementIdsFromNames)
{
    struct Case
    {
        const char* name;
        bool hasId;
        int id;
    };
    const Case cases[] = {
        {"beam[12]x[34]", true, 12},          // first brackets only
        {"x]y[5", true, 5},                   // a "]" before the "[": the rest of the name
        {"slab[]", true, 0},                  // empty brackets still carry an id, 0
        {"slab[abc]", true, 0},               // so does text that is no number
        {"site:level2:wall:4471", true, 4471},// at least three fields: the last one
        {"a::7", false, 0},                   // empty fields do not count: two fields
        {"::a:b:7", true, 7},                 // three fields after dropping the empty ones
        {"wall[99999999999]", true, INT_MAX}, // beyond int: kept within its range
    };
    // With eight cases, n is 8.
    const int n = sizeof(cases) / sizeof(cases[0]);
    std::vector<osg::Vec3d> centres;
    for (int i = 0; i < n; ++i)
    {
        // For n = 8 the centres run from x = -14 to x = 14 in steps of 4, so each click aims at
        // its own box.
        centres.push_back(osg::Vec3d(-14.0 + 4.0 * i, 0, 0));
        addBox(cases[i].name, centres.back(), 3.0f, kRed);
    }
    frames(1);

    for (int i = 0; i < n; ++i)
    {
        // The recorder accumulates over the whole loop, so each case is judged by the count taken
        // just before its own click.
        const size_t before = recorder->ids.size();
        click(kLeft, front(centres[i], 3));
        if (cases[i].hasId)
        {
            // ASSERT ends the test when nothing was added, so back() is never read from an entry
            // that belongs to an earlier case.
            ASSERT_EQ(recorder->ids.size(), before + 1) << cases[i].name << " carries an id";
            EXPECT_EQ(recorder->ids.back(), cases[i].id) << "id of " << cases[i].name;
        }
        else
        {
            EXPECT_EQ(recorder->ids.size(), before) << cases[i].name << " carries no id";
        }
    }
}

TEST_F(EnginePicking, LeftPressPicksTheNearestElementWithAnIdAndTellsEveryCallback)
{
    // This nameless box lies between the click point at y = -12 and the wall at y = 0. The wall's
    // id is still expected, so the nameless node does not block the pick.
    addBox("", osg::Vec3d(0, -10, 0), 4.0f, kGreen);
    osg::Geode* wall = addBox("wall[2041]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    osg::ref_ptr<RecordingCallBack> second = new RecordingCallBack;
    engine->addCallBack(second.get());
    engine->addCallBack(recorder.get()); // the same callback twice is called twice
    engine->addCallBack(0);              // ignored
    frames(1);

    click(kLeft, osg::Vec3d(0, -12, 0));
    // There are two entries because the recorder was registered in SetUp and again just above. The
    // test does not check the order in which the callbacks are called.
    EXPECT_EQ(recorder->ids, std::vector<int>({2041, 2041}));
    EXPECT_EQ(second->ids, std::vector<int>({2041}));
    EXPECT_TRUE(recorder->paths.empty()) << "the engine's pick reports ids only";
    ASSERT_TRUE(wall->getUpdateCallback()) << "the picked element blinks";
    EXPECT_EQ(libraryOf(wall->getUpdateCallback()), "libbim.so") << "the engine's own blink";

    struct Press { const char* name; int button; };
    // Middle and right presses at the same point must leave the counts at 2 and 1, which were set
    // by the left press.
    for (const Press& press : {Press{"middle", kMiddle}, Press{"right", kRight}})
    {
        click(press.button, osg::Vec3d(0, -12, 0));
        EXPECT_EQ(recorder->ids.size(), 2u) << "a " << press.name << " press picks nothing";
        EXPECT_EQ(second->ids.size(), 1u) << "a " << press.name << " press picks nothing";
    }
    EXPECT_TRUE(wall->getUpdateCallback()) << "other buttons leave the blink alone";
    engine->QueryModelID(false);
}

TEST_F(EnginePicking, BlinkDimsAndRestoresEveryHalfSecondUntilPickedAgain)
{
    const osg::Vec3d centre(0, 0, 0);
    osg::Geode* wall = addBox("wall[7]", centre, 8.0f, kRed);
    frames(1);
    // The unpicked colour is measured first. It is both the reference for dimming and a check that
    // the wall renders pure red within 4 per channel.
    const osg::Vec4ub full = pixelAt(front(centre, 8));
    ASSERT_TRUE(colourNear(full, osg::Vec4ub(255, 0, 0, 255), 4)) << colourText(full);

    click(kLeft, front(centre, 8));
    ASSERT_EQ(recorder->ids, std::vector<int>({7}));
    // The blink may already have dimmed the wall in the frame that handled the click: start from
    // the look the wall has now, so only toggles seen within the recording are timed.
    const bool dimAfterClick = colourNear(pixelAt(front(centre, 8)), overClear(full, 0.3), 6);
    const std::vector<Sample> blinking = record(2.3, front(centre, 8), full, wall);
    // The look after the click is passed in as the starting state, so the indices mark only
    // changes that happen during the recording.
    const std::vector<size_t> at = toggles(blinking, dimAfterClick);
    // At one toggle per half second, 2.3 seconds holds about 4.6 periods. Requiring only three
    // toggles leaves room for the recording to start anywhere within a phase.
    EXPECT_GE(at.size(), 3u) << "dim, restore, dim within 2.3 seconds";
    expectHalfSecondToggles(blinking, at);

    click(kLeft, front(centre, 8));
    EXPECT_EQ(recorder->ids, std::vector<int>({7, 7})) << "picking the blinking element again still reports it";
    EXPECT_FALSE(wall->getUpdateCallback()) << "and stops its blink";
    // 0.8 seconds spans more than one half-second phase, so a blink that kept running would show
    // at least one dim sample.
    const std::vector<Sample> after = record(0.8, front(centre, 8), full, wall);
    for (const Sample& s : after)
        ASSERT_FALSE(s.dim) << "the element stays fully opaque";
}

TEST_F(EnginePicking, PickingAnotherElementMovesTheBlink)
{
    osg::Geode* a = addBox("door[1]", osg::Vec3d(-8, 0, 0), 6.0f, kRed);
    osg::Geode* b = addBox("door[2]", osg::Vec3d(8, 0, 0), 6.0f, kBlue);
    frames(1);
    const osg::Vec4ub fullA = pixelAt(front(a->getBound().center(), 6));

    click(kLeft, front(a->getBound().center(), 6));
    // The ref_ptr keeps the blink object alive, so it can later be compared with the second
    // element's callback.
    osg::ref_ptr<osg::Callback> blink = a->getUpdateCallback();
    ASSERT_TRUE(blink.valid());
    record(0.7, front(a->getBound().center(), 6), fullA, a); // long enough to have dimmed a

    click(kLeft, front(b->getBound().center(), 6));
    EXPECT_EQ(recorder->ids, std::vector<int>({1, 2}));
    EXPECT_FALSE(a->getUpdateCallback()) << "the first element stops blinking";
    EXPECT_TRUE(noBlendColour(a)) << "and is back at full opacity";
    EXPECT_EQ(b->getUpdateCallback(), blink.get()) << "the one blink moves to the second element";
    // One more frame lets the restored opacity reach the image before it is compared with a's
    // colour from before any pick.
    frames(1);
    EXPECT_TRUE(colourNear(pixelAt(front(a->getBound().center(), 6)), fullA, 4));
}

TEST_F(EnginePicking, PickWithoutAnIdHidesThePickRootAndKeepsTheBlink)
{
    osg::Geode* wall = addBox("wall[3]", osg::Vec3d(-8, 0, 0), 6.0f, kRed);
    addBox("furniture", osg::Vec3d(8, 0, 0), 6.0f, kBlue);
    frames(1);
    // The pick root is the handler's own node. The two checks below expect it to be the one child
    // the handler adds under the scene root.
    osg::Node* pickRoot = handler->getPickRoot();
    ASSERT_EQ(pickRoot->getNumParents(), 1u);
    EXPECT_EQ(pickRoot->getParent(0), engine->root.get()) << "the pick root hangs under the scene root";

    click(kLeft, front(wall->getBound().center(), 6));
    ASSERT_TRUE(wall->getUpdateCallback());

    // This point lies on the furniture box. Its name has no brackets and only one field, so the
    // hit yields no id.
    click(kLeft, osg::Vec3d(8, -3, 0));
    EXPECT_EQ(pickRoot->getNodeMask(), 0u) << "a hit without an id hides the pick root";
    EXPECT_EQ(recorder->ids, std::vector<int>({3})) << "and reports nothing";
    EXPECT_TRUE(wall->getUpdateCallback()) << "the blink goes on";

    // A mask that is neither 0 nor all bits lets the next checks tell "left alone" apart from
    // "hidden" or "shown".
    pickRoot->setNodeMask(0x5);
    click(kLeft, osg::Vec3d(0, 0, 14)); // empty sky
    EXPECT_EQ(pickRoot->getNodeMask(), 0x5u) << "nothing under the pointer changes nothing";
    EXPECT_TRUE(wall->getUpdateCallback());

    // Picking the blinking wall again stops its blink, as in the blink test, and the mask stays at
    // 0x5.
    click(kLeft, front(wall->getBound().center(), 6));
    EXPECT_EQ(pickRoot->getNodeMask(), 0x5u) << "an element pick leaves the pick root's mask alone";
    EXPECT_FALSE(wall->getUpdateCallback());
}

// Where a drawable sits directly under a group, the hit's path ends with the drawable: the element
// is the node above it.
TEST_F(EnginePicking, DrawableDirectlyUnderAGroupBelongsToTheGroup)
{
    struct Case
    {
        const char* name;
        const char* groupName;
        const char* drawableName;
        bool reported;
        int id;
    };
    // Only the group's name is read. A named drawable under a nameless group therefore reports
    // nothing and gets no blink.
    const Case cases[] = {
        {"named group", "column[77]", "", true, 77},
        {"named drawable under a nameless group", "", "beam[5]", false, 0},
    };
    // Earlier groups stay in the model, so each case's group is placed 16 units further along x
    // and clicked at its own x.
    double x = -8;
    for (const Case& c : cases)
    {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setName(c.groupName);
        osg::ref_ptr<osg::ShapeDrawable> shape = new osg::ShapeDrawable(new osg::Box(osg::Vec3(x, 0, 0), 6.0f));
        shape->setColor(kRed);
        shape->setName(c.drawableName);
        group->addChild(shape.get());
        model->addChild(group.get());
        frames(1);

        const size_t before = recorder->ids.size();
        click(kLeft, osg::Vec3d(x, -3, 0));
        if (c.reported)
        {
            ASSERT_EQ(recorder->ids.size(), before + 1) << c.name;
            EXPECT_EQ(recorder->ids.back(), c.id) << c.name;
            EXPECT_TRUE(group->getUpdateCallback()) << c.name << ": the group blinks";
            EXPECT_FALSE(shape->getUpdateCallback()) << c.name << ": not the drawable";
        }
        else
        {
            EXPECT_EQ(recorder->ids.size(), before) << c.name;
            EXPECT_FALSE(shape->getUpdateCallback()) << c.name;
        }
        x += 16;
    }
}

TEST_F(EnginePicking, RemoveCallBackDropsEveryEntryAndStopsTheBlink)
{
    osg::Geode* wall = addBox("wall[9]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    osg::ref_ptr<RecordingCallBack> other = new RecordingCallBack;
    // The recorder is now listed twice, once from SetUp and once here, which is why one click
    // below gives two 9s.
    engine->addCallBack(recorder.get());
    engine->addCallBack(other.get());
    frames(1);

    click(kLeft, osg::Vec3d(0, -4, 0));
    ASSERT_EQ(recorder->ids, std::vector<int>({9, 9}));
    ASSERT_TRUE(wall->getUpdateCallback());

    handler->removeCallBack(0);
    EXPECT_TRUE(wall->getUpdateCallback()) << "removing null does nothing at all";

    // One call drops both of the recorder's entries and also ends the blink.
    handler->removeCallBack(recorder.get());
    EXPECT_FALSE(wall->getUpdateCallback()) << "removing a callback stops the blink";
    EXPECT_TRUE(noBlendColour(wall));

    click(kLeft, osg::Vec3d(0, -4, 0));
    EXPECT_EQ(recorder->ids.size(), 2u) << "both entries of the removed callback are gone";
    EXPECT_EQ(other->ids, std::vector<int>({9, 9}));
    EXPECT_TRUE(wall->getUpdateCallback()) << "a pick after the reset blinks again";
}

TEST_F(EnginePicking, HostQueriesReachEveryCallback)
{
    osg::ref_ptr<RecordingCallBack> other = new RecordingCallBack;
    engine->addCallBack(other.get());
    // The mask is cleared first so the path query can be seen to set it to all bits.
    handler->getPickRoot()->setNodeMask(0);

    handler->queryArchitectureAttribute("D:/m/tower.mdb", 41);
    EXPECT_EQ(recorder->paths, std::vector<std::string>({"D:/m/tower.mdb"}));
    EXPECT_EQ(recorder->pathIds, std::vector<int>({41}));
    EXPECT_EQ(other->paths, std::vector<std::string>({"D:/m/tower.mdb"})) << "a false result stops nobody";
    EXPECT_EQ(handler->getPickRoot()->getNodeMask(), ~0u) << "the path query shows the pick root";

    // The id-only overload records into ids, not into paths.
    handler->queryArchitectureAttribute(42);
    EXPECT_EQ(recorder->ids, std::vector<int>({42}));
    EXPECT_EQ(other->ids, std::vector<int>({42}));
}
