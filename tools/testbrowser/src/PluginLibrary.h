#ifndef TESTBROWSER_PLUGINLIBRARY_H
#define TESTBROWSER_PLUGINLIBRARY_H

#include <npapi/npapi.h>

#include <string>
#include <vector>

// One MIME entry of a plug-in's MIME description ("type:extensions:description;").
struct MimeEntry
{
    std::string type;
    std::string extensions;
    std::string description;
};

// Splits a MIME description into its entries; entries without a type are skipped.
std::vector<MimeEntry> parseMimeDescription(const std::string& description);

// A plug-in library loaded the way a browser on Linux loads one: dlopen, the MIME description,
// NP_Initialize with both function tables (Unix form), NP_Shutdown and dlclose.
class PluginLibrary
{
public:
    PluginLibrary() {}
    ~PluginLibrary();

    // Loads the library and reads its identity; error() says why when it fails.
    bool load(const std::string& path);
    // Hands the browser's table over and receives the plug-in's.
    bool initialize(NPNetscapeFuncs* browserFuncs);
    // NP_Shutdown (once, after initialize) and dlclose unless the plug-in asked to stay loaded.
    void shutdown();

    const std::string& error() const { return _error; }
    const std::string& path() const { return _path; }
    const std::string& mimeDescription() const { return _mimeDescription; }
    const std::vector<MimeEntry>& mimeTypes() const { return _mimeTypes; }
    bool handles(const std::string& mimeType) const;
    // NP_GetValue(NULL, ...) for the name and description; empty when the library lacks it.
    std::string globalValue(NPPVariable variable) const;

    const NPPluginFuncs& funcs() const { return _funcs; }
    bool initialized() const { return _initialized; }
    void setKeepLoaded(bool keep) { _keepLoaded = keep; }

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

private:
    void* _handle = nullptr;
    std::string _path;
    std::string _error;
    std::string _mimeDescription;
    std::vector<MimeEntry> _mimeTypes;
    NP_InitializeFunc _initialize = nullptr;
    NP_ShutdownFunc _shutdown = nullptr;
    NP_GetValueFunc _getValue = nullptr;
    NPPluginFuncs _funcs = {};
    bool _initialized = false;
    bool _keepLoaded = false;
};

#endif
