#ifndef TQEARTHKITS_BUOYALERTCALLBACK_H
#define TQEARTHKITS_BUOYALERTCALLBACK_H

#include <osg/NodeCallback>

namespace osg { class Timer; }

// Flashes the icon of a place node on the globe: every half second the icon's opacity goes to 0.3,
// then back to 1.0, for as long as the callback stays installed. Install it as the update callback
// of an osgEarth::Annotation::PlaceNode; on any other node it does nothing. Each instance keeps its
// own toggle state.
class buoyAlertCallBack : public osg::NodeCallback
{
public:
    // The argument is kept for hosts and has no effect.
    explicit buoyAlertCallBack(int seconds = 20);
    // The copy takes over the toggle state and has its own timer started at the source's moment.
    buoyAlertCallBack(const buoyAlertCallBack& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

protected:
    ~buoyAlertCallBack() override;

private:
    buoyAlertCallBack& operator=(const buoyAlertCallBack&) = delete;

    osg::Timer* timer;
    int seconds;
    double lastToggle;
    bool phase;
};

#endif
