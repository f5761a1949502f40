/*
 * Walk-through camera manipulator: handle turns key, button and wheel events into direction flags,
 * a mouse-look switch and a speed, and each FRAME event applies the held flags as movement of
 * speed times stepSize and as turns through turn. No event is reported as handled, and the base
 * class's handle is not called from here.
 */
#include "viewer/FPM.h"

#include <osg/CoordinateSystemNode>
#include <cmath>

// rotationUnit is PI/5400 radians per turning unit, so the 10 units an arrow key gives per frame
// turn the eye PI/540 radians, a third of a degree.
FPM::FPM()
    : osgGA::FirstPersonManipulator(osgGA::StandardManipulator::UPDATE_MODEL_SIZE |
                                    osgGA::StandardManipulator::PROCESS_MOUSE_WHEEL)
    , rotationUnit(osg::PI / 5400.0)
    , stepSize(0.2)
    , speed(1.0)
    , forward(false)
    , backward(false)
    , left(false)
    , right(false)
    , up(false)
    , down(false)
    , mouseLook(false)
    , turnUp(false)
    , turnDown(false)
    , turnLeft(false)
    , turnRight(false)
{
}

void FPM::turn(double yaw, double pitch)
{
    osg::CoordinateFrame frame = getCoordinateFrame(_eye);
    osg::Vec3d localUp = getUpVector(frame);
    rotateYawPitch(_rotation, yaw * rotationUnit, pitch * rotationUnit, localUp);
}

void FPM::moveAndTurn()
{
    // With speed 1 and stepSize 0.2 each held key moves the eye 0.2 per frame; opposite keys held
    // together cancel out.
    const double d = speed * stepSize;
    if (forward) moveForward(d);
    if (backward) moveForward(-d);
    if (left) moveRight(-d);
    if (right) moveRight(d);
    if (up) moveUp(d);
    if (down) moveUp(-d);

    // With both keys of a pair held, down wins over up and right over left.
    const double pitch = turnDown ? -10.0 : (turnUp ? 10.0 : 0.0);
    const double yaw = turnRight ? 10.0 : (turnLeft ? -10.0 : 0.0);
    if (yaw != 0.0 || pitch != 0.0)
        turn(yaw, pitch);
}

bool* FPM::flagOfKey(int key)
{
    switch (key)
    {
    case 'w': case 'W': return &forward;
    case 's': case 'S': return &backward;
    case 'a': case 'A': return &left;
    case 'd': case 'D': return &right;
    case 'z': case 'Z': return &up;
    case 'c': case 'C': return &down;
    case osgGA::GUIEventAdapter::KEY_Up: return &turnUp;
    case osgGA::GUIEventAdapter::KEY_Down: return &turnDown;
    case osgGA::GUIEventAdapter::KEY_Left: return &turnLeft;
    case osgGA::GUIEventAdapter::KEY_Right: return &turnRight;
    default: return 0;
    }
}

void FPM::scroll(osgGA::GUIEventAdapter::ScrollingMotion motion)
{
    if (motion == osgGA::GUIEventAdapter::SCROLL_UP)
    {
        // The step grows with speed: 0.1 below 1, 1 from 1 to below 10, then 10; so 1 becomes 2,
        // 10 becomes 20, and 100 is the cap.
        const double step = speed < 1.0 ? 0.1 : (speed >= 10.0 ? 10.0 : 1.0);
        speed += step;
        if (speed > 100.0) speed = 100.0;
    }
    else if (motion == osgGA::GUIEventAdapter::SCROLL_DOWN)
    {
        // Going down mirrors the steps with 0.1 as the floor: 20 becomes 10, 10 becomes 9, 1
        // becomes 0.9.
        const double step = speed > 10.0 ? 10.0 : (speed > 1.0 ? 1.0 : 0.1);
        speed -= step;
        if (speed < 0.1) speed = 0.1;
    }
}

bool FPM::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    typedef osgGA::GUIEventAdapter GEA;

    if (ea.getEventType() == GEA::FRAME)
        moveAndTurn();

    switch (ea.getEventType())
    {
    case GEA::PUSH:
        if (ea.getButton() == GEA::LEFT_MOUSE_BUTTON) backward = true;
        else if (ea.getButton() == GEA::MIDDLE_MOUSE_BUTTON) speed = 1.0;
        else if (ea.getButton() == GEA::RIGHT_MOUSE_BUTTON) forward = true;
        break;
    case GEA::RELEASE:
        if (ea.getButton() == GEA::LEFT_MOUSE_BUTTON) backward = false;
        else if (ea.getButton() == GEA::RIGHT_MOUSE_BUTTON) forward = false;
        break;
    case GEA::DRAG:
    case GEA::MOVE:
        if (mouseLook)
        {
            const double dx = ea.getX() - (ea.getXmin() + ea.getXmax()) / 2.0;
            const double dy = ea.getY() - (ea.getYmin() + ea.getYmax()) / 2.0;
            // Offsets of up to 3 pixels from the window centre are ignored; after a turn the
            // pointer goes back to the centre, so each offset is measured afresh. An offset of 30
            // pixels turns PI/180, one degree.
            if (std::fabs(dx) > 3.0 || std::fabs(dy) > 3.0)
            {
                turn(dx, dy);
                centerMousePointer(ea, aa);
            }
        }
        break;
    case GEA::KEYDOWN:
        if (bool* flag = flagOfKey(ea.getKey()))
        {
            if (!*flag) *flag = true;
        }
        break;
    case GEA::KEYUP:
        if (bool* flag = flagOfKey(ea.getKey()))
            *flag = false;
        if (ea.getKey() == GEA::KEY_Space)
        {
            mouseLook = !mouseLook;
            // Centring on switch-on keeps the first move from turning by the pointer's old offset.
            if (mouseLook)
                centerMousePointer(ea, aa);
        }
        break;
    case GEA::SCROLL:
        scroll(ea.getScrollingMotion());
        break;
    default:
        break;
    }
    return false;
}
