#ifndef LUMORA_WINRES_REGISTRAR_H
#define LUMORA_WINRES_REGISTRAR_H

#include "MemoryRegistry.h"

#include <map>
#include <string>

namespace winres {

// Runs registry scripts (.rgs, the ATL registrar's language) against a MemoryRegistry.
//
// Before parsing, every %NAME% of the script is replaced from the replacement map (names without
// regard to case; "%%" is one percent sign; an unknown name is an error). The script is a list of
// root keys, each with a block of entries:
//   [ForceRemove | Delete] [NoRemove] name [= type 'value'] [{ entries }]
//   [NoRemove] val name = type 'value'
// with type s (text), d (number), b (hex bytes) or m (texts separated by \0). Tokens are separated
// by white space; quoted tokens use '' for a quote.
//
// Registering creates the keys and sets the values; ForceRemove deletes a key with everything below
// it before writing it again; Delete deletes a key and writes nothing. Unregistering removes the
// named values and, after their own entries, the keys that have no subkeys left, except those
// marked NoRemove (whose entries are still visited); keys that are not there are passed over.
class Registrar
{
public:
    enum class Mode { Register, Unregister };

    void addReplacement(const std::string& name, const std::string& value) { replacements[name] = value; }
    // What the module registration adds for a library at path: MODULE (each single quote doubled,
    // so the path survives inside a quoted token) and MODULE_RAW (the path as it is).
    void addModuleReplacements(const std::string& modulePath);

    // The script with its replacements made; false with a reason for an unknown or unclosed one.
    bool preprocess(const std::string& script, std::string& out, std::string& error) const;
    // Preprocesses and runs script; false with a reason when it does not parse (the registry may
    // then hold what the script wrote before the fault, as with the system's registrar).
    bool run(const std::string& script, MemoryRegistry& registry, Mode mode, std::string& error) const;

private:
    std::map<std::string, std::string, NoCaseLess> replacements;
};

} // namespace winres

#endif
