// Element tints and transparency: the state each element carries, and what real frames show.
#include "EngineFixture.h"
#include "test_progress_fixture.h"

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Material>

#include <cmath>
#include <limits>
#include <set>

using namespace progress_fixture;

namespace {

const unsigned int kOnProtected = osg::StateAttribute::ON | osg::StateAttribute::PROTECTED;
const unsigned int kOffProtected = osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED;
// Attributes keep only the override bits of the value they were set with.
const unsigned int kAttributeProtected = osg::StateAttribute::PROTECTED;

// Alpha of an element's blend colour, or -1 without one.
float alphaOf(const osg::Node* node)
{
    const osg::StateSet* ss = node->getStateSet();
    const osg::BlendColor* c = ss ? dynamic_cast<const osg::BlendColor*>(ss->getAttribute(osg::StateAttribute::BLENDCOLOR)) : 0;
    return c ? c->getConstantColor().a() : -1.0f;
}

// One schedule that gives each false colour at once in mode 3 on 2017-06-01:
//   "0" finished by both kinds: natural colour; "1" plan finished, never started: tint 1;
//   "2" plan not started, actual finished: tint 2; "3" both running, same elapsed days: tint 3.
const char* const kColourSchedule = R"([
  {"wbs": "0", "name": "done", "startP": "2017-05-01", "finishP": "2017-05-10", "startA": "2017-05-01", "finishA": "2017-05-10"},
  {"wbs": "1", "name": "late", "startP": "2017-05-01", "finishP": "2017-05-10"},
  {"wbs": "2", "name": "early", "startP": "2017-07-01", "finishP": "2017-07-10", "startA": "2017-05-01", "finishA": "2017-05-10"},
  {"wbs": "3", "name": "on time", "startP": "2017-05-20", "finishP": "2017-06-30", "startA": "2017-05-20", "finishA": "2017-06-30"}
])";
const char* const kColourMap = R"({"0": [10, 11], "1": [20], "2": [30], "3": [40, 41]})";

class ElementState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"A [10]", "A [11]", "B [20]", "C [30]", "D [40]", "D [41]"})
            building.add(name);
        control = ProgressControl::create(building.root.get(), kColourSchedule, kColourMap, 3);
        ASSERT_TRUE(control.valid());
        control->setMode(3);
        control->setToday("2017-06-01");
    }
    osg::Node* node(const char* name) { return building.byName[name].get(); }

    Building building;
    osg::ref_ptr<ProgressControl> control;
};

TEST_F(ElementState, TintsCarryTheirProgramBlendDepthAndBin)
{
    const struct { const char* name; int tint; } cases[] = {
        {"A [10]", 0}, {"B [20]", 1}, {"C [30]", 2}, {"D [40]", 3}, {"D [41]", 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        osg::Node* n = node(c.name);
        EXPECT_EQ(c.tint, tintOf(n));
        EXPECT_EQ(0xFFFFFFFFu, n->getNodeMask());
        if (c.tint == 0)
            continue;
        const osg::StateSet* ss = n->getStateSet();
        ASSERT_TRUE(ss);
        const osg::StateSet::RefAttributePair* program = ss->getAttributePair(osg::StateAttribute::PROGRAM);
        ASSERT_TRUE(program);
        EXPECT_EQ(kAttributeProtected, program->second);
        EXPECT_EQ(kOnProtected, ss->getMode(GL_BLEND));
        EXPECT_EQ(kOffProtected, ss->getMode(GL_DEPTH_TEST));
        EXPECT_EQ(osg::StateSet::USE_RENDERBIN_DETAILS, ss->getRenderBinMode());
        EXPECT_EQ(11, ss->getBinNumber());
        EXPECT_EQ("RenderBin", ss->getBinName());
    }

    // One program per tint, shared by every element that has it.
    std::set<const osg::StateAttribute*> programs;
    for (const char* name : {"B [20]", "C [30]", "D [40]", "D [41]"})
        programs.insert(node(name)->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM));
    EXPECT_EQ(3u, programs.size());
}

