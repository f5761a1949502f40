/*
 * Handles RESIZE events by matching the overlay camera's orthographic projection to the window and
 * pinning an osgWidget panel near the bottom-right corner. The manager, panel and camera are held
 * as observer pointers and locked for one call, so any of them may be gone and whatever remains is
 * still updated.
 */
#include <TqEarthKits/VBoxResizeHandler.h>

#include <osg/Matrixd>

namespace
{
// Gap between the panel and the right and bottom window edges, in pixels.
const osgWidget::point_type kMargin = 20.0f;
}

VBoxResizeHandler::VBoxResizeHandler(osgWidget::WindowManager* windowManager_, osgWidget::Box* box_,
                                     osg::Camera* camera_)
    : windowManager(windowManager_), box(box_), camera(camera_)
{
}

// Shallow copy: both handlers act on the same manager, panel and camera.
VBoxResizeHandler::VBoxResizeHandler(const VBoxResizeHandler& other)
    : osg::Object(other, osg::CopyOp::SHALLOW_COPY),
      osg::Callback(other, osg::CopyOp::SHALLOW_COPY),
      osgGA::GUIEventHandler(other, osg::CopyOp::SHALLOW_COPY),
      windowManager(other.windowManager), box(other.box), camera(other.camera)
{
}

VBoxResizeHandler::~VBoxResizeHandler()
{
}

// Returns true only when the window manager was laid out. Other events, and a gone manager, return
// false so that other handlers still see them.
bool VBoxResizeHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&, osg::Object*,
                               osg::NodeVisitor*)
{
    if (ea.getEventType() != osgGA::GUIEventAdapter::RESIZE)
        return false;

    const osgWidget::point_type w = static_cast<osgWidget::point_type>(ea.getWindowWidth());
    const osgWidget::point_type h = static_cast<osgWidget::point_type>(ea.getWindowHeight());

    osg::ref_ptr<osgWidget::WindowManager> wm;
    osg::ref_ptr<osgWidget::Box> panel;
    osg::ref_ptr<osg::Camera> ortho;
    windowManager.lock(wm);
    box.lock(panel);
    camera.lock(ortho);

    // Without its window manager there is no legend left to lay out.
    if (!wm.valid())
    {
        if (ortho.valid())
            ortho->setProjectionMatrix(osg::Matrixd::ortho2D(0.0, w, 0.0, h));
        return false;
    }

    // The manager's own size follows the window only while the overlay camera is alive.
    if (ortho.valid())
    {
        ortho->setProjectionMatrix(osg::Matrixd::ortho2D(0.0, w, 0.0, h));
        wm->setSize(w, h);
    }
    wm->setWindowSize(w, h);

    // For a 1280-pixel-wide manager and a 200-pixel-wide panel, x = 1280 - 200 - 20 = 1060. y = 20
    // puts the panel 20 pixels above the bottom edge in the y-up projection set above.
    if (panel.valid())
        panel->setOrigin(wm->getWidth() - panel->getWidth() - kMargin, kMargin);

    wm->resizeAllWindows(true);
    return true;
}
