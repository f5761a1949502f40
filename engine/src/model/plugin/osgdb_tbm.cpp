// The osgDB plug-in of the "tbm" model format, for OpenSceneGraph's own tools: osgconv and
// osgviewer look for osgdb_tbm in the plug-in folder of their library path when they meet a
// ".tbm" file. The reader-writer lives in the engine library, which registers it with the osgDB
// registry as it is loaded; this plug-in brings the engine library in.
#include "model/RoomKeeper.h"

namespace {

// Keeps the engine library a dependency of the plug-in, whatever the linker would drop.
RoomKeeper* (*const g_engineConversion)(osg::Node*) = &toRoomKeeper;

} // namespace

extern "C" void osgdb_tbm(void)
{
    (void)g_engineConversion;
}
