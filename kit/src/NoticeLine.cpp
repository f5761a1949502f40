#include "NoticeLine.h"

#include <osg/Notify>

#include <mutex>

namespace TqEarthUtil {

void noticeLine(const std::string& line)
{
    if (!osg::isNotifyEnabled(osg::NOTICE))
        return;
    static std::mutex lineMutex;
    std::lock_guard<std::mutex> lock(lineMutex);
    osg::notify(osg::NOTICE) << (line + "\n") << std::flush;
}

} // namespace TqEarthUtil
