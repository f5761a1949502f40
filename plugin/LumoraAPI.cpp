/*
 * Exposes the plug-in to page script. The constructor registers the methods and properties the
 * page calls, copies the plug-in's engine pointer and frame lock, and connects the globe object
 * that the osgDB registry returns for ".Terravia". Engine calls go to osgMainApp, globe calls to
 * the Terravia object and progress calls to the engine's ProgressControl. Each call runs under the
 * shared FairMutex, so none runs while the render thread draws a frame. Lumora::releaseEngine
 * calls setMainApp(0); after that every engine, globe and progress method does nothing and returns
 * its plain result. Playback date changes come back to the page as the event "ondateChanged".
 */
#include "LumoraAPI.h"
#include "PluginDirectory.h"

#include "Lumora.h"
#include "UrlDecode.h"

#include <Terravia/Terravia.h>
#include <bim/ProgressControl.h>
#include <bim/osgMainApp.h>

#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/Serializer>


#include <algorithm>
#include <iostream>
#include <mutex>

namespace {

// Shared by every scripting object of the process; touched on the browser thread only.
int echoCounter = 0;

// The globe plug-in library is installed next to this library, in its "osgPlugins-<version>"
// folder; the osgDB registry looks for plug-in libraries along its library path list, so this
// library's directory joins that list. Done once, while the library is being loaded: no other
// thread reads the list then (the database pager threads of a running viewer do later).
struct LibraryDirectoryOnPluginPath
{
    LibraryDirectoryOnPluginPath()
    {
        std::string directory = pluginLibraryDirectory();
        // Example: "/opt/app/" becomes "/opt/app", a lone "/" is left as it is, and an empty
        // result (directory not found) adds nothing.
        if (directory.size() > 1)
            directory.erase(directory.size() - 1); // the registry's entries carry no trailing "/"
        if (directory.empty())
            return;
        osgDB::FilePathList& paths = osgDB::Registry::instance()->getLibraryFilePathList();
        // The directory is added at most once, after the paths already listed.
        if (std::find(paths.begin(), paths.end(), directory) == paths.end())
            paths.push_back(directory);
    }
};

// This is a namespace-scope object, so its constructor runs while the library is loaded, before
// any scripting object exists.
LibraryDirectoryOnPluginPath libraryDirectoryOnPluginPath;

} // namespace

// Holds the plug-in's frame lock for one call into the engine, the playback or the globe.
class LumoraAPI::FrameLock
{
public:
    // Blocks until this caller's ticket comes up, that is, until the frame in progress and every
    // earlier waiter are done. The lock is released when the FrameLock goes out of scope.
    explicit FrameLock(LumoraAPI& api) : _lock(*api.frameMutex) {}

private:
    std::unique_lock<FairMutex> _lock;
};

// The frame lock and the current playback, for the progress methods: taken only when there is an
// engine; the control is null when there is no engine or no playback loaded (then no lock is
// held either, and the method gives its plain result without converting anything).
class LumoraAPI::ControlAccess
{
public:
    explicit ControlAccess(LumoraAPI& api)
    {
        if (!api.mainApp)
            return;
        // The control is fetched under the lock and used under it for the rest of the method.
        _lock = std::unique_lock<FairMutex>(*api.frameMutex);
        _control = api.mainApp->getProgressControl();
        // With no playback the lock is dropped at once, so no lock is held while the method
        // returns its plain result.
        if (!_control.valid())
            _lock.unlock();
    }

    // Every progress method tests this before it converts any argument.
    explicit operator bool() const { return _control.valid(); }
    ProgressControl* operator->() const { return _control.get(); }

private:
    std::unique_lock<FairMutex> _lock;
    osg::ref_ptr<ProgressControl> _control;
};