TEST_F(ElementState, TheNaturalColourClearsWhatATintSet)
{
    // Two days later the on-time task "3" has finished by both kinds: back to its natural colour.
    control->setToday("2017-07-05");
    osg::Node* n = node("D [40]");
    EXPECT_EQ(0, tintOf(n));
    // The element had no state set: it has none again, or one without what the tint set.
    const osg::StateSet* ss = n->getStateSet();
    if (!ss)
        return;
    EXPECT_FALSE(ss->getAttribute(osg::StateAttribute::PROGRAM));
    EXPECT_EQ(osg::StateAttribute::INHERIT, ss->getMode(GL_BLEND));
    EXPECT_EQ(osg::StateAttribute::INHERIT, ss->getMode(GL_DEPTH_TEST));
    EXPECT_EQ(osg::StateSet::INHERIT_RENDERBIN_DETAILS, ss->getRenderBinMode());
}

TEST_F(ElementState, AlphaIsAConstantBlendClampedToZeroToOne)
{
    const struct { const char* name; float given; float applied; } cases[] = {
        {"inside the range", 0.4f, 0.4f},
        {"below 0 acts as 0", -0.5f, 0.0f},
        {"above 1 acts as 1", 1.7f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        control->setAllAlpha(c.given);
        for (const char* name : {"A [10]", "B [20]", "D [41]"})
        {
            const osg::StateSet* ss = node(name)->getStateSet();
            ASSERT_TRUE(ss);
            EXPECT_FLOAT_EQ(c.applied, alphaOf(node(name))) << name;
            EXPECT_EQ(kOnProtected, ss->getMode(GL_BLEND)) << name;
            const osg::StateSet::RefAttributePair* func = ss->getAttributePair(osg::StateAttribute::BLENDFUNC);
            ASSERT_TRUE(func);
            EXPECT_EQ(kAttributeProtected, func->second);
            const osg::BlendFunc* f = dynamic_cast<const osg::BlendFunc*>(func->first.get());
            ASSERT_TRUE(f);
            EXPECT_EQ(GLenum(GL_CONSTANT_ALPHA), f->getSource());
            EXPECT_EQ(GLenum(GL_ONE_MINUS_CONSTANT_ALPHA), f->getDestination());
            EXPECT_EQ(osg::Vec4(1, 1, 1, c.applied),
                      dynamic_cast<const osg::BlendColor*>(ss->getAttribute(osg::StateAttribute::BLENDCOLOR))->getConstantColor());
        }
    }

    control->setAllAlpha(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(1.0f, alphaOf(node("A [10]"))) << "a NaN alpha changes nothing";
}

TEST_F(ElementState, ChildAlphaFindsOneTaskByItsExactCode)
{
    control->setChildAlpha("3", 0.25f);
    EXPECT_FLOAT_EQ(0.25f, alphaOf(node("D [40]")));
    EXPECT_FLOAT_EQ(0.25f, alphaOf(node("D [41]")));
    EXPECT_FLOAT_EQ(-1.0f, alphaOf(node("A [10]")));

    control->setChildAlpha("03", 0.5f);
    control->setChildAlpha("nothing", 0.5f);
    EXPECT_FLOAT_EQ(0.25f, alphaOf(node("D [40]"))) << "a code equal only by its number names no task";
    EXPECT_FLOAT_EQ(-1.0f, alphaOf(node("A [10]")));
}

TEST_F(ElementState, AfterTheNextDayOnlyTintedElementsBlend)
{
    control->setAllAlpha(0.4f);
    control->setToday("2017-06-01");
    // Untinted: blending off again, the transparency attributes kept.
    const osg::StateSet* natural = node("A [10]")->getStateSet();
    EXPECT_EQ(osg::StateAttribute::INHERIT, natural->getMode(GL_BLEND));
    EXPECT_FLOAT_EQ(0.4f, alphaOf(node("A [10]")));
    // Tinted: blending on, so the constant alpha applies.
    EXPECT_EQ(kOnProtected, node("D [40]")->getStateSet()->getMode(GL_BLEND));
    EXPECT_FLOAT_EQ(0.4f, alphaOf(node("D [40]")));

    // Alpha 1 restores opacity; the attributes stay.
    control->setAllAlpha(1.0f);
    EXPECT_FLOAT_EQ(1.0f, alphaOf(node("D [40]")));
}

TEST(ElementStateShared, AnElementOfTwoTasksTakesWhatWasWrittenLast)
{
    Building building = makeScheduleBuilding();
    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 1);
    ASSERT_TRUE(control.valid());
    osg::Node* beam = building.byName["Beam[104]"].get();   // tasks 1.2 and 1.9
    control->setChildAlpha("1.9", 0.6f);
    control->setChildAlpha("1.2", 0.3f);
    EXPECT_FLOAT_EQ(0.3f, alphaOf(beam));
    control->setChildAlpha("1.9", 0.6f);
    EXPECT_FLOAT_EQ(0.6f, alphaOf(beam));
    EXPECT_FLOAT_EQ(0.3f, alphaOf(building.byName["Column [103]"].get()));
}

TEST(ElementStateShared, TheModelsOwnStateOnAnElementIsKept)
{
    Building building;
    osg::Geode* wall = building.add("Wall [1]");
    osg::ref_ptr<osg::Material> material = new osg::Material;
    wall->getOrCreateStateSet()->setAttributeAndModes(material.get());
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(
        building.root.get(), R"([{"wbs": "1", "startP": "2017-01-01", "finishP": "2017-01-31"}])", R"({"1": [1]})", 1);
    ASSERT_TRUE(control.valid());
    control->setToday("2017-01-15");
    EXPECT_EQ(3, tintOf(wall));
    control->setToday("2017-02-15");
    EXPECT_EQ(0, tintOf(wall));
    EXPECT_EQ(material.get(), wall->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL));
}

