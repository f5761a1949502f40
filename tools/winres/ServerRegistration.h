#ifndef LUMORA_WINRES_SERVERREGISTRATION_H
#define LUMORA_WINRES_SERVERREGISTRATION_H

#include "MemoryRegistry.h"
#include "Registrar.h"
#include "ResourceFile.h"

#include <string>

namespace winres {

// What the library's self-registration does with its two registry scripts: DllRegisterServer runs
// the module script (REGISTRY 101) and then the control script (REGISTRY 103);
// DllUnregisterServer runs them in the opposite order in their removing mode. Both use one
// replacement map, as the kit's module fills it.
class ServerRegistration
{
public:
    ServerRegistration(const std::string& moduleScript, const std::string& controlScript)
        : module(moduleScript), control(controlScript)
    {
    }

    // The two scripts of a compiled resource file; false with a reason when one is missing.
    static bool fromResources(const ResourceFile& resources, std::string& moduleScript, std::string& controlScript,
                              std::string& error);

    Registrar& registrar() { return scriptRegistrar; }

    bool registerServer(MemoryRegistry& registry, std::string& error) const;
    bool unregisterServer(MemoryRegistry& registry, std::string& error) const;

private:
    std::string module;
    std::string control;
    Registrar scriptRegistrar;
};

} // namespace winres

#endif