LumoraAPI::LumoraAPI(const std::shared_ptr<Lumora>& plugin_, const FB::BrowserHostPtr& host_)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), plugin(plugin_), host(host_), mainApp(0)
{
    // The page calls these names exactly as written here, spelling included.
    registerMethod("echo", FB::make_method(this, &LumoraAPI::echo));
    registerMethod("testEvent", FB::make_method(this, &LumoraAPI::testEvent));
    registerMethod("loadfile", FB::make_method(this, &LumoraAPI::loadfile));
    registerMethod("querymodelid", FB::make_method(this, &LumoraAPI::querymodelid));
    registerMethod("addserveraddress", FB::make_method(this, &LumoraAPI::addserveraddress));
    registerMethod("selectmaniupltor", FB::make_method(this, &LumoraAPI::selectmaniupltor));
    registerMethod("home", FB::make_method(this, &LumoraAPI::home));
    registerMethod("clearscene", FB::make_method(this, &LumoraAPI::clearscene));
    registerMethod("addbackground", FB::make_method(this, &LumoraAPI::addbackground));
    registerMethod("addSkyBox", FB::make_method(this, &LumoraAPI::addSkyBox));
    registerMethod("loadearthfile", FB::make_method(this, &LumoraAPI::loadearthfile));
    registerMethod("loadearthmodel", FB::make_method(this, &LumoraAPI::loadearthmodel));
    registerMethod("loadearthmodel2", FB::make_method(this, &LumoraAPI::loadearthmodel2));
    registerMethod("loadProgressControlToEarth", FB::make_method(this, &LumoraAPI::loadProgressControlToEarth));
    registerMethod("loadProgressControl", FB::make_method(this, &LumoraAPI::loadProgressControl));
    registerMethod("loadProgressControlTasks", FB::make_method(this, &LumoraAPI::loadProgressControlTasks));
    registerMethod("setviewpoint", FB::make_method(this, &LumoraAPI::setviewpoint));
    registerMethod("getProgressControlState", FB::make_method(this, &LumoraAPI::getProgressControlState));
    registerMethod("startProgressControl", FB::make_method(this, &LumoraAPI::startProgressControl));
    registerMethod("pauseProgressControl", FB::make_method(this, &LumoraAPI::pauseProgressControl));
    registerMethod("stopProgressControl", FB::make_method(this, &LumoraAPI::stopProgressControl));
    registerMethod("getProgressControlMode", FB::make_method(this, &LumoraAPI::getProgressControlMode));
    registerMethod("setProgressControlMode", FB::make_method(this, &LumoraAPI::setProgressControlMode));
    registerMethod("getProgressControlRange", FB::make_method(this, &LumoraAPI::getProgressControlRange));
    registerMethod("setProgressControlRange", FB::make_method(this, &LumoraAPI::setProgressControlRange));
    registerMethod("getProgressControlToday", FB::make_method(this, &LumoraAPI::getProgressControlToday));
    registerMethod("setProgressControlToday", FB::make_method(this, &LumoraAPI::setProgressControlToday));
    registerMethod("getProgressControlSpeed", FB::make_method(this, &LumoraAPI::getProgressControlSpeed));
    registerMethod("setProgressControlSpeed", FB::make_method(this, &LumoraAPI::setProgressControlSpeed));
    registerMethod("getProgressControlLoop", FB::make_method(this, &LumoraAPI::getProgressControlLoop));
    registerMethod("setProgressControlLoop", FB::make_method(this, &LumoraAPI::setProgressControlLoop));
    registerMethod("setProgressControlAllAlpha", FB::make_method(this, &LumoraAPI::setProgressControlAllAlpha));
    registerMethod("setProgressControlChildrenAlpha",
                   FB::make_method(this, &LumoraAPI::setProgressControlChildrenAlpha));
    registerMethod("marknodehighlight", FB::make_method(this, &LumoraAPI::marknodehighlight));

    registerProperty("testString", FB::make_property(this, &LumoraAPI::get_testString),
                     FB::make_setter(this, &LumoraAPI::set_testString));
    // This property is read-only, because no setter is registered.
    registerProperty("version", FB::make_property(this, &LumoraAPI::get_version));

    std::shared_ptr<Lumora> owner = getPlugin();
    // The engine pointer is copied only once. An object made after the detach keeps null, and
    // every engine method then does nothing.
    mainApp = owner->getMainApp();
    frameMutex = owner->getFrameMutex();

    // Needs mainApp and frameMutex, which are set just above.
    connectGlobe();
}

LumoraAPI::~LumoraAPI()
{
}

std::shared_ptr<Lumora> LumoraAPI::getPlugin()
{
    std::shared_ptr<Lumora> p = plugin.lock();
    // The plug-in is held weakly. Once it is gone, script calls that need it throw a script_error
    // to the page.
    if (!p)
        throw FB::script_error("The plugin is invalid");
    return p;
}

void LumoraAPI::setMainApp(osgMainApp* engine)
{
    mainApp = engine;
    // The globe plug-in holds the engine's viewer and scene: it must not be used once they are gone.
    if (!engine)
        earth = 0;
}

Terravia* LumoraAPI::getGlobe() const
{
    // Null when the registry gave no Terravia object, or after the engine was released.
    return earth.get();
}

