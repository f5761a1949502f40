/*
 * Reads the rendered viewport from the back buffer into an RGBA image after a camera's final draw,
 * either every frame or once per request. One mutex guards the request flags, the last image and
 * the frame count, so other threads can request captures and read copies or pixels while rendering
 * runs.
 */
#include <hostwindow/FrameCapture.h>

#include <osg/GL>
#include <osg/Notify>
#include <osg/RenderInfo>
#include <osg/Viewport>

#include <new>

void FrameCapture::operator()(osg::RenderInfo& renderInfo) const
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_everyFrame && !_requested)
            return;
        // Clearing the request under the lock means several captureNextFrame calls before one draw
        // yield only one read.
        _requested = false;
    }

    const osg::Viewport* viewport = renderInfo.getCurrentCamera()->getViewport();
    if (!viewport)
        return;
    const int w = static_cast<int>(viewport->width());
    const int h = static_cast<int>(viewport->height());
    // A viewport of no size, or one larger than any frame buffer, has nothing to read.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
    {
        OSG_WARN << "FrameCapture: viewport " << viewport->width() << "x" << viewport->height()
                 << " not read back" << std::endl;
        return;
    }

    osg::ref_ptr<osg::Image> image = new osg::Image;
    try
    {
        image->allocateImage(w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    }
    catch (const std::bad_alloc&)
    {
        image = 0;
    }
    if (!image.valid() || !image->data())
    {
        OSG_WARN << "FrameCapture: no memory for a " << w << "x" << h << " frame" << std::endl;
        return;
    }
    // Alignment 1 packs rows without padding, so a width of 3 gives 12-byte rows that match the
    // image's layout.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(static_cast<int>(viewport->x()), static_cast<int>(viewport->y()), w, h, GL_RGBA,
                 GL_UNSIGNED_BYTE, image->data());

    // The pixel read runs outside the lock; only the swap of the finished image and the count are
    // guarded, so readers never see a half-filled image.
    std::lock_guard<std::mutex> lock(_mutex);
    _image = image;
    ++_frames;
}

void FrameCapture::setCaptureEveryFrame(bool every)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _everyFrame = every;
}

void FrameCapture::captureNextFrame()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _requested = true;
}

osg::ref_ptr<osg::Image> FrameCapture::lastFrame() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_image.valid())
        return 0;
    // The caller gets a deep copy that the next captured frame cannot change.
    return new osg::Image(*_image, osg::CopyOp::DEEP_COPY_ALL);
}

osg::Vec4ub FrameCapture::pixel(int x, int yFromTop) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_image.valid() || x < 0 || yFromTop < 0 || x >= _image->s() || yFromTop >= _image->t())
        return osg::Vec4ub(0, 0, 0, 0);
    // Rows are stored bottom first, as OpenGL reads them: in a 100-row image, yFromTop 0 is row
    // 99.
    const unsigned char* p = _image->data(x, _image->t() - 1 - yFromTop);
    return osg::Vec4ub(p[0], p[1], p[2], p[3]);
}

unsigned int FrameCapture::framesCaptured() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _frames;
}

osg::ref_ptr<FrameCapture> attachFrameCapture(osg::Camera* camera)
{
    osg::ref_ptr<FrameCapture> capture = new FrameCapture;
    // This replaces any final draw callback the camera already had.
    camera->setFinalDrawCallback(capture.get());
    return capture;
}
