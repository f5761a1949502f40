/*
 * Drives the engine through its fixture: key presses sent to the window, manipulator choice by
 * string, the home view read from a loaded model's user values, clearing the scene, and an engine
 * initialised without a usable window. Small helpers look inside the viewer for the key-switch
 * manipulator, the camera's polygon mode and the statistics handler. Each key is sent as a press
 * and a release followed by two frames, so its handler has run before the test looks.
 */
#include "EngineFixture.h"
#include "viewer/FPM.h"

#include <osg/Geode>
#include <osg/PolygonMode>
#include <osg/ShapeDrawable>
#include <osgDB/WriteFile>
#include <osgGA/KeySwitchMatrixManipulator>
#include <osgViewer/ViewerEventHandlers>

#include <X11/keysym.h>

namespace {

osgGA::KeySwitchMatrixManipulator* keySwitchOf(osgMainApp& engine)
{
    // Null if the viewer's manipulator is not a key switch; the callers below use the result
    // without a check.
    return dynamic_cast<osgGA::KeySwitchMatrixManipulator*>(engine.viewer.getCameraManipulator());
}

bool walkThroughActive(osgMainApp& engine)
{
    // The walk-through camera is current exactly when the key switch's active manipulator is an
    // FPM.
    return dynamic_cast<FPM*>(keySwitchOf(engine)->getCurrentMatrixManipulator()) != 0;
}

osg::PolygonMode::Mode frontPolygonMode(osgMainApp& engine)
{
    osg::StateSet* ss = engine.viewer.getCamera()->getStateSet();
    osg::PolygonMode* pm = ss ? dynamic_cast<osg::PolygonMode*>(ss->getAttribute(osg::StateAttribute::POLYGONMODE)) : 0;
    // With no state set or no polygon mode attribute, FILL is reported, the mode drawing uses by
    // default, so a first change still shows.
    return pm ? pm->getMode(osg::PolygonMode::FRONT) : osg::PolygonMode::FILL;
}

osgViewer::StatsHandler* statsHandlerOf(osgMainApp& engine)
{
    for (auto& handler : engine.viewer.getEventHandlers())
        if (osgViewer::StatsHandler* stats = dynamic_cast<osgViewer::StatsHandler*>(handler.get()))
            return stats;
    return 0;
}

bool statsShown(osgMainApp& engine)
{
    osgViewer::StatsHandler* stats = statsHandlerOf(engine);
    // Shown means the statistics camera exists, is not masked out, and has either a parent in a
    // graph or a graphics context of its own.
    return stats && stats->getCamera() && stats->getCamera()->getNodeMask() != 0 &&
           stats->getCamera()->getNumParents() + (stats->getCamera()->getGraphicsContext() ? 1 : 0) > 0;
}

// A model file carrying the given home user values, read back through the engine.
std::string writeModel(const std::string& name, const std::function<void(osg::Node&)>& decorate)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // A box gives the file some geometry; decorate puts the user values on the group at its top.
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 10.0f)));
    osg::ref_ptr<osg::Group> model = new osg::Group;
    model->addChild(geode.get());
    decorate(*model);
    const std::string path = scratchDirectory("facade-" + name) + "/model.osgt";
    // The write result is not checked; a failed file is caught when loadfile returns "file no
    // load!".
    osgDB::writeNodeFile(*model, path);
    return path;
}

class EngineKeys : public EngineFixture
{
protected:
    void key(unsigned long keysym)
    {
        window->sendKey(keysym, true);
        window->sendKey(keysym, false);
        frames(2);
    }
};

} // namespace

TEST_F(EngineFixture, EmptySceneShowsTheClearColour)
{
    frames(1);
    // Opposite corners, inset from the edges, compared to the clear colour with a tolerance of 3.
    for (auto corner : {osg::Vec2i(2, 2), osg::Vec2i(int(width) - 3, int(height) - 3)})
    {
        const osg::Vec4ub c = pixel(corner.x(), corner.y());
        EXPECT_TRUE(colourNear(c, kClearColour, 3)) << "corner is " << colourText(c);
    }
}

TEST_F(EngineKeys, ManipulatorKeysSwitchBetweenTrackballAndWalkThrough)
{
    frames(1);
    EXPECT_FALSE(walkThroughActive(*engine)) << "the trackball is active after construction";
    key(XK_2);
    EXPECT_TRUE(walkThroughActive(*engine)) << "key '2' selects the walk-through camera";
    key(XK_1);
    EXPECT_FALSE(walkThroughActive(*engine)) << "key '1' selects the trackball again";
}

TEST_F(EngineKeys, EscapeDoesNotEndTheViewer)
{
    frames(1);
    key(XK_Escape);
    EXPECT_FALSE(engine->viewer.done());
}

