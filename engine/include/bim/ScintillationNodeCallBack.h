#ifndef BIM_SCINTILLATIONNODECALLBACK_H
#define BIM_SCINTILLATIONNODECALLBACK_H

// The kit library has a blink class of the same name that expires; one translation unit may see
// only one of the two.
#ifdef TQEARTHKITS_SCINTILLATIONNODECALLBACK_H
#error "the engine's and the kit's ScintillationNodeCallBack cannot meet in one translation unit"
#endif

#include <bim/Export.h>

#include <osg/NodeCallback>

namespace osg { class Timer; }

namespace TqEarthUtil {

// The engine's blink: every half second the element's opacity goes to 0.3, then back to 1.0, for
// as long as the callback stays installed. The engine's pick handler keeps one and moves it from
// element to element, restoring the opacity itself. The seconds are kept but never expire.
//
// The toggle state is one for the whole engine library: a blink moved to another element carries
// on with the phase and timing it had. It is reset (next toggle dims, at once) when the blink
// that toggled last is destroyed, since its clock is the one the last toggle time was read from
// and a later blink's clock starts anew.
class BIM_EXPORT ScintillationNodeCallBack : public osg::NodeCallback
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