// The state sets that hold a tint's program are each once in the program's own parent list, and
// elements of one state set (or of none) share one tinted state set: many elements leaving one
// tint in one day are taken off the program together.
TEST(ElementStateShared, AProgramsParentsAreTheStateSetsThatHoldIt)
{
    // Task "1" (200 elements) runs in January, "2" (three) from January to March, "3" starts on
    // 2017-02-15. "Wall [1]" of task 1 and "Wall [500]" of task 3 share one state set: on
    // 2017-02-15 it loses the program through one element and regains it through the other.
    Building building;
    std::string ids1, ids2 = "300, 301, 302";
    for (int i = 1; i <= 200; ++i)
    {
        building.add("Wall [" + std::to_string(i) + "]");
        ids1 += (i > 1 ? ", " : "") + std::to_string(i);
    }
    for (int i = 300; i <= 302; ++i)
        building.add("Slab [" + std::to_string(i) + "]");
    building.add("Wall [500]")->setStateSet(building.byName["Wall [1]"]->getOrCreateStateSet());
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(building.root.get(), R"([
        {"wbs": "1", "startP": "2017-01-01", "finishP": "2017-01-31"},
        {"wbs": "2", "startP": "2017-01-10", "finishP": "2017-03-31"},
        {"wbs": "3", "startP": "2017-02-15", "finishP": "2017-03-31"}])",
        "{\"1\": [" + ids1 + "], \"2\": [" + ids2 + "], \"3\": [500]}", 1);
    ASSERT_TRUE(control.valid());

    const auto expectExactParents = [&](const char* day, std::size_t holders) {
        SCOPED_TRACE(day);
        std::set<const osg::StateSet*> holding;
        const osg::StateAttribute* program = 0;
        for (const auto& named : building.byName)
            if (const osg::StateSet* ss = named.second->getStateSet())
                if (const osg::StateAttribute* p = ss->getAttribute(osg::StateAttribute::PROGRAM))
                {
                    EXPECT_TRUE(!program || program == p) << "one program for tint 3";
                    program = p;
                    holding.insert(ss);
                }
        ASSERT_TRUE(program);
        EXPECT_EQ(holders, holding.size());
        const osg::StateAttribute::ParentList& parents = program->getParents();
        const std::set<const osg::StateSet*> parentSet(parents.begin(), parents.end());
        EXPECT_EQ(parentSet.size(), parents.size()) << "each state set once in the parent list";
        for (const osg::StateSet* ss : holding)
            EXPECT_TRUE(parentSet.count(ss)) << "a state set holding the program is among its parents";
        EXPECT_GE(3u, parents.size()) << "one tinted state set per state set of the elements";
    };

    // The elements without a state set share one tinted state set; Wall [1] and Wall [500]
    // share another, made from theirs.
    control->setToday("2017-01-15");
    expectExactParents("tasks 1 and 2 running", 2);
    EXPECT_NE(building.byName["Wall [1]"]->getStateSet(), building.byName["Wall [500]"]->getStateSet())
        << "the tint reaches only the element of the running task";
    control->setToday("2017-02-15");
    EXPECT_EQ(0, tintOf(building.byName["Wall [2]"].get()));
    EXPECT_EQ(3, tintOf(building.byName["Wall [500]"].get()));
    EXPECT_EQ(0, tintOf(building.byName["Wall [1]"].get()));
    expectExactParents("task 1 done, 3 started", 2);
    control->setToday("2017-01-15");
    expectExactParents("back in January", 2);
}

