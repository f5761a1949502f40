#ifndef TESTBROWSER_PLUGININSTANCE_H
#define TESTBROWSER_PLUGININSTANCE_H

#include <npapi/npapi.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Browser;
class HostWindow;

// One embedded object of the page: the instance the plug-in knows by its NPP, the element's
// attributes handed to NPP_New, and the X11 window the browser gives it.
class PluginInstance
{
public:
    PluginInstance(Browser& browser, int index, const std::string& mimeType,
                   const std::vector<std::pair<std::string, std::string>>& attributes);
    ~PluginInstance();

    int index() const { return _index; }
    NPP npp() { return &_npp; }
    const std::string& mimeType() const { return _mimeType; }
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return _attributes; }
    std::string attribute(const std::string& name) const; // "" when absent

    // NPP_New in embedded mode with the attributes as argument names and values.
    NPError create();
    // Gives the instance a new window of the size of the element (width and height attributes,
    // 800 x 600 without them). The X window is at least 1 x 1; the NPWindow reports the
    // element's size as it is, 0 included. windowWidth and windowHeight, when not 0, size the X
    // window instead.
    bool attach(unsigned int windowWidth, unsigned int windowHeight, std::string& error);
    // Takes the window away (NPP_SetWindow with a null window member, or a null pointer) and
    // closes it.
    void detach(bool nullPointer);
    // NPP_Destroy; the browser does its own clean-up after it (Browser::destroy).
    NPError destroyInPlugin();

    // Created and not yet destroyed (NPP_Destroy may be running).
    bool alive() const { return _created && !_destroyed; }
    // Alive and not inside NPP_Destroy: the plug-in may script the page.
    bool usable() const { return alive() && !_destroying; }
    bool destroyed() const { return _destroyed; }
    void setDestroying(bool destroying) { _destroying = destroying; }
    void markDestroyed() { _destroyed = true; }
    // Closes the window without telling the plug-in (after NPP_Destroy).
    void closeWindow();
    bool attached() const { return _window != nullptr; }
    HostWindow* window() const { return _window.get(); }
    unsigned long xid() const;
    Display* windowDisplay() const;
    unsigned int elementWidth() const;
    unsigned int elementHeight() const;

    // The plug-in's scriptable object, asked for on first use and kept (one reference).
    NPObject* scriptable();
    // Gives the kept reference back (after NPP_Destroy).
    void releaseScriptable();

    // Input through the window (the plug-in's own X connection sees it) and NPP_HandleEvent.
    // Buttons are X11's: 1 left, 2 middle, 3 right.
    void sendButton(int button, bool press, int x, int y);
    void sendMotion(int x, int y);
    bool sendKey(const std::string& keyName, bool press);
    // Offers an X event to NPP_HandleEvent; returns the plug-in's answer.
    int16_t handleEvent(XEvent& event);

    // Asks the plug-in a value about this instance (NPP_GetValue with a text result).
    std::string textValue(NPPVariable variable, bool* ok = nullptr);

    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

private:
    Browser& _browser;
    int _index;
    NPP_t _npp = {nullptr, nullptr};
    std::string _mimeType;
    std::vector<std::pair<std::string, std::string>> _attributes;
    bool _created = false;
    bool _destroyed = false;
    bool _destroying = false;

    std::unique_ptr<HostWindow> _window;
    NPWindow _npWindow = {};
    NPSetWindowCallbackStruct _wsInfo = {};

    bool _scriptableAsked = false;
    NPObject* _scriptable = nullptr;
};

#endif
