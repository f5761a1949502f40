#include "LumoraAPI.h"

#include "Lumora.h"

#include <bim/osgMainApp.h>

#include <mutex>

namespace {

// Shared by every scripting object of the process; touched on the browser thread only.
int echoCounter = 0;

} // namespace

LumoraAPI::LumoraAPI(const std::shared_ptr<Lumora>& plugin_, const FB::BrowserHostPtr& host_)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), plugin(plugin_), host(host_), mainApp(0)
{
    registerMethod("echo", FB::make_method(this, &LumoraAPI::echo));
    registerMethod("testEvent", FB::make_method(this, &LumoraAPI::testEvent));
    registerMethod("loadfile", FB::make_method(this, &LumoraAPI::loadfile));
    registerMethod("querymodelid", FB::make_method(this, &LumoraAPI::querymodelid));
    registerMethod("home", FB::make_method(this, &LumoraAPI::home));
    registerMethod("clearscene", FB::make_method(this, &LumoraAPI::clearscene));

    registerProperty("testString", FB::make_property(this, &LumoraAPI::get_testString),
                     FB::make_setter(this, &LumoraAPI::set_testString));
    registerProperty("version", FB::make_property(this, &LumoraAPI::get_version));

    mainApp = getPlugin()->getMainApp();
}

LumoraAPI::~LumoraAPI()
{
}

std::shared_ptr<Lumora> LumoraAPI::getPlugin()
{
    std::shared_ptr<Lumora> p = plugin.lock();
    if (!p)
        throw FB::script_error("The plugin is invalid");
    return p;
}

FB::variant LumoraAPI::echo(const FB::variant& msg)
{
    const int n = echoCounter++;
    FireJSEvent("onecho", FB::VariantList{msg, FB::variant(n)});
    return msg;
}

void LumoraAPI::testEvent(const FB::variant& v)
{
    FireJSEvent("onfired", FB::VariantList{v, FB::variant(true), FB::variant(1)});
}

FB::variant LumoraAPI::loadfile(const std::string& path)
{
    if (mainApp)
    {
        std::lock_guard<FairMutex> lock(*getPlugin()->getFrameMutex());
        std::string copy = path;
        mainApp->loadfile(copy);
    }
    return FB::variant(path);
}

FB::variant LumoraAPI::querymodelid(bool on)
{
    if (mainApp)
    {
        std::lock_guard<FairMutex> lock(*getPlugin()->getFrameMutex());
        mainApp->QueryModelID(on);
    }
    return FB::variant(on);
}

void LumoraAPI::home()
{
    if (!mainApp)
        return;
    std::lock_guard<FairMutex> lock(*getPlugin()->getFrameMutex());
    mainApp->home();
}

void LumoraAPI::clearscene()
{
    if (!mainApp)
        return;
    std::lock_guard<FairMutex> lock(*getPlugin()->getFrameMutex());
    mainApp->clearScene();
}

std::string LumoraAPI::get_testString()
{
    return testString;
}

void LumoraAPI::set_testString(const std::string& value)
{
    testString = value;
}

std::string LumoraAPI::get_version()
{
    return "1.0.0.0";
}
