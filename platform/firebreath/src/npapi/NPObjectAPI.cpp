/*
 * Wraps a browser object so plug-in code can call it. Each operation first obtains a host that can
 * reach the browser right now. Arguments are converted into browser values, which are released
 * after the call. Any browser result is converted and then released. A missing browser entry point
 * or a failed call becomes a script_error.
 */
#include "NPObjectAPI.h"

#include "NpapiBrowserHost.h"
#include "NpapiModule.h"

#include <firebreath/JSExceptions.h>

#include <vector>

namespace FB {
namespace Npapi {

namespace {

// Page values made for one call, given back after it.
class ArgumentValues
{
public:
    ArgumentValues(NpapiBrowserHost& host, const VariantList& args) : _values(args.size())
    {
        for (std::size_t i = 0; i < args.size(); ++i)
        {
            // Each slot starts as void, so the destructor can release every slot whatever
            // toNPVariant did with it.
            VOID_TO_NPVARIANT(_values[i]);
            host.toNPVariant(args[i], _values[i]);
        }
    }
    ~ArgumentValues()
    {
        for (NPVariant& v : _values)
            releaseVariantValue(&v);
    }
    // Null for zero arguments, so the browser gets no pointer to an empty array.
    const NPVariant* data() const { return _values.empty() ? 0 : _values.data(); }
    uint32_t count() const { return static_cast<uint32_t>(_values.size()); }

private:
    std::vector<NPVariant> _values;
};

// A result from the browser, converted and given back.
variant takeResult(NpapiBrowserHost& host, NPVariant& result)
{
    variant converted;
    try
    {
        converted = host.toVariant(result);
    }
    catch (...)
    {
        // The browser's result is released whether or not the conversion succeeds.
        releaseVariantValue(&result);
        throw;
    }
    releaseVariantValue(&result);
    return converted;
}

} // namespace

NPObjectAPI::NPObjectAPI(NPObject* object, const std::shared_ptr<NpapiBrowserHost>& host)
    : JSObject(host), _object(retainObject(object)), _npHost(host)
{
}

NPObjectAPI::~NPObjectAPI()
{
    // While the host lives, the release goes through it, and it is deferred when this runs off the
    // browser thread. Once the host is gone, the object is released directly.
    if (std::shared_ptr<NpapiBrowserHost> host = _npHost.lock())
        host->releaseObject(_object);
    else
        releaseObject(_object);
}

std::shared_ptr<NpapiBrowserHost> NPObjectAPI::usableHost(const std::string& what) const
{
    std::shared_ptr<NpapiBrowserHost> host = _npHost.lock();
    // Throws when the host is gone or when the browser cannot be called now: off the browser
    // thread, after shutdown, after the instance is destroyed, or before the browser is ready.
    if (!host || !host->canCallBrowser())
        throw script_error("Cannot reach the page for " + what);
    return host;
}

variant NPObjectAPI::Invoke(const std::string& name, const VariantList& args)
{
    std::shared_ptr<NpapiBrowserHost> host = usableHost(name.empty() ? "a function call" : name);
    ArgumentValues values(*host, args);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    bool ok = false;
    // An empty name calls the object itself as a function, through invokeDefault.
    if (name.empty())
        ok = browser().invokeDefault && browser().invokeDefault(host->getNPP(), _object, values.data(), values.count(), &result);
    else
        ok = browser().invoke &&
             browser().invoke(host->getNPP(), _object, stringIdentifier(name), values.data(), values.count(), &result);
    if (!ok)
        throw script_error("The page call " + (name.empty() ? std::string("(function)") : name) + " failed");
    return takeResult(*host, result);
}

variant NPObjectAPI::GetProperty(const std::string& name)
{
    std::shared_ptr<NpapiBrowserHost> host = usableHost(name);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    if (!browser().getproperty || !browser().getproperty(host->getNPP(), _object, stringIdentifier(name), &result))
        throw script_error("Cannot read the page property " + name);
    return takeResult(*host, result);
}

void NPObjectAPI::SetProperty(const std::string& name, const variant& value)
{
    std::shared_ptr<NpapiBrowserHost> host = usableHost(name);
    ArgumentValues values(*host, VariantList{value});
    if (!browser().setproperty || !browser().setproperty(host->getNPP(), _object, stringIdentifier(name), values.data()))
        throw script_error("Cannot write the page property " + name);
}

bool NPObjectAPI::HasProperty(const std::string& name)
{
    std::shared_ptr<NpapiBrowserHost> host = usableHost(name);
    // HasProperty and HasMethod also throw, rather than return false, when the page cannot be
    // reached.
    return browser().hasproperty && browser().hasproperty(host->getNPP(), _object, stringIdentifier(name));
}

bool NPObjectAPI::HasMethod(const std::string& name)
{
    std::shared_ptr<NpapiBrowserHost> host = usableHost(name);
    return browser().hasmethod && browser().hasmethod(host->getNPP(), _object, stringIdentifier(name));
}

} // namespace Npapi
} // namespace FB