// ---------------------------------------------------------------------------------------------
// Real frames: grey boxes in a row in front of the camera, lighting off, so each false colour
// is an exact function of the grey.

class TintFrames : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        building.root->getOrCreateStateSet()->setMode(GL_LIGHTING, kOffProtected);
        // Back faces culled: a translucent box blends one face, not two.
        building.root->getOrCreateStateSet()->setMode(GL_CULL_FACE, kOnProtected);
        engine->setHomePostion(osg::Vec3d(0, -14, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        engine->home();
    }

    // Window position (from the top) of a world point after the last frame.
    osg::Vec2i screenOf(const osg::Vec3& world)
    {
        osg::Camera* camera = engine->viewer.getCamera();
        const osg::Matrix m = camera->getViewMatrix() * camera->getProjectionMatrix() *
                              camera->getViewport()->computeWindowMatrix();
        const osg::Vec3 w = world * m;
        return osg::Vec2i(int(w.x()), int(height) - 1 - int(w.y()));
    }
    osg::Vec4ub colourAt(const osg::Vec3& world)
    {
        const osg::Vec2i p = screenOf(world);
        return pixel(p.x(), p.y());
    }

    void show(ProgressControl* control)
    {
        engine->root->addChild(control);
        frames(3);
    }

    Building building;
};

const osg::Vec4 kGrey(0.5f, 0.5f, 0.5f, 1.0f);

TEST_F(TintFrames, EachFalseColourOnAGreyElement)
{
    building.add("A [10]", osg::Vec3(-4.5f, 0, 0), 1.5f, kGrey);
    building.add("B [20]", osg::Vec3(-1.5f, 0, 0), 1.5f, kGrey);
    building.add("C [30]", osg::Vec3(1.5f, 0, 0), 1.5f, kGrey);
    building.add("D [40]", osg::Vec3(4.5f, 0, 0), 1.5f, kGrey);
    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), kColourSchedule, kColourMap, 3);
    ASSERT_TRUE(control.valid());
    control->setMode(3);
    control->setToday("2017-06-01");
    show(control.get());

    // gray = 0.5: tint 1 (gray, 0, gray), tint 2 (0, gray, gray/2), tint 3 (0, gray/2, gray).
    const struct { const char* name; osg::Vec3 at; osg::Vec4ub colour; } cases[] = {
        {"natural", osg::Vec3(-4.5f, -0.75f, 0), osg::Vec4ub(128, 128, 128, 255)},
        {"tint 1", osg::Vec3(-1.5f, -0.75f, 0), osg::Vec4ub(128, 0, 128, 255)},
        {"tint 2", osg::Vec3(1.5f, -0.75f, 0), osg::Vec4ub(0, 128, 64, 255)},
        {"tint 3", osg::Vec3(4.5f, -0.75f, 0), osg::Vec4ub(0, 64, 128, 255)},
    };
    for (const auto& c : cases)
    {
        const osg::Vec4ub got = colourAt(c.at);
        EXPECT_TRUE(colourNear(got, c.colour, 6)) << c.name << ": " << colourText(got) << " expected "
                                                  << colourText(c.colour);
    }
}

