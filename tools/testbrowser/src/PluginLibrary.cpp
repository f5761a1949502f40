/*
 * Loads a plug-in shared library with dlopen, resolves its exported entry points and parses the
 * MIME description it reports into the entries that handles() searches. initialize() works only
 * after a successful load(): it has NP_Initialize fill the plug-in function table. shutdown()
 * undoes both steps and also runs from the destructor. Failures return false and leave a readable
 * message in _error.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

// Splits on ';' and then on the first two ':' of each entry, so the description keeps any further
// colons. For example "application/x-a:a,b:A file;; text/x-b" yields two entries: application/x-a
// with extensions "a,b" and description "A file", and text/x-b with both empty. The empty middle
// entry has no type and is dropped, and the blank before text/x-b is trimmed. Only the type is
// trimmed.
std::vector<MimeEntry> parseMimeDescription(const std::string& description)
{
    std::vector<MimeEntry> entries;
    size_t start = 0;
    while (start < description.size())
    {
        size_t end = description.find(';', start);
        if (end == std::string::npos)
            end = description.size();
        const std::string entry = description.substr(start, end - start);
        // When end is the string's size this moves start past it and ends the loop, so a trailing
        // ';' produces no empty last entry.
        start = end + 1;

        MimeEntry mime;
        const size_t first = entry.find(':');
        mime.type = entry.substr(0, first);
        if (first != std::string::npos)
        {
            const size_t second = entry.find(':', first + 1);
            // Without a second colon the extensions run to the end of the entry; otherwise they
            // stop just before it, with length second - first - 1.
            mime.extensions = entry.substr(first + 1, second == std::string::npos
                                                          ? std::string::npos
                                                          : second - first - 1);
            if (second != std::string::npos)
                mime.description = entry.substr(second + 1);
        }
        // Surrounding blanks are not part of the type.
        const size_t b = mime.type.find_first_not_of(" \t\r\n");
        const size_t e = mime.type.find_last_not_of(" \t\r\n");
        mime.type = b == std::string::npos ? std::string() : mime.type.substr(b, e - b + 1);
        if (!mime.type.empty())
            entries.push_back(mime);
    }
    return entries;
}

PluginLibrary::~PluginLibrary()
{
    shutdown();
}

bool PluginLibrary::load(const std::string& path)
{
    _path = path;
    // RTLD_NOW resolves every symbol now, so a library with unresolved dependencies fails here
    // rather than in a later call. RTLD_LOCAL keeps its symbols out of the global namespace.
    _handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_handle)
    {
        const char* why = dlerror();
        _error = std::string("cannot load ") + path + ": " + (why ? why : "unknown error");
        return false;
    }
    // NP_GetValue is optional, and globalValue() answers empty without it; the other three symbols
    // are required.
    auto describe = reinterpret_cast<NP_GetMIMEDescriptionFunc>(dlsym(_handle, "NP_GetMIMEDescription"));
    _initialize = reinterpret_cast<NP_InitializeFunc>(dlsym(_handle, "NP_Initialize"));
    _shutdown = reinterpret_cast<NP_ShutdownFunc>(dlsym(_handle, "NP_Shutdown"));
    _getValue = reinterpret_cast<NP_GetValueFunc>(dlsym(_handle, "NP_GetValue"));
    if (!describe || !_initialize || !_shutdown)
    {
        // The message names only the first missing symbol, in the order they are checked.
        _error = path + " is not a plug-in: it lacks " +
                 (!describe ? "NP_GetMIMEDescription" : !_initialize ? "NP_Initialize" : "NP_Shutdown");
        dlclose(_handle);
        _handle = nullptr;
        return false;
    }
    // The description is read at load time, so a library can be identified and matched against
    // MIME types without being initialized.
    const char* mime = describe();
    _mimeDescription = mime ? mime : "";
    _mimeTypes = parseMimeDescription(_mimeDescription);
    if (_mimeTypes.empty())
    {
        _error = path + " registers no MIME type (description \"" + _mimeDescription + "\")";
        return false;
    }
    return true;
}

bool PluginLibrary::initialize(NPNetscapeFuncs* browserFuncs)
{
    // A repeated call after success returns true without calling NP_Initialize again; with nothing
    // loaded it returns false.
    if (!_handle || _initialized)
        return _initialized;
    // The table is zeroed, then given its size and the version (major in the high byte, minor in
    // the low) before the call, so the plug-in sees how much of the table it may fill.
    _funcs = NPPluginFuncs();
    _funcs.size = sizeof(NPPluginFuncs);
    _funcs.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    const NPError result = _initialize(browserFuncs, &_funcs);
    if (result != NPERR_NO_ERROR)
    {
        _error = "NP_Initialize failed with error " + std::to_string(result);
        return false;
    }
    // Without NPP_New and NPP_Destroy no instance could be created or destroyed, so the library is
    // shut down again and stays uninitialized.
    if (!_funcs.newp || !_funcs.destroy)
    {
        _error = "NP_Initialize gave no NPP_New or NPP_Destroy";
        _shutdown();
        return false;
    }
    _initialized = true;
    return true;
}

void PluginLibrary::shutdown()
{
    if (_initialized)
    {
        // The flag is cleared before NP_Shutdown, so a second shutdown(), for instance from the
        // destructor, does not call it again.
        _initialized = false;
        _shutdown();
    }
    // With keepLoaded the handle is dropped without dlclose, so the library's code stays mapped
    // for the rest of the process.
    if (_handle && !_keepLoaded)
        dlclose(_handle);
    _handle = nullptr;
}

bool PluginLibrary::handles(const std::string& mimeType) const
{
    for (const MimeEntry& entry : _mimeTypes)
        if (entry.type == mimeType)
            return true;
    return false;
}

std::string PluginLibrary::globalValue(NPPVariable variable) const
{
    if (!_getValue)
        return std::string();
    const char* value = nullptr;
    // A null instance asks for a library-wide value; the text the plug-in points to is copied into
    // the returned string and not freed here.
    if (_getValue(nullptr, variable, &value) != NPERR_NO_ERROR || !value)
        return std::string();
    return value;
}
