#ifndef NPLUMORA_RENDERINGTHREAD_H
#define NPLUMORA_RENDERINGTHREAD_H

#include "FairMutex.h"

#include <OpenThreads/Thread>
#include <osgViewer/Viewer>

#include <atomic>
#include <memory>

// Draws the engine's viewer frame after frame on a thread of its own, holding the plug-in's frame
// lock for each frame and yielding between frames, with no other pacing. The loop ends for good
// when the viewer is marked done (by the destructor, or by a quit event inside a frame) or the
// thread is cancelled. The graphics context is made current on this thread alone and released
// here before the loop's thread ends.
class RenderingThread : public OpenThreads::Thread
{
public:
    // Not started: the plug-in object starts it.
    RenderingThread(osgViewer::Viewer* viewer, const std::shared_ptr<FairMutex>& frameMutex);
    // Marks the viewer done (waiting for a frame in progress) and waits until the thread has
    // ended. The caller must not hold the frame lock.
    ~RenderingThread() override;

    void run() override;

    // The number of frames drawn so far (any thread, without the frame lock).
    unsigned int framesDrawn() const;

private:
    osgViewer::Viewer* viewer;
    std::shared_ptr<FairMutex> frameMutex;
    std::atomic<unsigned int> frames;
};

#endif
