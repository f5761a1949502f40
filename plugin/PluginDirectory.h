#ifndef NPLUMORA_PLUGINDIRECTORY_H
#define NPLUMORA_PLUGINDIRECTORY_H

#include <string>

// The directory of the plug-in library as the process loaded it, ending with "/"; "" when unknown.
std::string pluginLibraryDirectory();

#endif
