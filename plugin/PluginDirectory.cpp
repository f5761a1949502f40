/*
 * Locates the plug-in library from the address of its own function.
 */
#include "PluginDirectory.h"

#include <bim/LibraryDirectory.h>

std::string pluginLibraryDirectory()
{
    return bim::libraryDirectoryOf(reinterpret_cast<const void*>(&pluginLibraryDirectory));
}
