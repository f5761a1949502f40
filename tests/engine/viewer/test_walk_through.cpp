/*
 * Tests FPM, a walk-through camera manipulator, by giving it hand-made events, with a viewer that
 * has no window acting as the action adapter. Key and mouse button presses set movement flags.
 * Each FRAME event moves the eye by 0.2 times speed along each held direction and turns it by a
 * third of a degree per held cursor key. The mouse wheel and the middle button change speed, and
 * releasing space toggles mouse look. Each test reads the eye position and view direction back
 * through getTransformation.
 */
#include "viewer/FPM.h"

#include <osgViewer/Viewer>
#include <gtest/gtest.h>

#include <cmath>

namespace {

typedef osgGA::GUIEventAdapter GEA;

// A walk-through manipulator at the origin looking along +y with z up, fed hand-made events.
class WalkThrough : public ::testing::Test
{
protected:
    // The looping tests call SetUp again between cases, so each case starts from a new manipulator
    // at the origin; the earlier one is freed when the ref_ptr is reassigned.
    void SetUp() override
    {
        fpm = new FPM;
        fpm->setTransformation(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), osg::Vec3d(0, 0, 1));
    }

    // Key events carry the key and other events carry the button; every event, FRAME events
    // included, must return false from handle.
    void send(GEA::EventType type, int keyOrButton = 0)
    {
        osg::ref_ptr<GEA> ea = new GEA;
        ea->setEventType(type);
        if (type == GEA::KEYDOWN || type == GEA::KEYUP)
            ea->setKey(keyOrButton);
        else
            ea->setButton(keyOrButton);
        EXPECT_FALSE(fpm->handle(*ea, viewer)) << "the walk-through camera consumes no event";
    }
    void scroll(GEA::ScrollingMotion motion)
    {
        osg::ref_ptr<GEA> ea = new GEA;
        ea->setEventType(GEA::SCROLL);
        ea->setScrollingMotion(motion);
        fpm->handle(*ea, viewer);
    }
    void runFrames(int n)
    {
        for (int i = 0; i < n; ++i)
            send(GEA::FRAME);
    }
    osg::Vec3d eye()
    {
        osg::Vec3d e, c, u;
        fpm->getTransformation(e, c, u);
        return e;
    }
    osg::Vec3d lookDirection()
    {
        osg::Vec3d e, c, u;
        fpm->getTransformation(e, c, u);
        // The centre point minus the eye gives the view direction, normalised because only its
        // angles are checked.
        osg::Vec3d d = c - e;
        d.normalize();
        return d;
    }

    osgViewer::Viewer viewer;
    osg::ref_ptr<FPM> fpm;
};

bool near(const osg::Vec3d& a, const osg::Vec3d& b, double tolerance = 1e-9)
{
    return (a - b).length() <= tolerance;
}

std::string text(const osg::Vec3d& v)
{
    return "(" + std::to_string(v.x()) + ", " + std::to_string(v.y()) + ", " + std::to_string(v.z()) + ")";
}

} // namespace

TEST_F(WalkThrough, HeldKeysMoveTheEyeEveryFrame)
{
    struct Case { const char* name; int key; osg::Vec3d perFrame; };
    const Case cases[] = {
        {"w forward", 'w', {0, 0.2, 0}},
        {"S backward (capital)", 'S', {0, -0.2, 0}},
        {"a left", 'a', {-0.2, 0, 0}},
        {"d right", 'd', {0.2, 0, 0}},
        {"z up", 'z', {0, 0, 0.2}},
        {"C down (capital)", 'C', {0, 0, -0.2}},
    };
    for (const Case& c : cases)
    {
        SetUp();
        // At the speed FPM starts with, the expected step is 0.2 per frame, so five frames move
        // the eye 1.0 along the key's axis; the capital-letter cases expect upper and lower case
        // to act alike.
        send(GEA::KEYDOWN, c.key);
        runFrames(5);
        EXPECT_TRUE(near(eye(), c.perFrame * 5, 1e-6)) << c.name << ": eye " << text(eye());
        send(GEA::KEYUP, c.key);
        // Three more frames after the key is released must leave the eye where it stopped.
        runFrames(3);
        EXPECT_TRUE(near(eye(), c.perFrame * 5, 1e-6)) << c.name << ": stops when released";
    }
}

TEST_F(WalkThrough, ButtonsWalkAndShareTheKeyFlags)
{
    send(GEA::PUSH, GEA::RIGHT_MOUSE_BUTTON);
    runFrames(2);
    EXPECT_TRUE(near(eye(), osg::Vec3d(0, 0.4, 0), 1e-6)) << "right button walks forward";
    send(GEA::KEYDOWN, 'w');
    // Pressing 'w' and then releasing the right button stops movement, which shows that the button
    // and 'w' set the same forward flag.
    send(GEA::RELEASE, GEA::RIGHT_MOUSE_BUTTON);
    runFrames(2);
    EXPECT_TRUE(near(eye(), osg::Vec3d(0, 0.4, 0), 1e-6)) << "releasing the right button clears the flag 'w' shares";
    send(GEA::PUSH, GEA::LEFT_MOUSE_BUTTON);
    runFrames(1);
    // The left button moves backward at 0.2 per frame, so one frame takes the eye from y = 0.4 to
    // y = 0.2.
    EXPECT_TRUE(near(eye(), osg::Vec3d(0, 0.2, 0), 1e-6)) << "left button walks backward";

    SetUp();
    send(GEA::KEYDOWN, 'w');
    send(GEA::KEYDOWN, 's');
    runFrames(4);
    EXPECT_TRUE(near(eye(), osg::Vec3d(0, 0, 0), 1e-9)) << "w and s together cancel";
}

