#include <bim/osgMainApp.h>

#include "cache/SharedRegistry.h"
#include "viewer/FPM.h"

#include <TqEarthKits/PublishedHighlightVisitors.h>

#include <osg/Light>
#include <osg/PagedLOD>
#include <osgDB/Registry>
#include <osgViewer/ViewerEventHandlers>
#include <osgViewer/api/X11/GraphicsWindowX11>

#include <X11/Xlib.h>

#include <OpenThreads/Thread>

#include <cstdlib>

namespace {

// Input an embedded window must select itself: OpenSceneGraph selects none on a window it inherits.
const long kHostWindowEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                  PointerMotionMask | StructureNotifyMask | ExposureMask;

std::string initialModelConfigHost()
{
    const char* host = std::getenv("LUMORA_MODEL_CONFIG_HOST");
    return (host && *host) ? std::string(host) : std::string("127.0.0.1");
}

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// True when the display can be opened and the window exists on it. OpenSceneGraph takes an
// inherited window on trust, so a bad handle would only show as X errors on every frame.
bool hostWindowExists(const std::string& displayName, Window window)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return false;
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(ignoreXError);
    XWindowAttributes attributes;
    const Status found = XGetWindowAttributes(display, window, &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found != 0;
}

const char* const kHighlightVisitorKey = "HighLightVistor";

// Gives every paged node of a model the engine's read options.
class SetReadOptions : public osg::NodeVisitor
{
public:
    explicit SetReadOptions(osgDB::Options* options)
        : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
        , _options(options)
    {
    }

    void apply(osg::PagedLOD& plod) override
    {
        plod.setDatabaseOptions(_options.get());
        traverse(plod);
    }

private:
    osg::ref_ptr<osgDB::Options> _options;
};

} // namespace

osgMainApp::osgMainApp()
    : pickingOn(false)
    , modelConfigHost(initialModelConfigHost())
{
    OSG_NOTICE << "osgMainApp" << std::endl;

    root = new osg::Group;
    viewer.setSceneData(root.get());

    viewer.setKeyEventSetsDone(0);
    viewer.getDatabasePager()->setTargetMaximumNumberOfPageLOD(0);

    osg::Light* light = viewer.getLight();
    if (!light)
    {
        viewer.setLightingMode(osg::View::HEADLIGHT);
        light = viewer.getLight();
    }
    light->setPosition(osg::Vec4(1.0f, 1.0f, 1.0f, 0.0f));
    light->setAmbient(osg::Vec4(0.5f, 0.5f, 0.5f, 1.0f));
    light->setDiffuse(osg::Vec4(0.6f, 0.6f, 0.6f, 1.0f));

    keySwitch = new osgGA::KeySwitchMatrixManipulator;
    trackball = new osgGA::TrackballManipulator(osgGA::StandardManipulator::UPDATE_MODEL_SIZE |
                                                osgGA::StandardManipulator::PROCESS_MOUSE_WHEEL);
    osg::ref_ptr<FPM> walk = new FPM;
    keySwitch->addMatrixManipulator('1', "trallball", trackball.get());
    keySwitch->addMatrixManipulator('2', "FPM", walk.get());
    viewer.setCameraManipulator(keySwitch.get(), true);

    stateSetManipulator = new osgGA::StateSetManipulator(viewer.getCamera()->getOrCreateStateSet());
    stateSetManipulator->setKeyEventCyclePolygonMode('r');
    viewer.addEventHandler(stateSetManipulator.get());
    stateSetManipulator->setLightingEnabled(true);

    osg::ref_ptr<osgViewer::StatsHandler> stats = new osgViewer::StatsHandler;
    stats->setKeyEventTogglesOnScreenStats('i');
    viewer.addEventHandler(stats.get());

    viewer.setThreadingModel(osgViewer::ViewerBase::SingleThreaded);

    setupPicking();
}

osgMainApp::~osgMainApp()
{
    OSG_NOTICE << "~osgMainApp" << std::endl;

    // The playback control stops writing to the screen texts before it is released.
    detachProgressControl();

    // The viewer is a by-value member and would be destroyed last: stop it (and its database
    // pager threads, which may still hold a published visitor) before the visitors go.
    viewer.setDone(true);
    viewer.setSceneData(0);
    viewer.stopThreading();
    releaseHighlightVisitors();
}

void osgMainApp::releaseHighlightVisitors()
{
    // The pager's threads read with the published visitors: they end before the visitors go. A
    // thread waiting on a server gives its download up once it is told to stop (ServerFetch), so
    // this never waits for a stalled server.
    osg::ref_ptr<osgDB::DatabasePager> pager = viewer.getDatabasePager();
    if (pager.valid())
        pager->cancel();

    std::vector<osg::ref_ptr<TqEarthUtil::MarkNodeHighLightVistor> > own(retiredVisitors);
    if (highlightVisitor.valid())
        own.push_back(highlightVisitor);

    // The registry's entry leaves only when it is this engine's: another engine may have
    // published since, and its cells still page in.
    osg::ref_ptr<osgDB::Options> options = osgDB::Registry::instance()->getOptions();
    const void* entry = options.valid() ? options->getPluginData(kHighlightVisitorKey) : 0;
    for (const auto& visitor : own)
        if (entry == visitor.get())
        {
            bim::editRegistryOptions([](osgDB::Options& o) { o.removePluginData(kHighlightVisitorKey); });
            break;
        }

    model = 0;
    readOptions = 0;
    for (const auto& visitor : own)
        TqEarthUtil::PublishedHighlightVisitors::withdraw(visitor.get());
    highlightVisitor = 0;
    retiredVisitors.clear();
}

