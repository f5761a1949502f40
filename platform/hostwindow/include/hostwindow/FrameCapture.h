#ifndef HOSTWINDOW_FRAMECAPTURE_H
#define HOSTWINDOW_FRAMECAPTURE_H

#include <osg/Camera>
#include <osg/Image>

#include <mutex>

// Reads drawn frames back from the frame buffer (a final-draw callback with glReadPixels), so
// hosts and tests see the pixels of real frames. By default every frame is read back; a host that
// only needs some frames (a snapshot) switches to reading on request, since a read-back costs a
// few milliseconds a frame.
class FrameCapture : public osg::Camera::DrawCallback
{
public:
    FrameCapture() {}

    void operator()(osg::RenderInfo& renderInfo) const override;

    // True (the default): every frame is read back. False: only the frames asked for with
    // captureNextFrame().
    void setCaptureEveryFrame(bool every);
    // Reads back the next frame drawn (when not capturing every frame).
    void captureNextFrame();

    // A copy of the last frame read back (RGBA, origin lower left), or null before the first.
    osg::ref_ptr<osg::Image> lastFrame() const;
    // Pixel of the last frame with y counted from the top edge, as in a screenshot; (0,0,0,0)
    // before the first frame or outside the image.
    osg::Vec4ub pixel(int x, int yFromTop) const;
    unsigned int framesCaptured() const;

    // Largest frame read back, in pixels per side; larger viewports are not read.
    static const int kMaxSide = 16384;

protected:
    ~FrameCapture() override {}

private:
    mutable std::mutex _mutex;
    mutable osg::ref_ptr<osg::Image> _image;
    mutable unsigned int _frames = 0;
    bool _everyFrame = true;
    mutable bool _requested = false;
};

// Installs a capture as the final-draw callback of the camera and returns it.
osg::ref_ptr<FrameCapture> attachFrameCapture(osg::Camera* camera);

#endif