void LumoraAPI::connectGlobe()
{
    // A scripting object made after the detach has no engine to hand to the globe.
    if (!mainApp)
        return;
    osg::ref_ptr<osg::Object> object =
        osgDB::readRefObjectFile(".Terravia", osgDB::Registry::instance()->getOptions());
    // Anything other than a Terravia object, or no object at all, leaves earth null and the globe
    // methods inert.
    earth = dynamic_cast<Terravia*>(object.get());
    if (!earth.valid())
        return;
    std::cout << "读取object成功..." << std::endl;
    // initPlugin receives the viewer and scene root that the render thread draws, so it runs under
    // the frame lock.
    FrameLock lock(*this);
    earth->initPlugin(&mainApp->viewer, mainApp->root.get());
}

// ---------------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------------

void LumoraAPI::fire_echo(const FB::variant& msg, int counter)
{
    // The page receives "onecho" with the message and the counter value.
    FireJSEvent("onecho", FB::VariantList{msg, FB::variant(counter)});
}

void LumoraAPI::fire_fired(const FB::variant& v, bool b, int n)
{
    FireJSEvent("onfired", FB::VariantList{v, FB::variant(b), FB::variant(n)});
}

void LumoraAPI::fire_dateChanged(const std::string& today, const std::string& planList, const std::string& actualList)
{
    FireJSEvent("ondateChanged", FB::VariantList{FB::variant(today), FB::variant(planList), FB::variant(actualList)});
}

void LumoraAPI::dateChangedCallback(const std::string& today, const std::string& planList, const std::string& actualList)
{
    fire_dateChanged(today, planList, actualList);
}

void LumoraAPI::connectDateCallback(ProgressControl* control)
{
    // The pointer is weak because the callback lives in the playback and may outlive this object;
    // lock() then fails and nothing fires.
    std::weak_ptr<LumoraAPI> self = std::static_pointer_cast<LumoraAPI>(shared_from_this());
    // Assigning replaces any earlier callback, so after several loads only the last object that
    // loaded a playback receives its dates.
    control->todayCallback = [self](const std::string& today, const std::string& planList,
                                    const std::string& actualList) {
        if (std::shared_ptr<LumoraAPI> api = self.lock())
            api->dateChangedCallback(today, planList, actualList);
    };
}

// ---------------------------------------------------------------------------------------------
// Page methods without the engine
// ---------------------------------------------------------------------------------------------

FB::variant LumoraAPI::echo(const FB::variant& msg)
{
    // Post-increment: the first echo in the process fires 0 and the next fires 1, counting across
    // all scripting objects.
    const int n = echoCounter++;
    fire_echo(msg, n);
    return msg;
}

void LumoraAPI::testEvent(const FB::variant& v)
{
    // Fires "onfired" with the value, true and 1.
    fire_fired(v, true, 1);
}

// ---------------------------------------------------------------------------------------------
// Engine methods: the arguments are converted before the call; without an engine nothing is called
// ---------------------------------------------------------------------------------------------

std::string LumoraAPI::loadfile(const std::string& path)
{
    if (mainApp)
    {
        // The lock is held only for the engine call; the return value needs none.
        FrameLock lock(*this);
        std::string copy = path;
        mainApp->loadfile(copy);
    }
    // The argument comes back unchanged whether or not an engine exists.
    return path;
}

bool LumoraAPI::querymodelid(bool on)
{
    if (mainApp)
    {
        FrameLock lock(*this);
        mainApp->QueryModelID(on);
    }
    return on;
}

void LumoraAPI::addserveraddress(const std::string& address)
{
    if (!mainApp)
        return;
    {
        FrameLock lock(*this);
        mainApp->addServerAddress(address);
    }
    // The address travels to the console as data (an argument of console.log), never as script.
    FB::BrowserHostPtr pluginHost = getPlugin()->getHost();
    // A missing host only skips the log line, because the address has already been handed to the
    // engine.
    if (pluginHost)
        pluginHost->htmlLog("添加服务器地址: " + address);
}

void LumoraAPI::selectmaniupltor(const std::string& key)
{
    if (!mainApp)
        return;
    FrameLock lock(*this);
    mainApp->selectManiupltor(key);
}

void LumoraAPI::home()
{
    if (!mainApp)
        return;
    FrameLock lock(*this);
    mainApp->home();
}

void LumoraAPI::clearscene()
{
    if (!mainApp)
        return;
    FrameLock lock(*this);
    mainApp->clearScene();
}

void LumoraAPI::addbackground(const std::string& imagePath)
{
    if (!mainApp)
        return;
    FrameLock lock(*this);
    mainApp->addbackground(imagePath);
}

