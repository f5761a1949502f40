// The kit's blink, which expires after its seconds.
#include <TqEarthKits/ScintillationNodeCallBack.h>
#include <TqEarthUtil/TqEarthUtil.h>

#include <osg/Node>
#include <osg/Timer>

#include <mutex>

namespace TqEarthUtil {
namespace {

// One toggle state for every blink of this library. Viewers with render threads of their own may
// run blinks at the same time, hence the lock.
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
    // Taking itself off the node usually drops the last reference: stay alive until this call is
    // over (declared before the lock, so released after it).
    osg::ref_ptr<ScintillationNodeCallBack> keepAlive;
    if (referenceCount() > 0)
        keepAlive = this;

    const double t = timer->time_s();
    const int lifetime = seconds;

    std::lock_guard<std::mutex> lock(blinkMutex);
    if (t > blinkLastToggle + kToggleInterval)
    {
        blinkLastToggle = t;
        blinkLastToggler = this;
        const float opacity = blinkPhase ? 1.0f : kDimOpacity;
        blinkPhase = !blinkPhase;
        setModelTranspareny(node, opacity);
    }

    if (t > static_cast<double>(lifetime))
    {
        setModelTranspareny(node, 1.0f);
        if (node)
            node->removeUpdateCallback(this);
        blinkPhase = false;
        blinkLastToggle = 0.0;
        blinkLastToggler = 0;
    }
    // No traverse: while a blink is installed, nothing below the node or behind it in the
    // node's callback chain updates.
}

} // namespace TqEarthUtil
