/*
 * Supplies the process-wide factory, which builds a Lumora whatever MIME type is asked for, and
 * the plug-in's name and MIME description.
 */
#include "PluginFactory.h"

#include "Lumora.h"

#include <memory>

FB::PluginCorePtr PluginFactory::createPlugin(const std::string& mimetype)
{
    (void)mimetype;
    return std::make_shared<Lumora>();
}

void PluginFactory::globalPluginInitialize()
{
}

void PluginFactory::globalPluginDeinitialize()
{
}

FB::FactoryBasePtr getFactoryInstance()
{
    // Created on the first call; every later call returns this same factory.
    static FB::FactoryBasePtr factory = std::make_shared<PluginFactory>();
    return factory;
}

namespace FB {

const PluginIdentity& getPluginIdentity()
{
    static const PluginIdentity identity = {"Lumora", "application/x-lumora::Lumora viewer;"};
    return identity;
}

} // namespace FB
