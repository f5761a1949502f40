/*
 * Wraps one plug-in instance for the test browser: create() runs NPP_New with the element's
 * attributes, attach() opens an X window and hands it over with NPP_SetWindow, and detach(),
 * closeWindow() and destroyInPlugin() undo those steps. Input from the page is sent twice, once to
 * the real window through HostWindow and once straight to NPP_HandleEvent as a built XEvent. Each
 * call into the plug-in goes through the library's function table held by the Browser and is
 * traced before and after. The scriptable object is asked for once and held until
 * releaseScriptable().
 */
#include "PluginInstance.h"

#include "Browser.h"

#include <hostwindow/HostWindow.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <cstdlib>
#include <cstring>

PluginInstance::PluginInstance(Browser& browser, int index, const std::string& mimeType,
                               const std::vector<std::pair<std::string, std::string>>& attributes)
    : _browser(browser), _index(index), _mimeType(mimeType), _attributes(attributes)
{
}

PluginInstance::~PluginInstance()
{
}

// The first attribute with that name wins; a missing one gives '', which the size helpers treat as
// absent.
std::string PluginInstance::attribute(const std::string& name) const
{
    for (const auto& attribute : _attributes)
        if (attribute.first == name)
            return attribute.second;
    return std::string();
}

static unsigned int sizeAttribute(const std::string& text, unsigned int fallback)
{
    // Accepts only plain digit strings of at most six characters: '640' gives 640, while '100%',
    // '-5', ' 640' or '' give the fallback. The length cap keeps strtoul well within unsigned
    // range; '0' is accepted and gives 0.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6)
        return fallback;
    return static_cast<unsigned int>(std::strtoul(text.c_str(), nullptr, 10));
}

unsigned int PluginInstance::elementWidth() const
{
    // Width and height default to 800 x 600 when absent or not plain numbers.
    return sizeAttribute(attribute("width"), 800);
}

unsigned int PluginInstance::elementHeight() const
{
    return sizeAttribute(attribute("height"), 600);
}

NPError PluginInstance::create()
{
    const NPPluginFuncs& funcs = _browser.library().funcs();
    // The browser keeps these only for the call: a plug-in copies what it wants to keep.
    std::vector<char*> names;
    std::vector<char*> values;
    for (const auto& attribute : _attributes)
    {
        // NPP_New takes mutable char* arrays, hence strdup; the copies are freed as soon as the
        // call returns.
        names.push_back(strdup(attribute.first.c_str()));
        values.push_back(strdup(attribute.second.c_str()));
    }
    char* type = strdup(_mimeType.c_str());
    _browser.trace("NPP_New(%s, instance %d, %zu arguments)", type, _index, names.size());
    _created = true; // the plug-in may call back during NPP_New
    // The attribute count is narrowed to int16_t as NPP_New expects, and no saved data is passed.
    const NPError result = funcs.newp(type, &_npp, NP_EMBED, static_cast<int16_t>(names.size()),
                                      names.data(), values.data(), nullptr);
    _browser.trace("NPP_New -> %d", result);
    std::free(type);
    for (char* p : names)
        std::free(p);
    for (char* p : values)
        std::free(p);
    // A failed NPP_New leaves the instance marked as not created again.
    if (result != NPERR_NO_ERROR)
        _created = false;
    return result;
}

unsigned long PluginInstance::xid() const
{
    return _window ? _window->window() : 0;
}

Display* PluginInstance::windowDisplay() const
{
    return _window ? _window->display() : nullptr;
}

