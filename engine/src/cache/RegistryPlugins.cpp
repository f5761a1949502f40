// What loading the engine library makes available to the osgDB registry: the image, font,
// native-format and network reader-writers are loaded from OpenSceneGraph's plug-in folder
// here; the zip reader-writer and the system's own formats register themselves. When the library
// unloads, everything of it leaves the registry again.
#include "ServerAddressList.h"
#include "ServerReadOnce.h"
#include "SharedRegistry.h"

#include <osgDB/Registry>

namespace bim {

namespace {

struct RegistryPlugins
{
    RegistryPlugins()
    {
        osgDB::Registry* registry = osgDB::Registry::instance();
        if (!registry)
            return;
        // bmp, sgi (rgb and its sisters), jpeg, dds, png, tga; FreeType fonts; osgt/osgb/osgx with
        // the serializer sets of osg, osgShadow, osgTerrain and osgText; curl for server addresses.
        static const char* const extensions[] = {"bmp", "rgb", "jpg", "dds", "png", "tga", "ttf", "osgb", "curl"};
        for (const char* extension : extensions)
            registry->loadLibrary(registry->createLibraryNameForExtension(extension));
        static const char* const serializers[] = {"serializers_osg", "serializers_osgshadow",
                                                  "serializers_osgterrain", "serializers_osgtext"};
        for (const char* library : serializers)
            registry->loadLibrary(registry->createLibraryNameForExtension(library));
        // No pager thread exists yet: this is the moment to put osgDB's file searches under the
        // lock of the server-address list, to make a failed server fetch go out once per read,
        // and to install the one read-file callback of the process.
        installLockedFileSearch();
        installServerReadOnce();
        installReadFileCallback();
    }

    ~RegistryPlugins()
    {
        // The registry outlives the library: nothing whose code is in it may stay there.
        withdrawFromRegistry();
    }
};

RegistryPlugins registryPlugins;

} // namespace

} // namespace bim
