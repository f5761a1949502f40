// lumora-winres: shows what a compiled Windows resource file of the plug-in holds, and what its
// registry scripts write.
//   lumora-winres resources FILE              resources, version block, string 100
//   lumora-winres typelib FILE                type library (a .tlb, or TYPELIB 1 of a resource file)
//   lumora-winres register FILE MODULE APPID  registry after registering, then after unregistering
#include "ResourceFile.h"
#include "ServerRegistration.h"
#include "TypeLibrary.h"
#include "VersionInfo.h"

#include <iostream>

using namespace winres;

namespace {

// Exit code 2 marks a bad command line; failures to read a file return 1.
int usage()
{
    std::cerr << "usage: lumora-winres resources FILE | typelib FILE | register FILE MODULE-PATH APPID\n";
    return 2;
}

// A file that loads as a resource file must hold TYPELIB 1. Only when it does not load as one is
// it read as a standalone type library; the resource error is then dropped and only the
// type-library reason is reported.
bool loadTypeLibrary(const std::string& path, TypeLibrary& library, std::string& error)
{
    ResourceFile resources;
    std::string resourceError;
    if (resources.load(path, resourceError))
    {
        // The type is matched as the text TYPELIB, not as a number.
        const Resource* typelib = resources.find(ResourceId::fromText("TYPELIB"), ResourceId::fromNumber(1));
        if (!typelib)
        {
            error = "no TYPELIB 1 in " + path;
            return false;
        }
        // A TYPELIB that fails to parse is not retried as a plain file.
        return library.parse(typelib->data, error);
    }
    return library.load(path, error);
}

const char* kindName(TypeKind kind)
{
    // The order follows the TypeKind values 0 to 7, so the value indexes the table.
    static const char* names[] = {"enum", "record", "module", "interface", "dispinterface", "coclass", "alias", "union"};
    const int index = static_cast<int>(kind);
    return index >= 0 && index < 8 ? names[index] : "?";
}

std::string describe(const TypeReference& ref)
{
    if (!ref.imported)
        return ref.name;
    // An imported type without a GUID prints as "(imported) from FILE".
    return (ref.guid.empty() ? std::string("(imported)") : ref.guid) + " from " + ref.importFile;
}

int showResources(const std::string& path)
{
    ResourceFile resources;
    std::string error;
    if (!resources.load(path, error))
    {
        std::cerr << path << ": " << error << "\n";
        return 1;
    }
    for (const Resource& resource : resources.resources())
        std::cout << "resource " << resource.type.describe() << " " << resource.name.describe() << " language "
                  << resource.language << ", " << resource.data.size() << " bytes\n";
    // Type 16, name 1, the first of any language.
    const Resource* version = resources.find(ResourceId::fromNumber(ResourceTypeVersion), ResourceId::fromNumber(1));
    if (version)
    {
        VersionInfo info;
        // A damaged version block fails the command after the resource list has already been
        // printed.
        if (!info.parse(version->data, error))
        {
            std::cerr << "version block: " << error << "\n";
            return 1;
        }
        for (const auto& table : info.stringTables())
            for (const auto& entry : table.second)
                std::cout << "version " << table.first << " " << entry.first << " = \"" << entry.second << "\"\n";
        for (const auto& translation : info.translations())
            std::cout << "translation " << translation.first << " " << translation.second << "\n";
    }
    std::string text;
    // String 100 is optional; nothing prints when it is absent.
    if (resources.string(100, text))
        std::cout << "string 100 = \"" << text << "\"\n";
    return 0;
}

int showTypeLibrary(const std::string& path)
{
    TypeLibrary library;
    std::string error;
    if (!loadTypeLibrary(path, library, error))
    {
        std::cerr << path << ": " << error << "\n";
        return 1;
    }
    std::cout << "library " << library.name() << " " << library.majorVersion() << "." << library.minorVersion() << " "
              << library.guid() << " \"" << library.helpString() << "\"\n";
    for (const std::string& file : library.importFiles())
        std::cout << "imports " << file << "\n";
    for (const TypeInfoEntry& entry : library.types())
    {
        std::cout << kindName(entry.kind) << " " << entry.name << " " << entry.guid << " \"" << entry.helpString << "\"";
        if (entry.hasBase)
            std::cout << " : " << describe(entry.base);
        for (const TypeReference& ref : entry.implemented)
            std::cout << " [" << ref.flags << "] " << describe(ref);
        std::cout << "\n";
    }
    return 0;
}

int showRegistration(const std::string& path, const std::string& modulePath, const std::string& appId)
{
    ResourceFile resources;
    TypeLibrary library;
    std::string error, moduleScript, controlScript;
    // error is shared by the three steps and holds the reason of the first one that fails. Through
    // the short-circuit, loadTypeLibrary is reached only after the file has loaded as a resource
    // file.
    if (!resources.load(path, error) || !loadTypeLibrary(path, library, error) ||
        !ServerRegistration::fromResources(resources, moduleScript, controlScript, error))
    {
        std::cerr << path << ": " << error << "\n";
        return 1;
    }
    ServerRegistration registration(moduleScript, controlScript);
    // Replacements go into the one registrar before any script runs, so both scripts see the same
    // map.
    registration.registrar().addModuleReplacements(modulePath);
    registration.registrar().addReplacement("THREADING", "Apartment");
    // LIBID takes the library's GUID in the braced form that guidText writes.
    registration.registrar().addReplacement("LIBID", library.guid());
    registration.registrar().addReplacement("APPID", appId);
    // Both runs act on this one registry, so the second dump shows what unregistering leaves
    // behind.
    MemoryRegistry registry;
    if (!registration.registerServer(registry, error))
    {
        std::cerr << "register: " << error << "\n";
        return 1;
    }
    std::cout << "after registering:\n";
    for (const std::string& line : registry.dump())
        std::cout << "  " << line << "\n";
    if (!registration.unregisterServer(registry, error))
    {
        std::cerr << "unregister: " << error << "\n";
        return 1;
    }
    std::cout << "after unregistering:\n";
    for (const std::string& line : registry.dump())
        std::cout << "  " << line << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Each command needs an exact argument count; anything else prints the usage and returns 2.
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    if (command == "resources" && argc == 3)
        return showResources(argv[2]);
    if (command == "typelib" && argc == 3)
        return showTypeLibrary(argv[2]);
    if (command == "register" && argc == 5)
        return showRegistration(argv[2], argv[3], argv[4]);
    return usage();
}
