#ifndef BIM_FPM_H
#define BIM_FPM_H

#include <bim/Export.h>
#include <osgGA/FirstPersonManipulator>

// Walk-through camera: held keys move and turn the eye every frame, the mouse buttons walk,
// the space bar toggles mouse-look and the wheel sets the walking speed. Consumes no event.
class BIM_EXPORT FPM : public osgGA::FirstPersonManipulator
{
public:
    FPM();

    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    using osgGA::FirstPersonManipulator::handle;

    // Turns by yaw and pitch in turning units about the up vector of the eye's coordinate frame.
    void turn(double yaw, double pitch);

    double rotationUnit;
    double stepSize;
    double speed;
    bool forward;
    bool backward;
    bool left;
    bool right;
    bool up;
    bool down;
    bool mouseLook;
    bool turnUp;
    bool turnDown;
    bool turnLeft;
    bool turnRight;

private:
    void moveAndTurn();
    bool* flagOfKey(int key);
    void scroll(osgGA::GUIEventAdapter::ScrollingMotion motion);
};

#endif