void LumoraAPI::addSkyBox(const std::string& directory)
{
    if (!mainApp)
        return;
    FrameLock lock(*this);
    mainApp->addSkyBox(directory);
}

void LumoraAPI::marknodehighlight(const std::string& configPath)
{
    if (!mainApp)
        return;
    FrameLock lock(*this);
    mainApp->MarkNodeHighLight(configPath);
}

// ---------------------------------------------------------------------------------------------
// Globe methods: every argument is converted first, then the globe object is looked at
// ---------------------------------------------------------------------------------------------

void LumoraAPI::loadearthfile(const std::string& file)
{
    // earth is null when no globe was connected or once the engine was released, and the call then
    // does nothing.
    if (!earth.valid())
        return;
    // Copied because Terravia::loadearthfile takes a non-const reference.
    std::string copy = file;
    FrameLock lock(*this);
    earth->loadearthfile(copy);
}

void LumoraAPI::loadearthmodel(const std::string& model)
{
    if (!earth.valid())
        return;
    FrameLock lock(*this);
    earth->loadModelToEarth(model);
}

void LumoraAPI::loadearthmodel2(const std::string& url, double a2, double a3, double a4, double a5, double a6,
                                double a7)
{
    if (!earth.valid())
        return;
    std::string copy = url;
    FrameLock lock(*this);
    earth->loadModelToEarth2(copy, osg::Vec3d(a2, a3, a4), osg::Vec3d(a5, a6, a7));
}

void LumoraAPI::setviewpoint(const std::string& viewpoint)
{
    if (!earth.valid())
        return;
    FrameLock lock(*this);
    earth->setviewpoint(viewpoint);
}

// ---------------------------------------------------------------------------------------------
// Progress methods: the engine (and the playback) are looked at first; arguments are converted
// only when they exist, so without them a badly typed argument gives the plain result
// ---------------------------------------------------------------------------------------------

bool LumoraAPI::loadProgressControlToEarth(const FB::variant& model, const FB::variant& tasks, const FB::variant& ids,
                                           const FB::variant& a4, const FB::variant& a5, const FB::variant& a6,
                                           const FB::variant& a7, const FB::variant& a8, const FB::variant& a9)
{
    // Both the engine and a globe are needed; without either one, the arguments are not even
    // converted.
    if (!mainApp || !earth.valid())
        return false;

    // All conversions run before the lock is taken, so a conversion that fails leaves the engine
    // untouched and no lock held.
    const double d4 = a4.convert_cast<double>();
    const double d5 = a5.convert_cast<double>();
    const double d6 = a6.convert_cast<double>();
    const double d7 = a7.convert_cast<double>();
    const double d8 = a8.convert_cast<double>();
    const double d9 = a9.convert_cast<double>();
    // The task and id lists arrive URL-encoded and are decoded before the load.
    const std::string idsJson = urlDecode(ids.convert_cast<std::string>());
    const std::string tasksJson = urlDecode(tasks.convert_cast<std::string>());
    const std::string path = model.convert_cast<std::string>();

    FrameLock lock(*this);
    const bool loaded = mainApp->loadProgressControl(path, tasksJson, idsJson);
    // The current playback: the new one, or the earlier one when this load failed.
    if (ProgressControl* control = mainApp->getProgressControl())
    {
        // The playback is handed to the globe as a node at the given position and rotation. After
        // a failed load, the earlier playback is placed again.
        earth->loadModelToEarth2(control, osg::Vec3d(d4, d5, d6), osg::Vec3d(d7, d8, d9));
        // From here on, its date changes reach the page as ondateChanged.
        connectDateCallback(control);
    }
    return loaded;
}

bool LumoraAPI::loadProgressControl(const FB::variant& model, const FB::variant& tasks, const FB::variant& ids)
{
    if (!mainApp)
        return false;

    // Follows the same steps as loadProgressControlToEarth without the globe: decode, convert,
    // then load under the lock.
    const std::string idsJson = urlDecode(ids.convert_cast<std::string>());
    const std::string tasksJson = urlDecode(tasks.convert_cast<std::string>());
    const std::string path = model.convert_cast<std::string>();

    FrameLock lock(*this);
    const bool loaded = mainApp->loadProgressControl(path, tasksJson, idsJson);
    // The callback is connected even when the load failed, as long as an earlier playback remains.
    if (ProgressControl* control = mainApp->getProgressControl())
        connectDateCallback(control);
    return loaded;
}

