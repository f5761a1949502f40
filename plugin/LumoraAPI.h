#ifndef NPLUMORA_LUMORAAPI_H
#define NPLUMORA_LUMORAAPI_H

#include "FairMutex.h"

#include <firebreath/BrowserHost.h>
#include <firebreath/JSAPIAuto.h>

#include <osg/observer_ptr>

#include <memory>
#include <string>

class Lumora;
class osgMainApp;
class ProgressControl;
class Terravia;

// The object the page scripts: the methods and properties of the embedded plug-in element and its
// events "onecho", "onfired" and "ondateChanged".
//
// Script calls arrive on the browser thread. Every call into the engine, the progress playback or
// the globe plug-in holds the plug-in's frame lock, so it never overlaps a frame of the render
// thread. Without an engine (after the window detach), without a playback or without the globe
// plug-in the methods give plain results (false, 0, "", ",") instead of failing; script errors
// come only from argument counts and conversions and from a plug-in object that is gone.
class LumoraAPI : public FB::JSAPIAuto
{
public:
    LumoraAPI(const std::shared_ptr<Lumora>& plugin, const FB::BrowserHostPtr& host);
    ~LumoraAPI() override;

    // The plug-in object; throws FB::script_error("The plugin is invalid") once it is gone.
    std::shared_ptr<Lumora> getPlugin();

    // The engine the script calls use; null after the window detach.
    osgMainApp* getMainApp() const { return mainApp; }
    // Called by the plug-in object's window detach with null: from then on the engine and
    // progress methods find no engine and the globe plug-in object, which was given the engine's
    // viewer and scene, is forgotten too.
    void setMainApp(osgMainApp* engine);
    // The globe plug-in object while it is known, else null.
    Terravia* getGlobe() const;

    // Script methods, in registration order.
    FB::variant echo(const FB::variant& msg);
    void testEvent(const FB::variant& v);
    std::string loadfile(const std::string& path);
    bool querymodelid(bool on);
    void addserveraddress(const std::string& address);
    void selectmaniupltor(const std::string& key);
    void home();
    void clearscene();
    void addbackground(const std::string& imagePath);
    void addSkyBox(const std::string& directory);
    void loadearthfile(const std::string& file);
    void loadearthmodel(const std::string& model);
    void loadearthmodel2(const std::string& url, double a2, double a3, double a4, double a5, double a6, double a7);
    bool loadProgressControlToEarth(const FB::variant& model, const FB::variant& tasks, const FB::variant& ids,
                                    const FB::variant& a4, const FB::variant& a5, const FB::variant& a6,
                                    const FB::variant& a7, const FB::variant& a8, const FB::variant& a9);
    bool loadProgressControl(const FB::variant& model, const FB::variant& tasks, const FB::variant& ids);
    bool loadProgressControlTasks(const FB::variant& tasks, const FB::variant& flags);
    void setviewpoint(const std::string& viewpoint);
    int getProgressControlState();
    bool startProgressControl();
    bool pauseProgressControl(const FB::variant& paused);
    bool stopProgressControl();
    int getProgressControlMode();
    bool setProgressControlMode(const FB::variant& mode);
    std::string getProgressControlRange();
    bool setProgressControlRange(const FB::variant& start, const FB::variant& end);
    std::string getProgressControlToday();
    bool setProgressControlToday(const FB::variant& date);
    double getProgressControlSpeed();
    bool setProgressControlSpeed(const FB::variant& speed);
    bool getProgressControlLoop();
    bool setProgressControlLoop(const FB::variant& loop);
    bool setProgressControlAllAlpha(const FB::variant& alpha);
    bool setProgressControlChildrenAlpha(const FB::variant& list, const FB::variant& alpha);
    void marknodehighlight(const std::string& configPath);

    // Properties.
    std::string get_testString();
    void set_testString(const std::string& value);
    std::string get_version();

    // What the playback reports for each evaluated day: fires "ondateChanged" (today, plan list,
    // actual list). Runs on the render thread inside a frame or on the browser thread inside a
    // script call; the event is only queued for the browser thread.
    void dateChangedCallback(const std::string& today, const std::string& planList, const std::string& actualList);

private:
    class FrameLock;
    class ControlAccess;

    void fire_echo(const FB::variant& msg, int counter);
    void fire_fired(const FB::variant& v, bool b, int n);
    void fire_dateChanged(const std::string& today, const std::string& planList, const std::string& actualList);

    // Points the playback's date callback at this object (weakly: the callback never keeps the
    // object alive and does nothing once it is gone). Frame lock held.
    void connectDateCallback(ProgressControl* control);
    // Reads the globe plug-in object and hands it the engine's viewer and scene.
    void connectGlobe();

    std::weak_ptr<Lumora> plugin;
    FB::BrowserHostPtr host;
    std::string testString;
    osgMainApp* mainApp;
    osg::observer_ptr<Terravia> earth;
    // The plug-in object's frame lock, shared with its render thread.
    std::shared_ptr<FairMutex> frameMutex;
};

#endif
