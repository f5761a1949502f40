#ifndef NPLUMORA_LUMORAAPI_H
#define NPLUMORA_LUMORAAPI_H

#include <firebreath/BrowserHost.h>
#include <firebreath/JSAPIAuto.h>

#include <memory>
#include <string>

class Lumora;
class osgMainApp;

// The object the page scripts: methods and properties on the embedded plug-in element and its
// events. Script calls arrive on the browser thread; every call into the engine holds the plug-in's
// frame lock.
class LumoraAPI : public FB::JSAPIAuto
{
public:
    LumoraAPI(const std::shared_ptr<Lumora>& plugin, const FB::BrowserHostPtr& host);
    ~LumoraAPI() override;

    // The plug-in object; throws FB::script_error("The plugin is invalid") once it is gone.
    std::shared_ptr<Lumora> getPlugin();

    // The engine the script calls use; null after the window detach.
    osgMainApp* getMainApp() const { return mainApp; }
    void setMainApp(osgMainApp* engine) { mainApp = engine; }

    // Script methods.
    FB::variant echo(const FB::variant& msg);
    void testEvent(const FB::variant& v);
    FB::variant loadfile(const std::string& path);
    FB::variant querymodelid(bool on);
    void home();
    void clearscene();

    // Properties.
    std::string get_testString();
    void set_testString(const std::string& value);
    std::string get_version();

private:
    std::weak_ptr<Lumora> plugin;
    FB::BrowserHostPtr host;
    std::string testString;
    osgMainApp* mainApp;
};

#endif
