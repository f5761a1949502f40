// Playback tints on models as exporters write them: the elements of one type share one state
// set, glazing is translucent, and a pick blink changes an element while days go by.
#include "EngineFixture.h"
#include "test_progress_fixture.h"

#include <TqEarthUtil/TqEarthUtil.h>

#include <osg/BlendFunc>
#include <osg/Material>

using namespace progress_fixture;

namespace {

const unsigned int kOnProtected = osg::StateAttribute::ON | osg::StateAttribute::PROTECTED;
const unsigned int kOffProtected = osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED;

// Two walls (one opaque state set shared by the type), two windows (one translucent state set
// shared by the type) and a third window with a translucent state set of its own. The first wall
// and the first and third windows are built from 06-01 to 06-10; the others were built in May.
// Plan and actual dates agree, so every mode tints a running task with tint 3.
const char* const kSchedule = R"([
  {"wbs": "1", "name": "wall 1", "startP": "2017-06-01", "finishP": "2017-06-10", "startA": "2017-06-01", "finishA": "2017-06-10"},
  {"wbs": "2", "name": "wall 2", "startP": "2017-05-01", "finishP": "2017-05-10", "startA": "2017-05-01", "finishA": "2017-05-10"},
  {"wbs": "3", "name": "windows", "startP": "2017-06-01", "finishP": "2017-06-10", "startA": "2017-06-01", "finishA": "2017-06-10"},
  {"wbs": "4", "name": "window 2", "startP": "2017-05-01", "finishP": "2017-05-10", "startA": "2017-05-01", "finishA": "2017-05-10"}
])";
const char* const kElementMap = R"({"1": [1], "2": [2], "3": [11, 13], "4": [12]})";

const osg::Vec4 kWallColour(0.8f, 0.2f, 0.2f, 1.0f);
const osg::Vec4 kGlassColour(0.5f, 0.5f, 0.5f, 0.5f);
// Lighting is off: a wall shows its colour, a window half its grey over the white backdrop.
const osg::Vec4ub kWall(204, 51, 51, 255);
const osg::Vec4ub kWallTint3(0, 48, 97, 255);        // gray 0.379: (0, gray / 2, gray)
const osg::Vec4ub kGlass(191, 191, 191, 255);
const osg::Vec4ub kGlassTint3(128, 159, 191, 255);   // (0, 0.25, 0.5) at alpha 0.5 over white

