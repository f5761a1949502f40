#ifndef TQEARTHKITS_NOTICELINE_H
#define TQEARTHKITS_NOTICELINE_H

#include <osg/Notify>

#include <string>

namespace TqEarthUtil {

// Writes one line to OpenSceneGraph's notify handler in a single call, under a lock of the kit:
// the database pager's threads log while they read and highlight cells, and OpenSceneGraph's log
// stream is one stream for the whole process.
void notifyLine(osg::NotifySeverity severity, const std::string& line);

inline void noticeLine(const std::string& line) { notifyLine(osg::NOTICE, line); }
inline void warnLine(const std::string& line) { notifyLine(osg::WARN, line); }

} // namespace TqEarthUtil

#endif