bool PluginInstance::attach(unsigned int windowWidth, unsigned int windowHeight, std::string& error)
{
    // Fails without touching the plug-in when the instance is not alive or already has a window;
    // detach first to attach again.
    if (!alive())
    {
        error = "the instance is gone";
        return false;
    }
    if (_window)
    {
        error = "the instance has a window already";
        return false;
    }
    const unsigned int width = elementWidth();
    const unsigned int height = elementHeight();
    // The X window takes the requested size, else the element size, else 1, since an X window
    // cannot be 0 wide. Example: an 800 x 600 element with windowWidth 300 gives a 300 x 600 X
    // window, while the plug-in is still told 800 x 600.
    const unsigned int xWidth = windowWidth ? windowWidth : (width ? width : 1);
    const unsigned int xHeight = windowHeight ? windowHeight : (height ? height : 1);
    // The window is kept only once valid(); otherwise the unique_ptr frees it on return.
    std::unique_ptr<HostWindow> window(new HostWindow(xWidth, xHeight, "Lumora test browser"));
    if (!window->valid())
    {
        error = "cannot open a window on the X display (is DISPLAY set?)";
        return false;
    }
    _window = std::move(window);
    // The window keeps its contents off-screen, so what the page reads from it is not disturbed by
    // other programs' windows over it (tests share one X server).
    int compositeEvent = 0, compositeError = 0;
    // Without the Composite extension the window stays unredirected and attach still succeeds.
    if (XCompositeQueryExtension(_window->display(), &compositeEvent, &compositeError))
        XCompositeRedirectWindow(_window->display(), _window->window(), CompositeRedirectAutomatic);

    XWindowAttributes attributes;
    // Zeroed first so the fields stay 0 if XGetWindowAttributes fails.
    std::memset(&attributes, 0, sizeof(attributes));
    XGetWindowAttributes(_window->display(), _window->window(), &attributes);
    // ws_info carries the display, visual, colormap and depth of the created window to the
    // plug-in.
    _wsInfo.type = NP_SETWINDOW;
    _wsInfo.display = _window->display();
    _wsInfo.visual = attributes.visual;
    _wsInfo.colormap = attributes.colormap;
    _wsInfo.depth = static_cast<unsigned int>(attributes.depth);

    // Reset to defaults, then placed at the origin with a clip rectangle covering the element
    // size; ws_info points at the member _wsInfo, which lives as long as this instance.
    _npWindow = NPWindow();
    _npWindow.window = reinterpret_cast<void*>(_window->window());
    _npWindow.x = 0;
    _npWindow.y = 0;
    _npWindow.width = width;
    _npWindow.height = height;
    _npWindow.clipRect.top = 0;
    _npWindow.clipRect.left = 0;
    _npWindow.clipRect.bottom = static_cast<uint16_t>(height);
    _npWindow.clipRect.right = static_cast<uint16_t>(width);
    _npWindow.ws_info = &_wsInfo;
    _npWindow.type = NPWindowTypeWindow;

    const NPPluginFuncs& funcs = _browser.library().funcs();
    // Whether the plug-in wants XEmbed is only traced; the window is handed over the same way
    // either way.
    if (funcs.getvalue)
    {
        NPBool needsXEmbed = 0;
        if (funcs.getvalue(&_npp, NPPVpluginNeedsXEmbed, &needsXEmbed) == NPERR_NO_ERROR)
            _browser.trace("instance %d needs XEmbed: %d", _index, needsXEmbed ? 1 : 0);
    }
    if (funcs.setwindow)
    {
        _browser.trace("NPP_SetWindow(instance %d, window 0x%lx, %u x %u)", _index,
                       _window->window(), width, height);
        // The result is only traced: attach reports success even when NPP_SetWindow returns an
        // error or is missing.
        const NPError result = funcs.setwindow(&_npp, &_npWindow);
        _browser.trace("NPP_SetWindow -> %d", result);
    }
    return true;
}

void PluginInstance::detach(bool nullPointer)
{
    // Without a window there is nothing to undo.
    if (!_window)
        return;
    const NPPluginFuncs& funcs = _browser.library().funcs();
    // A dead instance is not called, but the window is dropped regardless.
    if (alive() && funcs.setwindow)
    {
        _browser.trace("NPP_SetWindow(instance %d, %s)", _index,
                       nullPointer ? "null pointer" : "null window");
        // nullPointer picks the form of the notice: a null NPWindow pointer, or an NPWindow whose
        // window field is null.
        _npWindow.window = nullptr;
        const NPError result = funcs.setwindow(&_npp, nullPointer ? nullptr : &_npWindow);
        _browser.trace("NPP_SetWindow -> %d", result);
    }
    _window.reset();
}

void PluginInstance::closeWindow()
{
    // Drops the window without calling NPP_SetWindow, unlike detach().
    _window.reset();
}

NPError PluginInstance::destroyInPlugin()
{
    // Returns NPERR_INVALID_INSTANCE_ERROR without calling the plug-in when the instance is not
    // alive.
    if (!alive())
        return NPERR_INVALID_INSTANCE_ERROR;
    NPSavedData* saved = nullptr;
    _browser.trace("NPP_Destroy(instance %d)", _index);
    const NPError result = _browser.library().funcs().destroy(&_npp, &saved);
    _browser.trace("NPP_Destroy -> %d", result);
    // Saved data returned by NPP_Destroy is discarded, with both buffer and struct freed.
    if (saved)
    {
        std::free(saved->buf);
        std::free(saved);
    }
    return result;
}