class SharedLooks : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        osg::StateSet* root = building.root->getOrCreateStateSet();
        root->setMode(GL_LIGHTING, kOffProtected);
        root->setMode(GL_CULL_FACE, kOnProtected);
        osg::Geode* backdrop = building.add("Backdrop", osg::Vec3(0, 12, 0), 14.0f, osg::Vec4(1, 1, 1, 1));
        backdrop->getOrCreateStateSet()->setRenderBinDetails(-1, "RenderBin");

        wallLook = new osg::StateSet;
        wallMaterial = new osg::Material;
        wallLook->setAttributeAndModes(wallMaterial.get());
        glassLook = new osg::StateSet;
        osg::ref_ptr<osg::Material> glassMaterial = new osg::Material;
        glassMaterial->setDiffuse(osg::Material::FRONT_AND_BACK, kGlassColour);
        glassMaterial->setAlpha(osg::Material::FRONT_AND_BACK, 0.5f);
        glassLook->setAttributeAndModes(glassMaterial.get());
        glassLook->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
        glassLook->setMode(GL_BLEND, osg::StateAttribute::ON);
        glassLook->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
        ownGlassLook = new osg::StateSet(*glassLook, osg::CopyOp::SHALLOW_COPY);

        add("Wall [1]", -4.8f, kWallColour, wallLook.get());
        add("Wall [2]", -2.4f, kWallColour, wallLook.get());
        add("Window [11]", 0.0f, kGlassColour, glassLook.get());
        add("Window [12]", 2.4f, kGlassColour, glassLook.get());
        add("Window [13]", 4.8f, kGlassColour, ownGlassLook.get());

        engine->setHomePostion(osg::Vec3d(0, -18, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        engine->home();
    }

    void add(const char* name, float x, const osg::Vec4& colour, osg::StateSet* look)
    {
        building.add(name, osg::Vec3(x, 0, 0), 1.2f, colour)->setStateSet(look);
        xOf[name] = x;
    }
    osg::Node* node(const char* name) { return building.byName[name].get(); }

    osg::Vec4ub colourOf(const char* name)
    {
        osg::Camera* camera = engine->viewer.getCamera();
        const osg::Matrix m = camera->getViewMatrix() * camera->getProjectionMatrix() *
                              camera->getViewport()->computeWindowMatrix();
        const osg::Vec3 w = osg::Vec3(xOf[name], -0.6f, 0) * m;
        return pixel(int(w.x()), int(height) - 1 - int(w.y()));
    }
    void expectColour(const char* name, const osg::Vec4ub& expected)
    {
        const osg::Vec4ub got = colourOf(name);
        EXPECT_TRUE(colourNear(got, expected, 8)) << name << ": " << colourText(got) << " expected " << colourText(expected);
    }

    // The element carries the tint-3 entries on top of its type's look.
    void expectTinted(const char* name, osg::StateSet* typeLook)
    {
        SCOPED_TRACE(name);
        const osg::StateSet* ss = node(name)->getStateSet();
        ASSERT_TRUE(ss);
        EXPECT_EQ(3, tintOf(node(name)));
        EXPECT_NE(typeLook, ss) << "the tint must not be written into the state set the type shares";
        EXPECT_EQ(kOnProtected, ss->getMode(GL_BLEND));
        EXPECT_EQ(kOffProtected, ss->getMode(GL_DEPTH_TEST));
        EXPECT_EQ(11, ss->getBinNumber());
        EXPECT_EQ(typeLook->getAttribute(osg::StateAttribute::MATERIAL), ss->getAttribute(osg::StateAttribute::MATERIAL))
            << "the element keeps its material under the tint";
    }

    // The shared state sets as the model made them.
    void expectTypeLooksUntouched()
    {
        for (osg::StateSet* look : {wallLook.get(), glassLook.get()})
        {
            EXPECT_FALSE(look->getAttribute(osg::StateAttribute::PROGRAM));
            EXPECT_EQ(osg::StateAttribute::INHERIT, look->getMode(GL_DEPTH_TEST));
        }
        EXPECT_EQ(osg::StateAttribute::INHERIT, wallLook->getMode(GL_BLEND));
        EXPECT_EQ(osg::StateSet::INHERIT_RENDERBIN_DETAILS, wallLook->getRenderBinMode());
        EXPECT_EQ(osg::StateAttribute::ON, glassLook->getMode(GL_BLEND));
        EXPECT_EQ(osg::StateSet::TRANSPARENT_BIN, glassLook->getRenderingHint());
        EXPECT_EQ(10, glassLook->getBinNumber());
    }

    // The translucent element with a state set of its own has its look back in it.
    void expectOwnGlassNatural()
    {
        osg::StateSet* ss = node("Window [13]")->getStateSet();
        EXPECT_EQ(ownGlassLook.get(), ss);
        EXPECT_FALSE(ss->getAttribute(osg::StateAttribute::PROGRAM));
        EXPECT_EQ(osg::StateAttribute::ON, ss->getMode(GL_BLEND));
        EXPECT_EQ(osg::StateAttribute::INHERIT, ss->getMode(GL_DEPTH_TEST));
        EXPECT_EQ(osg::StateSet::TRANSPARENT_BIN, ss->getRenderingHint());
        EXPECT_EQ(osg::StateSet::USE_RENDERBIN_DETAILS, ss->getRenderBinMode());
        EXPECT_EQ(10, ss->getBinNumber());
        EXPECT_EQ("DepthSortedBin", ss->getBinName());
    }

    Building building;
    osg::ref_ptr<osg::StateSet> wallLook, glassLook, ownGlassLook;
    osg::ref_ptr<osg::Material> wallMaterial;
    std::map<std::string, float> xOf;
};

