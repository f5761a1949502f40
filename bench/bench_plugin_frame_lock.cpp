// How long a script call waits for the frame lock while the render thread draws unpaced frames:
// the plug-in's ticket lock against a plain std::mutex (the baseline), both measured in this run on
// the same engine and window, on a scene of separate boxes that makes frames take some milliseconds.
// Run under an X server: xvfb-run -a ./bench_plugin_frame_lock [calls] [boxes]
#include <FairMutex.h>

#include <bim/osgMainApp.h>
#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <hostwindow/HostWindow.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

struct Figures
{
    std::vector<double> waitsMs;
    unsigned int mostFramesWaited = 0; // frames the render thread finished while a call waited
    unsigned int frames = 0;
    double seconds = 0;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Frames as the plug-in's render thread draws them (lock, frame, unlock, yield) while this thread
// makes `calls` engine calls, each under the same lock, with a short pause between them. A call
// that waits beyond the budget ends the run for that lock.
template <class Lock>
Figures measure(osgMainApp& engine, int calls, double budgetSeconds)
{
    Lock lock;
    std::atomic<bool> stop(false);
    std::atomic<unsigned int> frames(0);
    std::thread render([&] {
        while (!stop)
        {
            {
                std::lock_guard<Lock> guard(lock);
                engine.viewer.frame();
            }
            ++frames;
            std::this_thread::yield();
        }
    });
    while (frames < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Figures f;
    const Clock::time_point start = Clock::now();
    const unsigned int framesBefore = frames;
    for (int i = 0; i < calls; ++i)
    {
        const Clock::time_point asked = Clock::now();
        const unsigned int framesAsked = frames;
        {
            std::lock_guard<Lock> guard(lock);
            f.waitsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            f.mostFramesWaited = std::max(f.mostFramesWaited, frames - framesAsked);
            engine.home();
        }
        if (std::chrono::duration<double>(Clock::now() - start).count() > budgetSeconds)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.frames = frames - framesBefore;
    stop = true;
    render.join();
    return f;
}

void print(const char* name, const Figures& f)
{
    std::printf("%-12s calls %4zu  wait median %8.2f ms  p95 %8.2f ms  max %8.2f ms  most frames waited %4u  "
                "frames %6u in %.1f s (%.0f fps)\n",
                name, f.waitsMs.size(), percentile(f.waitsMs, 0.5), percentile(f.waitsMs, 0.95),
                percentile(f.waitsMs, 1.0), f.mostFramesWaited, f.frames, f.seconds,
                f.frames / std::max(f.seconds, 1e-9));
}

} // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    const int boxes = argc > 2 ? std::atoi(argv[2]) : 2000;
    initX11Threads();
    HostWindow window(640, 480, "lumora-bench");
    if (!window.valid())
    {
        std::fprintf(stderr, "no X display: run under xvfb-run\n");
        return 1;
    }
    osgMainApp engine;
    engine.initViewer(window.window(), window.width(), window.height());
    if (!engine.hasGraphicsContext())
        return 1;

    // A grid of separate boxes in front of the camera: each costs its own draw.
    osg::ref_ptr<osg::Group> grid = new osg::Group;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(boxes))));
    for (int i = 0; i < boxes; ++i)
    {
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(i % side, 0, i / side), 0.8f)));
        grid->addChild(geode.get());
    }
    engine.root->addChild(grid.get());
    engine.home();
    // Warm-up: the first frames compile the boxes' GL objects.
    for (int i = 0; i < 30; ++i)
        engine.viewer.frame();

    std::printf("%d separate boxes, %d script calls per lock\n", boxes, calls);
    const Figures fair = measure<FairMutex>(engine, calls, 30.0);
    const Figures plain = measure<std::mutex>(engine, calls, 30.0);
    print("ticket lock", fair);
    print("std::mutex", plain);
    const double fairMedian = std::max(percentile(fair.waitsMs, 0.5), 1e-3);
    std::printf("median wait ratio std::mutex / ticket lock: %.1f; p95 ratio %.1f\n",
                percentile(plain.waitsMs, 0.5) / fairMedian,
                percentile(plain.waitsMs, 0.95) / std::max(percentile(fair.waitsMs, 0.95), 1e-3));
    engine.viewer.setDone(true);
    return 0;
}
