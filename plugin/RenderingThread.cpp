#include "RenderingThread.h"

#include <osg/GraphicsContext>
#include <osg/Notify>

#include <exception>

#include <mutex>

RenderingThread::RenderingThread(osgViewer::Viewer* viewer_, const std::shared_ptr<FairMutex>& frameMutex_)
    : viewer(viewer_), frameMutex(frameMutex_), frames(0)
{
}

RenderingThread::~RenderingThread()
{
    {
        std::lock_guard<FairMutex> lock(*frameMutex);
        if (viewer)
            viewer->setDone(true);
    }
    while (isRunning())
        OpenThreads::Thread::YieldCurrentThread();
    // Reaps the ended thread (a no-op when it never started).
    join();
}

unsigned int RenderingThread::framesDrawn() const
{
    return frames.load();
}

void RenderingThread::run()
{
    {
        std::lock_guard<FairMutex> lock(*frameMutex);
        if (!viewer)
            return;
    }

    for (;;)
    {
        {
            std::lock_guard<FairMutex> lock(*frameMutex);
            if (viewer->done())
                break;
            try
            {
                viewer->frame();
            }
            catch (const std::exception& e)
            {
                // An exception must not end the process from a thread of its own: the view
                // freezes as after a quit event, and the detach ends the thread as usual.
                OSG_WARN << "frame failed: " << e.what() << std::endl;
                viewer->setDone(true);
                break;
            }
            ++frames;
        }
        OpenThreads::Thread::YieldCurrentThread();
        if (testCancel())
            break;
    }

    std::lock_guard<FairMutex> lock(*frameMutex);
    // The context was made current on this thread: let go of it here, so that the engine can be
    // deleted on the browser thread.
    osg::GraphicsContext* gc = viewer->getCamera() ? viewer->getCamera()->getGraphicsContext() : 0;
    if (gc && gc->isRealized() && gc->isCurrent())
        gc->releaseContext();
    viewer = 0;
}
