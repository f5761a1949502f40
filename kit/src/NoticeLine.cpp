#include "NoticeLine.h"

#include <osg/ref_ptr>

#include <mutex>

namespace TqEarthUtil {

void notifyLine(osg::NotifySeverity severity, const std::string& line)
{
    if (!osg::isNotifyEnabled(severity))
        return;
    // The whole line goes to the notify handler in one call, past OpenSceneGraph's one shared
    // stream buffer, which every thread that logs writes into.
    static std::mutex lineMutex;
    std::lock_guard<std::mutex> lock(lineMutex);
    osg::ref_ptr<osg::NotifyHandler> handler = osg::getNotifyHandler();
    if (handler.valid())
        handler->notify(severity, (line + "\n").c_str());
}

} // namespace TqEarthUtil
