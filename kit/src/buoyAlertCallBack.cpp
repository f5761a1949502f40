/*
 * Blinks a PlaceNode's icon between full and 0.3 opacity, flipping at most once per half second of
 * its own timer. The phase is kept per instance, and nodes that are not PlaceNodes are left
 * unchanged.
 */
#include <TqEarthKits/buoyAlertCallBack.h>

#include <osgEarthAnnotation/PlaceNode>

#include <osg/Timer>

buoyAlertCallBack::buoyAlertCallBack(int seconds)
    : timer(new osg::Timer)
    , seconds(seconds)
    , lastToggle(0.0)
    , phase(false)
{
    timer->setStartTick();
}

// Keeps the original's start tick, so a copy blinks in step with it.
buoyAlertCallBack::buoyAlertCallBack(const buoyAlertCallBack& other, const osg::CopyOp& copyop)
    : osg::Object(other, copyop)
    , osg::Callback(other, copyop)
    , osg::NodeCallback(other, copyop)
    , timer(new osg::Timer)
    , seconds(other.seconds)
    , lastToggle(other.lastToggle)
    , phase(other.phase)
{
    timer->setStartTick(other.timer->getStartTick());
}

buoyAlertCallBack::~buoyAlertCallBack()
{
    delete timer;
}

void buoyAlertCallBack::operator()(osg::Node* node, osg::NodeVisitor*)
{
    const double t = timer->time_s();
    if (!(t > lastToggle + 0.5))
        return;

    lastToggle = t;
    // From lastToggle 0, the first call after 0.5 s dims the icon to 0.3; the next call after
    // another 0.5 s brings it back to 1.0.
    const float opacity = phase ? 1.0f : 0.3f;
    phase = !phase;
    if (osgEarth::Annotation::PlaceNode* place = dynamic_cast<osgEarth::Annotation::PlaceNode*>(node))
        place->setImageTranspareny(opacity);
}