TEST_F(TintFrames, ATintedElementShowsThroughOneInFrontOfIt)
{
    building.add("D [40]", osg::Vec3(0, 2, 0), 1.5f, kGrey);                                  // tinted, behind
    building.add("Screen", osg::Vec3(0, -1, 0), 3.0f, osg::Vec4(1.0f, 0.0f, 0.0f, 1.0f));  // no task, in front
    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), kColourSchedule, kColourMap, 3);
    ASSERT_TRUE(control.valid());
    control->setMode(3);
    control->setToday("2017-06-01");
    show(control.get());

    const osg::Vec4ub through = colourAt(osg::Vec3(0, -2.5f, 0));
    EXPECT_TRUE(colourNear(through, osg::Vec4ub(0, 64, 128, 255), 6)) << colourText(through);
    const osg::Vec4ub besides = colourAt(osg::Vec3(1.3f, -2.5f, 0));
    EXPECT_TRUE(colourNear(besides, osg::Vec4ub(255, 0, 0, 255), 6)) << "the front element around it: "
                                                                      << colourText(besides);

    // Natural colour again: the front element hides it.
    control->setToday("2017-07-05");
    frames(2);
    const osg::Vec4ub hidden = colourAt(osg::Vec3(0, -2.5f, 0));
    EXPECT_TRUE(colourNear(hidden, osg::Vec4ub(255, 0, 0, 255), 6)) << colourText(hidden);
}

TEST_F(TintFrames, AlphaBlendsOverWhatIsBehind)
{
    // A white backdrop drawn first, and two grey elements in front of it.
    osg::Geode* backdrop = building.add("Backdrop", osg::Vec3(0, 6, 0), 10.0f, osg::Vec4(1, 1, 1, 1));
    backdrop->getOrCreateStateSet()->setRenderBinDetails(-1, "RenderBin");
    building.add("A [10]", osg::Vec3(-2.0f, 0, 0), 1.5f, kGrey);   // natural colour
    building.add("D [40]", osg::Vec3(2.0f, 0, 0), 1.5f, kGrey);    // tint 3
    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), kColourSchedule, kColourMap, 3);
    ASSERT_TRUE(control.valid());
    control->setMode(3);
    control->setToday("2017-06-01");
    control->setAllAlpha(0.4f);
    show(control.get());

    // 0.4 of the element over 0.6 of white.
    const osg::Vec4ub natural = colourAt(osg::Vec3(-2.0f, -0.75f, 0));
    EXPECT_TRUE(colourNear(natural, osg::Vec4ub(204, 204, 204, 255), 6)) << colourText(natural);
    const osg::Vec4ub tinted = colourAt(osg::Vec3(2.0f, -0.75f, 0));
    EXPECT_TRUE(colourNear(tinted, osg::Vec4ub(153, 179, 204, 255), 6)) << colourText(tinted);

    // The next day evaluation: the untinted element is opaque again, the tinted one still blends.
    control->setToday("2017-06-01");
    frames(2);
    const osg::Vec4ub opaque = colourAt(osg::Vec3(-2.0f, -0.75f, 0));
    EXPECT_TRUE(colourNear(opaque, osg::Vec4ub(128, 128, 128, 255), 6)) << colourText(opaque);
    const osg::Vec4ub stillBlended = colourAt(osg::Vec3(2.0f, -0.75f, 0));
    EXPECT_TRUE(colourNear(stillBlended, osg::Vec4ub(153, 179, 204, 255), 6)) << colourText(stillBlended);
}

} // namespace