TEST_F(EngineKeys, PolygonModeAndStatisticsKeys)
{
    frames(1);
    const osg::PolygonMode::Mode before = frontPolygonMode(*engine);
    const bool statsBefore = statsShown(*engine);

    // Pressed first so their lack of effect is measured against the untouched state.
    key(XK_w);
    key(XK_s);
    EXPECT_EQ(frontPolygonMode(*engine), before) << "'w' and 's' are walk keys, not the polygon-mode key";
    EXPECT_EQ(statsShown(*engine), statsBefore) << "'s' is not the statistics key";

    key(XK_r);
    EXPECT_NE(frontPolygonMode(*engine), before) << "'r' cycles the polygon mode";

    key(XK_i);
    EXPECT_NE(statsShown(*engine), statsBefore) << "'i' toggles the on-screen statistics";
}

TEST_F(EngineFixture, SelectManipulatorTakesOnlyExactKeys)
{
    struct Case { const char* key; bool walkThrough; };
    // Only "1" and "2" exactly are taken, so "2 " with its trailing space is refused. Order
    // matters: the three refused keys come while the trackball is current and must leave it, "2"
    // switches, "1" switches back, and "12" follows "1".
    const Case cases[] = {{"2 ", false}, {"", false}, {"walk", false}, {"2", true}, {"1", false}, {"12", false}};
    for (const Case& c : cases)
    {
        engine->selectManiupltor(c.key);
        EXPECT_EQ(walkThroughActive(*engine), c.walkThrough) << "after selectManiupltor(\"" << c.key << "\")";
    }
}

TEST_F(EngineFixture, HomeViewFromModelUserValues)
{
    struct Case
    {
        const char* name;
        std::function<void(osg::Node&)> decorate;
        osg::Vec3d eye, center, up;
    };
    // Without home_up the model falls back to centre and radius even though home_eye and
    // home_center are set: centre at the origin with radius 100 gives an eye at (0, -895, 0), and
    // centre (10, 20, 30) with radius 1000 gives an eye at (10, 70, 30). The last case has no
    // values, so it must keep the home set by the case before it.
    const Case cases[] = {
        {"home-values", [](osg::Node& n) {
             n.setUserValue("home_eye", osg::Vec3d(1, 2, 3));
             n.setUserValue("home_center", osg::Vec3d(4, 5, 6));
             n.setUserValue("home_up", osg::Vec3d(0, 1, 0));
         }, osg::Vec3d(1, 2, 3), osg::Vec3d(4, 5, 6), osg::Vec3d(0, 1, 0)},
        {"no-home-up-falls-back-to-centre-and-radius", [](osg::Node& n) {
             n.setUserValue("home_eye", osg::Vec3d(1, 2, 3));
             n.setUserValue("home_center", osg::Vec3d(4, 5, 6));
             n.setUserValue("center", osg::Vec3d(0, 0, 0));
             n.setUserValue("radius", 100.0);
         }, osg::Vec3d(0, -895, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1)},
        {"radius-1000-puts-the-eye-50-on-positive-y", [](osg::Node& n) {
             n.setUserValue("center", osg::Vec3d(10, 20, 30));
             n.setUserValue("radius", 1000.0);
         }, osg::Vec3d(10, 70, 30), osg::Vec3d(10, 20, 30), osg::Vec3d(0, 0, 1)},
        {"no-values-keeps-the-previous-home", [](osg::Node&) {},
         osg::Vec3d(10, 70, 30), osg::Vec3d(10, 20, 30), osg::Vec3d(0, 0, 1)},
    };
    for (const Case& c : cases)
    {
        std::string path = writeModel(c.name, c.decorate);
        ASSERT_NE(engine->loadfile(path), "file no load!") << c.name;
        osg::Vec3d eye, center, up;
        keySwitchOf(*engine)->getHomePosition(eye, center, up);
        EXPECT_LT((eye - c.eye).length(), 1e-6) << c.name << ": eye (" << eye.x() << ", " << eye.y() << ", " << eye.z() << ")";
        EXPECT_LT((center - c.center).length(), 1e-6) << c.name;
        EXPECT_LT((up - c.up).length(), 1e-6) << c.name;
        // After a load the home position is fixed and not computed automatically.
        EXPECT_FALSE(keySwitchOf(*engine)->getAutoComputeHomePosition()) << c.name;
    }
}

TEST_F(EngineFixture, ClearSceneEmptiesTheRoot)
{
    // initViewer leaves exactly the two screen texts in the root.
    ASSERT_EQ(engine->root->getNumChildren(), 2u) << "the two screen texts after initViewer";
    engine->clearScene();
    EXPECT_EQ(engine->root->getNumChildren(), 0u);
}

TEST(EngineWithoutWindow, NoContextMeansNoWindowOfItsOwn)
{
    HostWindow probe(16, 16);
    // Without an X display no window can be probed, so the test is skipped.
    if (!probe.valid())
        GTEST_SKIP() << "no X display";
    osgMainApp engine;
    // A window id with no window behind it: the engine gets no graphics context and must not open
    // a window of its own on the first frame.
    engine.initViewer(0x7ffffff0ul, 320, 240); // no such window
    EXPECT_FALSE(engine.hasGraphicsContext());
    engine.viewer.frame();
    osgViewer::ViewerBase::Windows windows;
    engine.viewer.getWindows(windows);
    EXPECT_TRUE(windows.empty()) << "the first frame must not open windows of its own";
}
