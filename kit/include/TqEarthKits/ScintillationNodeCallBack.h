#ifndef TQEARTHKITS_SCINTILLATIONNODECALLBACK_H
#define TQEARTHKITS_SCINTILLATIONNODECALLBACK_H

// The engine library has a blink class of the same name that never expires; one translation unit
// may see only one of the two.
#ifdef BIM_SCINTILLATIONNODECALLBACK_H
#error "the kit's and the engine's ScintillationNodeCallBack cannot meet in one translation unit"
#endif

#include <osg/NodeCallback>

namespace osg { class Timer; }

namespace TqEarthUtil {

// Blinks a model element for a while: every half second its opacity goes to 0.3, then back to 1.0,
// until the given number of seconds has passed since construction; the element then ends fully
// opaque and the callback takes itself off the node. Install it as an update callback.
//
// The toggle state (time of the last toggle and what the next toggle does) is one for the whole
// library: of several blinks running at once only the oldest toggles, and the state starts over
// when a blink expires.
class ScintillationNodeCallBack : public osg::NodeCallback
{
public:
    explicit ScintillationNodeCallBack(int seconds = 20);
    // The copy has its own timer started at the same moment as the source's.
    ScintillationNodeCallBack(const ScintillationNodeCallBack& other,
                              const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    int getSeconds() const { return seconds; }

protected:
    ~ScintillationNodeCallBack() override;

private:
    ScintillationNodeCallBack& operator=(const ScintillationNodeCallBack&) = delete;

    osg::Timer* timer;
    int seconds;
};

} // namespace TqEarthUtil

#endif
