#ifndef HOSTWINDOW_FRAMECAPTURE_H
#define HOSTWINDOW_FRAMECAPTURE_H

#include <osg/Camera>
#include <osg/Image>

#include <mutex>

// Reads every drawn frame back from the frame buffer (a final-draw callback with glReadPixels),
// so hosts and tests see the pixels of real frames.
class FrameCapture : public osg::Camera::DrawCallback
{
public:
    FrameCapture() {}

    void operator()(osg::RenderInfo& renderInfo) const override;

    // A copy of the last frame read back (RGBA, origin lower left), or null before the first.
    osg::ref_ptr<osg::Image> lastFrame() const;
    // Pixel of the last frame with y counted from the top edge, as in a screenshot; (0,0,0,0)
    // before the first frame or outside the image.
    osg::Vec4ub pixel(int x, int yFromTop) const;
    unsigned int framesCaptured() const;

protected:
    ~FrameCapture() override {}

private:
    mutable std::mutex _mutex;
    mutable osg::ref_ptr<osg::Image> _image;
    mutable unsigned int _frames = 0;
};

// Installs a capture as the final-draw callback of the camera and returns it.
osg::ref_ptr<FrameCapture> attachFrameCapture(osg::Camera* camera);

#endif
