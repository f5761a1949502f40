// The engine's blink, which never expires.
#include <bim/ScintillationNodeCallBack.h>
#include <TqEarthUtil/TqEarthUtil.h>

#include <osg/Node>
#include <osg/Timer>

#include <mutex>

namespace TqEarthUtil {
namespace {

// One toggle state for every blink of this library, separate from the kit library's. Viewers with
// render threads of their own may run blinks at the same time, hence the lock.
std::mutex blinkMutex;
double blinkLastToggle = 0.0;
bool blinkPhase = false;
// The blink whose clock blinkLastToggle was read from. Another blink's clock has another origin:
// once that blink is gone its time would hold every later blink back for as long as it had run.
const void* blinkLastToggler = 0;

const double kToggleInterval = 0.5;
const float kDimOpacity = 0.3f;

} // namespace

ScintillationNodeCallBack::ScintillationNodeCallBack(int seconds)
    : timer(new osg::Timer)
    , seconds(seconds)
{
    timer->setStartTick();
}

ScintillationNodeCallBack::ScintillationNodeCallBack(const ScintillationNodeCallBack& other, const osg::CopyOp& copyop)
    : osg::Object(other, copyop)
    , osg::Callback(other, copyop)
    , osg::NodeCallback(other, copyop)
    , timer(new osg::Timer)
    , seconds(other.seconds)
{
    timer->setStartTick(other.timer->getStartTick());
}

ScintillationNodeCallBack::~ScintillationNodeCallBack()
{
    delete timer;

    std::lock_guard<std::mutex> lock(blinkMutex);
    if (blinkLastToggler == this)
    {
        blinkLastToggle = 0.0;
        blinkPhase = false;
        blinkLastToggler = 0;
    }
}

void ScintillationNodeCallBack::operator()(osg::Node* node, osg::NodeVisitor*)
{
    const double t = timer->time_s();

    std::lock_guard<std::mutex> lock(blinkMutex);
    if (t > blinkLastToggle + kToggleInterval)
    {
        blinkLastToggle = t;
        blinkLastToggler = this;
        const float opacity = blinkPhase ? 1.0f : kDimOpacity;
        blinkPhase = !blinkPhase;
        setModelTranspareny(node, opacity);
    }
    // No traverse: while the blink is installed, nothing below the node or behind it in the
    // node's callback chain updates.
}

} // namespace TqEarthUtil