TEST_F(WalkThrough, CursorKeysTurnOneThirdDegreePerFrame)
{
    // π/540 radians is 180/540 = 1/3 degree, so nine frames turn the view 3 degrees.
    const double perFrame = osg::PI / 540.0;
    struct Case { const char* name; std::vector<int> keys; double yaw, pitch; };
    // When both keys of a pair are held, the expectations are a turn to the right and a pitch
    // downward.
    const Case cases[] = {
        {"right", {GEA::KEY_Right}, perFrame, 0},
        {"left", {GEA::KEY_Left}, -perFrame, 0},
        {"up", {GEA::KEY_Up}, 0, perFrame},
        {"down", {GEA::KEY_Down}, 0, -perFrame},
        {"left and right turn right", {GEA::KEY_Left, GEA::KEY_Right}, perFrame, 0},
        {"up and down pitch down", {GEA::KEY_Up, GEA::KEY_Down}, 0, -perFrame},
    };
    const int n = 9;
    for (const Case& c : cases)
    {
        SetUp();
        for (int key : c.keys)
            send(GEA::KEYDOWN, key);
        runFrames(n);
        const osg::Vec3d d = lookDirection();
        // Heading measured clockwise from +y (a positive yaw turns right), pitch up from the horizon.
        const double heading = std::atan2(d.x(), d.y());
        const double pitch = std::asin(d.z());
        EXPECT_NEAR(heading, c.yaw * n, 1e-6) << c.name;
        EXPECT_NEAR(pitch, c.pitch * n, 1e-6) << c.name;
    }
}

TEST_F(WalkThrough, WheelSpeedLadderWithClamps)
{
    struct Case { const char* name; double start; std::vector<GEA::ScrollingMotion> steps; double expected; };
    // The expected values follow a ladder: steps of 0.1 below 1, steps of 1 from 1 up to 10, and
    // steps of 10 from 10, clamped to the range 0.1 to 100. Going down, 1 becomes 0.9, 10 becomes
    // 9 and 100 becomes 90.
    const GEA::ScrollingMotion U = GEA::SCROLL_UP, D = GEA::SCROLL_DOWN;
    const Case cases[] = {
        {"1 up gives 2", 1.0, {U}, 2.0},
        {"9 up from 1 gives 10", 1.0, std::vector<GEA::ScrollingMotion>(9, U), 10.0},
        {"10 up gives 20", 10.0, {U}, 20.0},
        {"up stops at 100", 90.0, {U, U, U}, 100.0},
        {"1 down gives 0.9", 1.0, {D}, 0.9},
        {"down stops at 0.1", 0.3, {D, D, D, D}, 0.1},
        {"10 down gives 9", 10.0, {D}, 9.0},
        {"100 down gives 90", 100.0, {D}, 90.0},
        {"other motions are ignored", 5.0, {GEA::SCROLL_LEFT, GEA::SCROLL_2D}, 5.0},
    };
    for (const Case& c : cases)
    {
        // Speed is set directly for each case and the manipulator is not reset, so each case
        // depends only on its own start value.
        fpm->speed = c.start;
        for (GEA::ScrollingMotion m : c.steps)
            scroll(m);
        EXPECT_NEAR(fpm->speed, c.expected, 1e-9) << c.name;
    }

    // Plain additions, no rounding to the ladder: nine steps from 0.1 stay just under 1.0.
    fpm->speed = 0.1;
    for (int i = 0; i < 9; ++i)
        scroll(U);
    EXPECT_LT(fpm->speed, 1.0);
    // Because the sum is still just below 1.0, the tenth step also adds only 0.1, giving a speed
    // between 1.09 and 1.1 instead of 2.
    scroll(U);
    EXPECT_LT(fpm->speed, 1.1);
    EXPECT_GT(fpm->speed, 1.09);

    fpm->speed = 42.0;
    send(GEA::PUSH, GEA::MIDDLE_MOUSE_BUTTON);
    EXPECT_EQ(fpm->speed, 1.0) << "the middle button resets the speed";
}

TEST_F(WalkThrough, SpeedScalesTheStep)
{
    fpm->speed = 3.0;
    send(GEA::KEYDOWN, 'w');
    runFrames(2);
    // The step scales with speed: 0.2 × 3 per frame × 2 frames = 1.2.
    EXPECT_TRUE(near(eye(), osg::Vec3d(0, 1.2, 0), 1e-6)) << text(eye());
}

TEST_F(WalkThrough, SpaceTogglesMouseLookOnRelease)
{
    // Pressing space does nothing on its own; each release flips mouseLook, so two releases bring
    // it back to false.
    send(GEA::KEYDOWN, GEA::KEY_Space);
    EXPECT_FALSE(fpm->mouseLook);
    send(GEA::KEYUP, GEA::KEY_Space);
    EXPECT_TRUE(fpm->mouseLook);
    send(GEA::KEYUP, GEA::KEY_Space);
    EXPECT_FALSE(fpm->mouseLook);
}
