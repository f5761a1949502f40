#ifndef NPLUMORA_PLUGINFACTORY_H
#define NPLUMORA_PLUGINFACTORY_H

#include <firebreath/FactoryBase.h>

// Makes the plug-in objects of this library: a Lumora for every MIME type asked for.
// One instance per process, from getFactoryInstance.
class PluginFactory : public FB::FactoryBase
{
public:
    FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
    void globalPluginInitialize() override;
    void globalPluginDeinitialize() override;
};

#endif
