/*
 * Pulls the two registry scripts out of a compiled resource file and runs both through the one
 * Registrar against a MemoryRegistry. Registering runs the module script and then the control
 * script; unregistering runs them in reverse. The && stops at the first failing script, so the
 * second is not run and error keeps the first reason.
 */
#include "ServerRegistration.h"

namespace winres {

namespace {

// Name numbers of the two REGISTRY resources that fromResources looks up.
const uint16_t ModuleScriptId = 101;
const uint16_t ControlScriptId = 103;

} // namespace

bool ServerRegistration::fromResources(const ResourceFile& resources, std::string& moduleScript,
                                       std::string& controlScript, std::string& error)
{
    const ResourceId registryType = ResourceId::fromText("REGISTRY");
    const Resource* moduleResource = resources.find(registryType, ResourceId::fromNumber(ModuleScriptId));
    const Resource* controlResource = resources.find(registryType, ResourceId::fromNumber(ControlScriptId));
    if (!moduleResource || !controlResource)
    {
        error = "the resources lack REGISTRY 101 or REGISTRY 103";
        return false;
    }
    // The resource bytes are copied as they are; no text decoding happens here.
    moduleScript.assign(moduleResource->data.begin(), moduleResource->data.end());
    controlScript.assign(controlResource->data.begin(), controlResource->data.end());
    return true;
}

bool ServerRegistration::registerServer(MemoryRegistry& registry, std::string& error) const
{
    return scriptRegistrar.run(module, registry, Registrar::Mode::Register, error) &&
           scriptRegistrar.run(control, registry, Registrar::Mode::Register, error);
}

bool ServerRegistration::unregisterServer(MemoryRegistry& registry, std::string& error) const
{
    return scriptRegistrar.run(control, registry, Registrar::Mode::Unregister, error) &&
           scriptRegistrar.run(module, registry, Registrar::Mode::Unregister, error);
}

} // namespace winres
