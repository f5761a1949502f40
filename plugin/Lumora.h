#ifndef NPLUMORA_LUMORA_H
#define NPLUMORA_LUMORA_H

#include "FairMutex.h"

#include <firebreath/PluginCore.h>
#include <firebreath/PluginEvents.h>
#include <firebreath/PluginWindow.h>

#include <osg/ref_ptr>

#include <memory>
#include <mutex>
#include <string>

class osgMainApp;
class LumoraNotifyHandler;
class PostIDCallback;
class RenderingThread;

// The plug-in object: one per embedded object element. Owns one viewer engine from its
// construction until its window is detached, draws it on the plug-in's window with a render thread
// of its own, and evaluates the page script of a pick ("getAttr('<id>')") on the next left-button
// release. Everything here runs on the browser thread.
//
// States: constructed (engine, no window) -> attached (render thread drawing) -> detached (no
// engine, no thread; a later window stays empty) -> destroyed.
class Lumora : public FB::PluginCore
{
public:
    Lumora();
    ~Lumora() override;

    bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void onPluginReady() override;
    void shutdown() override;
    FB::JSAPIPtr createJSAPI() override;
    // Always a native child window of its own, whatever the page asks.
    bool isWindowless() override { return false; }

    virtual bool onMouseDown(FB::MouseDownEvent* event, FB::PluginWindow* window);
    virtual bool onMouseUp(FB::MouseUpEvent* event, FB::PluginWindow* window);
    virtual bool onMouseMove(FB::MouseMoveEvent* event, FB::PluginWindow* window);
    virtual bool onWindowAttached(FB::AttachedEvent* event, FB::PluginWindow* window);
    virtual bool onWindowDetached(FB::DetachedEvent* event, FB::PluginWindow* window);

    // The engine; null before construction ended and after the window detach.
    osgMainApp* getMainApp() const { return mainApp; }
    // Held by the render thread around each frame and by script calls around each engine call.
    const std::shared_ptr<FairMutex>& getFrameMutex() const { return frameMutex; }
    // The directory of the plug-in library, ending with "/"; "" when it cannot be found.
    const std::string& getPluginDirectory() const { return pluginDirectory; }
    // A copy of the page script waiting for the next left-button release.
    std::string getPendingScript() const;
    // The render thread while attached, else null.
    RenderingThread* getRenderingThread() const { return renderThread.get(); }

private:
    friend class PostIDCallback;

    // Stops the render thread and releases the engine and the pick callback, in that order, and
    // gives OpenSceneGraph back its standard log handler when ours is still in force.
    void releaseEngine();

    std::string pendingScript;
    std::string pluginDirectory;
    osgMainApp* mainApp;
    osg::ref_ptr<LumoraNotifyHandler> notifyHandler;
    std::unique_ptr<RenderingThread> renderThread;
    osg::ref_ptr<PostIDCallback> pickCallback;
    std::shared_ptr<FairMutex> frameMutex;
    mutable std::mutex scriptMutex;
};

#endif
