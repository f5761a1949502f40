#ifndef TQEARTHKITS_VBOXRESIZEHANDLER_H
#define TQEARTHKITS_VBOXRESIZEHANDLER_H

#include <osg/Camera>
#include <osg/observer_ptr>
#include <osgGA/GUIEventHandler>
#include <osgWidget/Box>
#include <osgWidget/WindowManager>

// Keeps a legend panel in the lower right corner of its view: on every window resize the panel's
// ortho camera and window manager take the new window size and the panel is anchored again 20 px
// from the right and bottom edges. The three objects are observed, not owned.
class VBoxResizeHandler : public osgGA::GUIEventHandler
{
public:
    VBoxResizeHandler(osgWidget::WindowManager* windowManager, osgWidget::Box* box, osg::Camera* camera);
    VBoxResizeHandler(const VBoxResizeHandler& other);

    // Handles window resizes only; every other event is left to the next handler (false).
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa, osg::Object* object,
                osg::NodeVisitor* nv) override;
    using osgGA::GUIEventHandler::handle;

    osg::observer_ptr<osgWidget::WindowManager> windowManager;
    osg::observer_ptr<osgWidget::Box> box;
    osg::observer_ptr<osg::Camera> camera;

protected:
    ~VBoxResizeHandler() override;

private:
    VBoxResizeHandler& operator=(const VBoxResizeHandler&) = delete;
};

#endif
