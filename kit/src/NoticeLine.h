#ifndef TQEARTHKITS_NOTICELINE_H
#define TQEARTHKITS_NOTICELINE_H

#include <string>

namespace TqEarthUtil {

// Writes one NOTICE line to OpenSceneGraph's notify handler in a single call, under a lock of the
// kit: the database pager's threads log while they highlight cells, and OpenSceneGraph's log
// stream is one stream for the whole process.
void noticeLine(const std::string& line);

} // namespace TqEarthUtil

#endif
