// The picked element and the blink against models that are replaced, engines that go and handlers
// that are copied. Run this one under AddressSanitizer too (-DLUMORA_SANITIZE=address).
#include "test_pick_support.h"

#include <bim/PickBimArchitectureHandler.h>

#include <osg/observer_ptr>
#include <osgDB/WriteFile>

using namespace picktest;

namespace {

// A model file of one unlit red box named name, with the engine's camera home in its user values.
std::string writeModel(const std::string& dir, const std::string& name, const osg::Vec3& centre)
{
    osg::ref_ptr<osg::Geode> geode = boxGeode(name, centre, 8.0f, kRed);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    root->addChild(geode.get());
    root->setUserValue("home_eye", osg::Vec3d(0, -60, 0));
    root->setUserValue("home_center", osg::Vec3d(0, 0, 0));
    root->setUserValue("home_up", osg::Vec3d(0, 0, 1));
    const std::string path = dir + "/" + name.substr(0, name.find('[')) + ".osgt";
    EXPECT_TRUE(osgDB::writeNodeFile(*root, path)) << path;
    return path;
}

// The geode of the given name somewhere under node.
osg::Node* findNamed(osg::Node* node, const std::string& name)
{
    if (!node)
        return 0;
    if (node->getName() == name)
        return node;
    if (osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (osg::Node* found = findNamed(group->getChild(i), name))
                return found;
    return 0;
}

class PickLifetime : public PickScene
{
protected:
    void SetUp() override
    {
        PickScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        recorder = new RecordingCallBack;
        engine->addCallBack(recorder.get());
        engine->QueryModelID(true);
    }

    void TearDown() override
    {
        PickScene::TearDown();
        recorder = 0;
    }

    osg::ref_ptr<RecordingCallBack> recorder;
};

} // namespace

TEST_F(PickLifetime, PickedElementFreedByTheNextModelIsNeverTouched)
{
    const std::string dir = scratchDirectory("pick-lifetime");
    std::string first = writeModel(dir, "wall[10]", osg::Vec3(0, 0, 0));
    std::string second = writeModel(dir, "slab[20]", osg::Vec3(0, 0, 0));

    engine->loadfile(first);
    frames(2);
    click(kLeft, osg::Vec3d(0, -4, 0));
    ASSERT_EQ(recorder->ids, std::vector<int>({10}));
    osg::observer_ptr<osg::Node> picked = findNamed(engine->root.get(), "wall[10]");
    ASSERT_TRUE(picked.valid());
    ASSERT_TRUE(picked->getUpdateCallback()) << "the element blinks";

    engine->loadfile(second);
    frames(3);
    ASSERT_FALSE(picked.valid()) << "the first model's element is gone with its model";

    // Both the switch and a new pick would restore the old element's opacity if it were still held.
    engine->QueryModelID(false);
    frames(2);
    engine->QueryModelID(true);
    click(kLeft, osg::Vec3d(0, -4, 0));
    EXPECT_EQ(recorder->ids, std::vector<int>({10, 20}));
    osg::Node* slab = findNamed(engine->root.get(), "slab[20]");
    ASSERT_TRUE(slab);
    EXPECT_TRUE(slab->getUpdateCallback()) << "the new model's element blinks";

    engine->loadfile(first);
    frames(2);
    click(kLeft, osg::Vec3d(0, -4, 0));
    EXPECT_EQ(recorder->ids, std::vector<int>({10, 20, 10})) << "a pick after the blinking element went";
}

// The element the engine's handler made blink goes on blinking after the handler went: its update
// callback holds the blink. A host that wants it stopped calls resetPick first.
TEST_F(PickLifetime, BlinkGoesOnAfterTheEngine)
{
    osg::ref_ptr<osg::Geode> wall = addBox("wall[5]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    frames(1);
    click(kLeft, osg::Vec3d(0, -4, 0));
    ASSERT_TRUE(wall->getUpdateCallback());
    record(0.7, osg::Vec3d(0, -4, 0), osg::Vec4ub(255, 0, 0, 255), wall.get()); // has dimmed once

    engine.reset();
    EXPECT_TRUE(wall->getUpdateCallback()) << "the element goes on blinking after the engine's handler";
}

TEST_F(PickLifetime, CopiesOfAHandlerShareOneBlinkThatOutlivesThem)
{
    engine->QueryModelID(false);
    osg::ref_ptr<osg::Geode> wall = addBox("wall[6]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    osg::ref_ptr<TavrinKits::PickBimArchitectureHandler> handler = new TavrinKits::PickBimArchitectureHandler;
    handler->addCallBack(recorder.get());
    engine->viewer.addEventHandler(handler.get());
    frames(1);
    click(kLeft, osg::Vec3d(0, -4, 0));
    ASSERT_EQ(recorder->ids, std::vector<int>({6}));
    ASSERT_TRUE(wall->getUpdateCallback());

    osg::ref_ptr<TavrinKits::PickBimArchitectureHandler> copy = new TavrinKits::PickBimArchitectureHandler(*handler);
    EXPECT_EQ(copy->getPickRoot(), handler->getPickRoot()) << "a copy shares the pick root";
    copy = 0;
    EXPECT_TRUE(wall->getUpdateCallback()) << "the original still shares the blink: it goes on";

    engine->viewer.removeEventHandler(handler.get());
    handler = 0;
    ASSERT_TRUE(wall->getUpdateCallback()) << "the blink stays on the element after the last handler";
    const std::vector<Sample> samples = record(1.2, osg::Vec3d(0, -4, 0), osg::Vec4ub(255, 0, 0, 255), wall.get());
    ASSERT_FALSE(samples.empty());
    EXPECT_FALSE(toggles(samples, samples.front().dim).empty())
        << "the element goes on blinking with no handler left";
}

// The blink's toggle state is shared by every blink of the library, each timing itself by its own
// clock. A blink that is gone must not leave its clock's time behind for the next one to wait for.
TEST_F(PickLifetime, NewEngineBlinksAtOnceAfterAnOldOneBlinkedLong)
{
    osg::Geode* wall = addBox("wall[8]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    frames(1);
    click(kLeft, osg::Vec3d(0, -4, 0));
    record(2.2, osg::Vec3d(0, -4, 0), osg::Vec4ub(255, 0, 0, 255), wall);

    const double beforeEngine = clock.time_s();
    restartEngine();
    const double afterEngine = clock.time_s();
    osg::ref_ptr<RecordingCallBack> next = new RecordingCallBack;
    engine->addCallBack(next.get());
    engine->QueryModelID(true);
    wall = addBox("wall[8]", osg::Vec3d(0, 0, 0), 8.0f, kRed);
    frames(1);
    click(kLeft, osg::Vec3d(0, -4, 0));
    ASSERT_EQ(next->ids, std::vector<int>({8}));

    const std::vector<Sample> samples = record(1.5, osg::Vec3d(0, -4, 0), osg::Vec4ub(255, 0, 0, 255), wall);
    const std::vector<size_t> at = toggles(samples, false);
    ASSERT_FALSE(at.empty()) << "the new engine's blink never dimmed its element";
    EXPECT_TRUE(samples[at[0]].dim);
    if (at[0] > 0)
    {
        // Its clock started with the engine: half a second later at most, it dims.
        EXPECT_LE(samples[at[0] - 1].start - afterEngine, 0.5);
    }
    EXPECT_GT(samples[at[0]].end - beforeEngine, 0.5) << "yet not before its own half second";
    engine.reset();
}
