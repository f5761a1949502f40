#ifndef BIM_OSGMAINAPP_H
#define BIM_OSGMAINAPP_H

#include <bim/Export.h>
#include <bim/PickBimArchitectureHandler.h>
#include <bim/ProgressControl.h>
#include <bim/ScreenInfo.h>
#include <TqEarthKits/MarkNodeHighLightVistor.h>

#include <osg/Camera>
#include <osg/Group>
#include <osgGA/KeySwitchMatrixManipulator>
#include <osgGA/StateSetManipulator>
#include <osgGA/TrackballManipulator>
#include <osgDB/Options>
#include <osgViewer/Viewer>

#include <string>
#include <vector>

// The host's native window: an X11 Window id on this platform.
typedef unsigned long NativeWindowHandle;

// The engine facade: one per plug-in instance. Owns the scene root, the viewer, the camera
// manipulators and everything the engine shows. It runs no frame loop of its own: the host's
// render thread calls viewer.frame(), serialised with every call into this class.
class BIM_EXPORT osgMainApp
{
public:
    osgMainApp();
    ~osgMainApp();

    // Viewer set-up on the host window and camera operations.
    void initViewer(NativeWindowHandle window, unsigned int width, unsigned int height);
    void home();
    void setHomePostion(const osg::Vec3d& eye, const osg::Vec3d& center, const osg::Vec3d& up);
    void computerHomePostion();
    void selectManiupltor(std::string key);
    void clearScene();

    // Picking switch and pick callbacks (the callbacks stay the caller's).
    void QueryModelID(bool on);
    void addCallBack(TavrinKits::PickBimArchitectureHandler::CallBack* callback);

    // Model loading and highlight configuration.
    std::string loadfile(std::string& path);
    void MarkNodeHighLight(const std::string& configPath);

    // File cache and server image fallback.
    void setCachePath(std::string base);
    void addServerAddress(std::string address);

    // Sky box and background image.
    void addSkyBox(const std::string& directory);
    void addbackground(const std::string& imagePath);

    // Construction progress playback.
    bool loadProgressControl(const std::string& path, const std::string& tasksJson, const std::string& idsJson);
    bool loadProgressControlTasks(const std::string& tasksJson, int flags);
    ProgressControl* getProgressControl();

    // Host name of the model-configuration server. Starts from the environment variable
    // LUMORA_MODEL_CONFIG_HOST, else "127.0.0.1".
    void setModelConfigHost(const std::string& host) { modelConfigHost = host; }
    const std::string& getModelConfigHost() const { return modelConfigHost; }
    // The address the highlight name list is read from on every model load.
    std::string modelConfigAddress() const;

    // True when initViewer made a graphics context on the host window.
    bool hasGraphicsContext() const;

    // The options this engine's paged nodes read their cells with: a copy of the registry's
    // options carrying this engine's highlight visitor, made anew (never edited) whenever the
    // visitor or the file cache changes. Engines of one process keep apart through them.
    const osgDB::Options* getReadOptions() const { return readOptions.get(); }

    osg::ref_ptr<osg::Group> root;
    osgViewer::Viewer viewer;

private:
    osgMainApp(const osgMainApp&) = delete;
    osgMainApp& operator=(const osgMainApp&) = delete;

    void setupPicking();
    void releaseHighlightVisitors();
    // Makes new read options from the registry's and this engine's visitor and hands them to the
    // paged nodes of the current model.
    void refreshReadOptions();

    // Progress playback: the model read through the file cache, the control's screen texts, and
    // taking the current control out of the scene with its text functions emptied.
    osg::Node* readNodeCached(std::string path);
    void showTaskText(const std::string& text);
    void showNoteText(const std::string& text);
    void detachProgressControl();

    bool pickingOn;
    osg::ref_ptr<osg::Node> model;
    osg::ref_ptr<osgGA::TrackballManipulator> trackball;
    osg::ref_ptr<osgGA::KeySwitchMatrixManipulator> keySwitch;
    osg::ref_ptr<osgGA::StateSetManipulator> stateSetManipulator;
    osg::ref_ptr<TavrinKits::PickBimArchitectureHandler> pickHandler;
    osg::ref_ptr<ProgressControl> progressControl;
    osg::ref_ptr<ScreenInfoLT> infoLT;
    osg::ref_ptr<ScreenInfoLB> infoLB;
    osg::ref_ptr<osg::Camera> background;
    osg::ref_ptr<TqEarthUtil::MarkNodeHighLightVistor> highlightVisitor;
    std::vector<osg::ref_ptr<TqEarthUtil::MarkNodeHighLightVistor> > retiredVisitors;
    std::string modelConfigHost;
    osg::ref_ptr<osgDB::Options> readOptions;
};

#endif
