#include "Lumora.h"
#include "PluginDirectory.h"

#include "LumoraAPI.h"
#include "LumoraNotifyHandler.h"
#include "PostIDCallback.h"
#include "RenderingThread.h"

#include <bim/osgMainApp.h>

#include <osg/Notify>


namespace {

const unsigned int kDefaultWidth = 1080;
const unsigned int kDefaultHeight = 770;

} // namespace

Lumora::Lumora() : mainApp(0), frameMutex(std::make_shared<FairMutex>())
{
    mainApp = new osgMainApp;
    pluginDirectory = pluginLibraryDirectory();
}

Lumora::~Lumora()
{
    if (m_host)
        m_host->htmlLog("执行析构Lumora....");
    // A plug-in object that never got its window detached still lets go of its engine here.
    releaseEngine();
    m_api.reset();
    if (m_host)
        m_host->freeRetainedObjects();
    notifyHandler = 0;
}

bool Lumora::HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source)
{
    FB::PluginWindow* window = dynamic_cast<FB::PluginWindow*>(source);
    if (!window)
        return false;
    if (FB::MouseDownEvent* down = dynamic_cast<FB::MouseDownEvent*>(event))
        return onMouseDown(down, window);
    if (FB::MouseUpEvent* up = dynamic_cast<FB::MouseUpEvent*>(event))
        return onMouseUp(up, window);
    if (FB::MouseMoveEvent* move = dynamic_cast<FB::MouseMoveEvent*>(event))
        return onMouseMove(move, window);
    if (FB::AttachedEvent* attached = dynamic_cast<FB::AttachedEvent*>(event))
        return onWindowAttached(attached, window);
    if (FB::DetachedEvent* detached = dynamic_cast<FB::DetachedEvent*>(event))
        return onWindowDetached(detached, window);
    return false;
}

void Lumora::onPluginReady()
{
    // An object element may name the host of its own model configuration (two viewers on one page
    // highlighting different element lists); without it the engine keeps its setting.
    const std::string host = getParam("modelconfighost").convert_cast<std::string>();
    if (!host.empty() && mainApp)
        mainApp->setModelConfigHost(host);
}

void Lumora::shutdown()
{
    if (m_host)
        m_host->htmlLog("窗口关闭shutdown....");
}

FB::JSAPIPtr Lumora::createJSAPI()
{
    return std::make_shared<LumoraAPI>(FB::ptr_cast<Lumora>(shared_from_this()), m_host);
}

bool Lumora::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*)
{
    return false;
}

bool Lumora::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*)
{
    return false;
}

bool Lumora::onMouseUp(FB::MouseUpEvent* event, FB::PluginWindow*)
{
    if (!event || event->m_Btn != FB::MouseButtonEvent::MouseButton_Left)
        return false;
    std::string script;
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        script.swap(pendingScript);
    }
    // Evaluated without any lock held: the page's getAttr may call back into the plug-in.
    if (!script.empty() && m_host)
        m_host->evaluateJavaScript(script);
    return false;
}

std::string Lumora::getPendingScript() const
{
    std::lock_guard<std::mutex> lock(scriptMutex);
    return pendingScript;
}

bool Lumora::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow* window)
{
    if (!window || !mainApp)
        return false;

    notifyHandler = new LumoraNotifyHandler(m_host);
    osg::setNotifyHandler(notifyHandler.get());

    const unsigned int width = window->getWindowWidth();
    const unsigned int height = window->getWindowHeight();
    mainApp->initViewer(window->getNativeWindow(), width ? width : kDefaultWidth, height ? height : kDefaultHeight);
    mainApp->setCachePath(std::string(pluginDirectory));

    if (osg::isNotifyEnabled(osg::NOTICE))
        osg::notify(osg::NOTICE) << "window size " << width << " " << height << std::endl;

    pickCallback = new PostIDCallback(this);
    mainApp->addCallBack(pickCallback.get());

    renderThread.reset(new RenderingThread(&mainApp->viewer, frameMutex));
    renderThread->start();
    return false;
}

bool Lumora::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*)
{
    if (m_host)
        m_host->htmlLog("onWindowDetached");
    releaseEngine();
    return false;
}

void Lumora::releaseEngine()
{
    // The thread first: its destructor waits for the frame loop to end (no lock held here).
    renderThread.reset();

    if (std::shared_ptr<LumoraAPI> api = FB::ptr_cast<LumoraAPI>(m_api))
        api->setMainApp(0);

    if (mainApp)
    {
        delete mainApp;
        mainApp = 0;
    }
    // Only now: the engine held the callback's address until it was deleted.
    pickCallback = 0;

    if (notifyHandler.valid() && osg::getNotifyHandler() == notifyHandler.get())
        osg::setNotifyHandler(new osg::StandardNotifyHandler);
}