TEST_F(SharedLooks, OnlyTheTasksElementsAreTintedAndGlazingStaysTranslucent)
{
    for (int mode : {1, 2, 3})
    {
        SCOPED_TRACE("mode " + std::to_string(mode));
        osg::ref_ptr<ProgressControl> control = ProgressControl::create(building.root.get(), kSchedule, kElementMap, 3);
        ASSERT_TRUE(control.valid());
        control->setMode(mode);
        engine->root->addChild(control.get());

        control->setToday("2017-06-05");
        frames(3);
        expectTinted("Wall [1]", wallLook.get());
        expectTinted("Window [11]", glassLook.get());
        EXPECT_EQ(3, tintOf(node("Window [13]")));
        EXPECT_EQ(wallLook.get(), node("Wall [2]")->getStateSet()) << "the other wall keeps the type's look";
        EXPECT_EQ(glassLook.get(), node("Window [12]")->getStateSet()) << "the other window keeps the type's look";
        expectTypeLooksUntouched();
        expectColour("Wall [1]", kWallTint3);
        expectColour("Wall [2]", kWall);
        expectColour("Window [11]", kGlassTint3);
        expectColour("Window [12]", kGlass);
        expectColour("Window [13]", kGlassTint3);

        // The tasks are done: every element shows its own look, the windows blend as before.
        control->setToday("2017-06-20");
        frames(2);
        EXPECT_EQ(wallLook.get(), node("Wall [1]")->getStateSet());
        EXPECT_EQ(glassLook.get(), node("Window [11]")->getStateSet());
        expectOwnGlassNatural();
        expectTypeLooksUntouched();
        for (const char* name : {"Wall [1]", "Wall [2]"})
            expectColour(name, kWall);
        for (const char* name : {"Window [11]", "Window [12]", "Window [13]"})
            expectColour(name, kGlass);

        // Released in the middle of a task: the model is left as it was made.
        control->setToday("2017-06-05");
        control->setAllAlpha(0.4f);
        engine->root->removeChild(control.get());
        control = 0;
        EXPECT_EQ(wallLook.get(), node("Wall [1]")->getStateSet());
        EXPECT_EQ(wallLook.get(), node("Wall [2]")->getStateSet());
        EXPECT_EQ(glassLook.get(), node("Window [11]")->getStateSet());
        EXPECT_EQ(glassLook.get(), node("Window [12]")->getStateSet());
        expectOwnGlassNatural();
        EXPECT_FALSE(ownGlassLook->getAttribute(osg::StateAttribute::BLENDCOLOR)) << "no transparency left behind";
        expectTypeLooksUntouched();
        for (const auto& named : building.byName)
            EXPECT_EQ(0xFFFFFFFFu, named.second->getNodeMask()) << named.first;
    }
}

// A pick blink dims an element (a translucent state set of its own for the element) and later
// puts its look back, while day steps tint the element and take the tint away.
TEST_F(SharedLooks, ABlinkAcrossADayStepLeavesThePlaybacksLook)
{
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(building.root.get(), kSchedule, kElementMap, 3);
    ASSERT_TRUE(control.valid());
    engine->root->addChild(control.get());
    control->setToday("2017-05-25");   // wall 1 not started: hidden
    osg::Node* wall = node("Wall [1]");

    TqEarthUtil::setModelTranspareny(wall, 0.3f);   // the blink dims
    control->setToday("2017-06-05");                // the day step tints
    TqEarthUtil::setModelTranspareny(wall, 1.0f);   // the blink ends
    frames(3);
    {
        SCOPED_TRACE("after the blink ended");
        expectTinted("Wall [1]", wallLook.get());
        EXPECT_EQ(0xFFFFFFFFu, wall->getNodeMask());
        EXPECT_FALSE(wall->getStateSet()->getAttribute(osg::StateAttribute::BLENDCOLOR));
        expectColour("Wall [1]", kWallTint3);
    }
    control->setToday("2017-06-06");
    frames(2);
    {
        SCOPED_TRACE("after the next day step");
        expectTinted("Wall [1]", wallLook.get());
        expectColour("Wall [1]", kWallTint3);
    }

    // Dimmed again while the task ends: the natural look is the model's, not the blink's.
    TqEarthUtil::setModelTranspareny(wall, 0.3f);
    control->setToday("2017-06-20");
    TqEarthUtil::setModelTranspareny(wall, 1.0f);
    frames(2);
    {
        SCOPED_TRACE("after the task ended under a blink");
        const osg::StateSet* ss = wall->getStateSet();
        ASSERT_TRUE(ss);
        EXPECT_EQ(0, tintOf(wall));
        EXPECT_EQ(osg::StateAttribute::INHERIT, ss->getMode(GL_BLEND));
        EXPECT_EQ(osg::StateAttribute::INHERIT, ss->getMode(GL_DEPTH_TEST));
        EXPECT_EQ(osg::StateSet::INHERIT_RENDERBIN_DETAILS, ss->getRenderBinMode());
        EXPECT_EQ(wallMaterial.get(), ss->getAttribute(osg::StateAttribute::MATERIAL));
        expectColour("Wall [1]", kWall);
        expectTypeLooksUntouched();
    }
    control->setToday("2017-06-21");
    frames(2);
    expectColour("Wall [1]", kWall);
    engine->root->removeChild(control.get());
}

} // namespace