NPObject* PluginInstance::scriptable()
{
    // Asked at most once per instance, even when the plug-in returns an error or no object; later
    // calls return the stored result.
    if (!_scriptableAsked && alive())
    {
        _scriptableAsked = true;
        const NPPluginFuncs& funcs = _browser.library().funcs();
        NPObject* object = nullptr;
        if (funcs.getvalue)
        {
            _browser.trace("NPP_GetValue(instance %d, scriptable object)", _index);
            const NPError result = funcs.getvalue(&_npp, NPPVpluginScriptableNPObject, &object);
            if (result != NPERR_NO_ERROR)
                object = nullptr;
            _browser.trace("NPP_GetValue -> %d, object %p", result, static_cast<void*>(object));
        }
        _scriptable = object; // handed over with a reference for the browser
    }
    // After destruction this returns null, while the pointer is still held for
    // releaseScriptable().
    return _destroyed ? nullptr : _scriptable;
}

void PluginInstance::releaseScriptable()
{
    if (_scriptable)
    {
        // Cleared before the release so code reached from the release sees no object.
        NPObject* object = _scriptable;
        _scriptable = nullptr;
        _browser.objects().release(object);
    }
}

int16_t PluginInstance::handleEvent(XEvent& event)
{
    const NPPluginFuncs& funcs = _browser.library().funcs();
    // Returns 0, meaning not handled, for a dead instance or a plug-in without an event function.
    if (!alive() || !funcs.event)
        return 0;
    _browser.trace("NPP_HandleEvent(instance %d, X event type %d)", _index, event.type);
    const int16_t handled = funcs.event(&_npp, &event);
    _browser.trace("NPP_HandleEvent -> %d", handled);
    return handled;
}

void PluginInstance::sendButton(int button, bool press, int x, int y)
{
    if (!_window)
        return;
    // HostWindow sends the same input to the real window; the event built below goes straight to
    // the plug-in through NPP_HandleEvent.
    _window->sendButton(button, press, x, y);
    XEvent event;
    // Zeroed so fields left unset, such as state, x_root and y_root, read as 0.
    std::memset(&event, 0, sizeof(event));
    event.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = _window->display();
    event.xbutton.window = _window->window();
    event.xbutton.root = DefaultRootWindow(_window->display());
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = static_cast<unsigned int>(button);
    event.xbutton.same_screen = True;
    event.xbutton.time = CurrentTime;
    handleEvent(event);
}

void PluginInstance::sendMotion(int x, int y)
{
    if (!_window)
        return;
    _window->sendMotion(x, y);
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.type = MotionNotify;
    event.xmotion.display = _window->display();
    event.xmotion.window = _window->window();
    event.xmotion.root = DefaultRootWindow(_window->display());
    event.xmotion.x = x;
    event.xmotion.y = y;
    event.xmotion.same_screen = True;
    handleEvent(event);
}

bool PluginInstance::sendKey(const std::string& keyName, bool press)
{
    if (!_window)
        return false;
    // Names are X keysym names; an unknown one returns false before anything is sent, which the
    // page API turns into an error.
    const KeySym keysym = XStringToKeysym(keyName.c_str());
    if (keysym == NoSymbol)
        return false;
    _window->sendKey(keysym, press);
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.type = press ? KeyPress : KeyRelease;
    event.xkey.display = _window->display();
    event.xkey.window = _window->window();
    event.xkey.root = DefaultRootWindow(_window->display());
    // The keycode comes from the display's current mapping; state stays 0, so no modifiers are
    // reported.
    event.xkey.keycode = XKeysymToKeycode(_window->display(), keysym);
    event.xkey.same_screen = True;
    handleEvent(event);
    return true;
}

std::string PluginInstance::textValue(NPPVariable variable, bool* ok)
{
    const NPPluginFuncs& funcs = _browser.library().funcs();
    const char* value = nullptr;
    // Empty, with *ok false, when the instance is not alive, the plug-in has no getvalue, the call
    // fails or it yields a null string; otherwise the text is copied into the returned string.
    const bool got = alive() && funcs.getvalue &&
                     funcs.getvalue(&_npp, variable, &value) == NPERR_NO_ERROR && value;
    if (ok)
        *ok = got;
    return got ? std::string(value) : std::string();
}