bool LumoraAPI::loadProgressControlTasks(const FB::variant& tasks, const FB::variant& flags)
{
    if (!mainApp)
        return false;

    const std::string tasksJson = urlDecode(tasks.convert_cast<std::string>());
    const int f = flags.convert_cast<int>();

    FrameLock lock(*this);
    // The engine's result is returned, and the lock is released after it.
    return mainApp->loadProgressControlTasks(tasksJson, f);
}

int LumoraAPI::getProgressControlState()
{
    ControlAccess control(*this);
    // Returns 0 both when there is no engine and when no playback is loaded.
    return control ? control->getState() : 0;
}

bool LumoraAPI::startProgressControl()
{
    ControlAccess control(*this);
    if (!control)
        return false;
    control->start();
    // true only says that a playback existed when start was asked for.
    return true;
}

bool LumoraAPI::pauseProgressControl(const FB::variant& paused)
{
    ControlAccess control(*this);
    if (!control)
        return false;
    // The argument is converted only after a playback was found, and under the lock.
    control->pause(paused.convert_cast<bool>());
    return true;
}

bool LumoraAPI::stopProgressControl()
{
    ControlAccess control(*this);
    if (!control)
        return false;
    control->stop();
    return true;
}

int LumoraAPI::getProgressControlMode()
{
    ControlAccess control(*this);
    return control ? control->getMode() : 0;
}

bool LumoraAPI::setProgressControlMode(const FB::variant& mode)
{
    ControlAccess control(*this);
    if (!control)
        return false;
    control->setMode(mode.convert_cast<int>());
    return true;
}

std::string LumoraAPI::getProgressControlRange()
{
    ControlAccess control(*this);
    // A lone "," stands for two empty dates, so a page that splits on ',' always gets two parts.
    if (!control)
        return ",";
    std::string start;
    std::string end;
    // 3: planned and actual dates together.
    control->getRange(start, end, 3);
    return start + "," + end;
}

bool LumoraAPI::setProgressControlRange(const FB::variant& start, const FB::variant& end)
{
    ControlAccess control(*this);
    if (!control)
        return false;
    // Both values are converted before any change, so a bad end value leaves the range as it was.
    const std::string from = start.convert_cast<std::string>();
    const std::string to = end.convert_cast<std::string>();
    control->setRange(from, to);
    return true;
}

std::string LumoraAPI::getProgressControlToday()
{
    ControlAccess control(*this);
    // Returns an empty string when there is no playback.
    return control ? control->getToday() : std::string();
}

bool LumoraAPI::setProgressControlToday(const FB::variant& date)
{
    ControlAccess control(*this);
    if (!control)
        return false;
    // The date string goes to the playback as given; its format is not checked here.
    control->setToday(date.convert_cast<std::string>());
    return true;
}

double LumoraAPI::getProgressControlSpeed()
{
    ControlAccess control(*this);
    return control ? control->getSpeed() : 0.0;
}

bool LumoraAPI::setProgressControlSpeed(const FB::variant& speed)
{
    ControlAccess control(*this);
    if (!control)
        return false;
    control->setSpeed(speed.convert_cast<double>());
    return true;
}

bool LumoraAPI::getProgressControlLoop()
{
    ControlAccess control(*this);
    return control ? control->getLoop() : false;
}

bool LumoraAPI::setProgressControlLoop(const FB::variant& loop)
{
    ControlAccess control(*this);
    if (!control)
        return false;
    control->setLoop(loop.convert_cast<bool>());
    return true;
}

bool LumoraAPI::setProgressControlAllAlpha(const FB::variant& alpha)
{
    ControlAccess control(*this);
    if (!control)
        return false;
    control->setAllAlpha(alpha.convert_cast<float>());
    return true;
}

bool LumoraAPI::setProgressControlChildrenAlpha(const FB::variant& list, const FB::variant& alpha)
{
    ControlAccess control(*this);
    if (!control)
        return false;
    osgDB::StringList codes;
    // Example: "A1,B2" gives the codes "A1" and "B2", and each is set to the same alpha.
    osgDB::split(list.convert_cast<std::string>(), codes, ',');
    // The alpha is converted for each code, just before its call: a value that does not convert
    // fails at the first code, before anything changed.
    for (const std::string& code : codes)
        control->setChildAlpha(code, alpha.convert_cast<float>());
    // Returns true once a playback exists, also when the list held no codes.
    return true;
}

// ---------------------------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------------------------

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
    // A fixed string, whatever engine or globe is present.
    return "1.0.0.0";
}