void osgMainApp::refreshReadOptions()
{
    osg::ref_ptr<osgDB::Options> base = osgDB::Registry::instance()->getOptions();
    osg::ref_ptr<osgDB::Options> fresh = base.valid() ? base->cloneOptions() : new osgDB::Options;
    if (highlightVisitor.valid())
        fresh->setPluginData(kHighlightVisitorKey, highlightVisitor.get());
    else
        fresh->removePluginData(kHighlightVisitorKey);
    readOptions = fresh;
    if (model.valid())
    {
        SetReadOptions hand(readOptions.get());
        model->accept(hand);
    }
}

void osgMainApp::initViewer(NativeWindowHandle window, unsigned int width, unsigned int height)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->x = 0;
    traits->y = 0;
    traits->width = static_cast<int>(width);
    traits->height = static_cast<int>(height);
    traits->windowDecoration = false;
    traits->doubleBuffer = true;
    traits->inheritedWindowData = new osgViewer::GraphicsWindowX11::WindowData(static_cast<Window>(window));

    osg::Camera* camera = viewer.getCamera();
    // An X server may refuse a connection for a moment after another client left: a few tries.
    osg::ref_ptr<osg::GraphicsContext> gc;
    osgViewer::GraphicsWindowX11* gw = 0;
    for (int attempt = 0; attempt < 5 && !gw; ++attempt)
    {
        if (attempt > 0)
            OpenThreads::Thread::microSleep(50000);
        if (!hostWindowExists(traits->displayName(), static_cast<Window>(window)))
            continue;
        gc = osg::GraphicsContext::createGraphicsContext(traits.get());
        gw = dynamic_cast<osgViewer::GraphicsWindowX11*>(gc.get());
        if (gw && !gw->valid())
            gw = 0;
    }
    if (!gw)
    {
        OSG_WARN << "osgMainApp::initViewer: no graphics context on window " << window << std::endl;
        // Without a context the first frame would open full-screen windows of its own.
        viewer.setDone(true);
    }
    else
    {
        Display* eventDisplay = gw->getEventDisplay() ? gw->getEventDisplay() : gw->getDisplay();
        XSelectInput(eventDisplay, static_cast<Window>(window), kHostWindowEventMask);
        XFlush(eventDisplay);
        camera->setGraphicsContext(gc.get());
    }

    camera->setViewport(new osg::Viewport(0, 0, width, height));
    camera->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera->setClearColor(osg::Vec4(0.788f, 0.855f, 0.96f, 1.0f));
    camera->setProjectionMatrixAsPerspective(30.0, double(width) / double(height), 1.0, 1000.0);

    infoLT = new ScreenInfoLT;
    infoLB = new ScreenInfoLB;
    root->addChild(infoLT.get());
    root->addChild(infoLB.get());
}

bool osgMainApp::hasGraphicsContext() const
{
    return viewer.getCamera()->getGraphicsContext() != 0;
}

void osgMainApp::home()
{
    viewer.home();
}

void osgMainApp::setHomePostion(const osg::Vec3d& eye, const osg::Vec3d& center, const osg::Vec3d& up)
{
    viewer.getCameraManipulator()->setHomePosition(eye, center, up, false);
}

void osgMainApp::computerHomePostion()
{
    if (!model.valid())
        return;

    osg::Vec3d eye, center, up;
    if (model->getUserValue("home_eye", eye) && model->getUserValue("home_center", center) &&
        model->getUserValue("home_up", up))
    {
        setHomePostion(eye, center, up);
        return;
    }

    double radius = 0.0;
    if (model->getUserValue("center", center) && model->getUserValue("radius", radius))
    {
        eye = osg::Vec3d(center.x(), center.y() - (1000.0 - 1.05 * radius), center.z());
        setHomePostion(eye, center, osg::Vec3d(0.0, 0.0, 1.0));
    }
}

void osgMainApp::selectManiupltor(std::string key)
{
    if (key == "1")
        keySwitch->selectMatrixManipulator(0);
    else if (key == "2")
        keySwitch->selectMatrixManipulator(1);
}

void osgMainApp::clearScene()
{
    OSG_NOTICE << "scene is clear！" << std::endl;
    root->removeChildren(0, root->getNumChildren());
}

std::string osgMainApp::modelConfigAddress() const
{
    return "http://" + modelConfigHost + ":8012" + "/Corvalis/config/model.json";
}
