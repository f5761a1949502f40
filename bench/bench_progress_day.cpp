// Day evaluation of the progress playback on a large building.
//
//  1. setToday CPU time per evaluated day, modes 1 and 3, consecutive days and jumps, against one
//     plain osg::NodeVisitor pass over the same model (target: at most 2x).
//  2. With an X display: frame time of the frame after a day step and of the next frame, against
//     plain frames (target: at most 2x).
//  3. Distinct shader programs on the elements and resident memory after 365 day steps.
//
// usage: bench_progress_day [--elements N] [--tasks T] [--frames-only|--cpu-only]
//        (run the frame part under xvfb-run; defaults 100000 elements, 5000 tasks)
#include "bench_progress_fixture.h"

#include <bim/ProgressControl.h>
#include <bim/osgMainApp.h>
#include <hostwindow/HostWindow.h>

#include <osg/Program>

#include <cstdlib>
#include <iostream>
#include <set>

using namespace progress_bench;

namespace {

struct DayTimes
{
    std::vector<double> seconds;
};

double visitorPass(osg::Node* model, int repeats)
{
    std::vector<double> t;
    for (int i = 0; i < repeats; ++i)
    {
        GeodeCounter counter;
        const double start = cpuSeconds();
        model->accept(counter);
        t.push_back(cpuSeconds() - start);
    }
    return median(t);
}

// CPU time of each setToday over the given dates.
std::vector<double> timeDays(ProgressControl* control, const std::vector<std::string>& dates)
{
    std::vector<double> t;
    for (const std::string& date : dates)
    {
        const double start = cpuSeconds();
        control->setToday(date);
        t.push_back(cpuSeconds() - start);
    }
    return t;
}

std::vector<std::string> consecutive(const std::string& from, int count)
{
    std::vector<std::string> dates;
    for (int i = 0; i < count; ++i)
        dates.push_back(addDays(from, i));
    return dates;
}

std::vector<std::string> jumps(const std::string& a, const std::string& b, int count)
{
    std::vector<std::string> dates;
    for (int i = 0; i < count; ++i)
        dates.push_back(i % 2 ? b : a);
    return dates;
}

struct ProgramCount
{
    std::set<const osg::StateAttribute*> programs;
    unsigned long stateSets = 0;
};

class ProgramCounter : public osg::NodeVisitor
{
public:
    ProgramCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        if (const osg::StateSet* ss = geode.getStateSet())
        {
            ++result.stateSets;
            if (const osg::StateAttribute* p = ss->getAttribute(osg::StateAttribute::PROGRAM))
                result.programs.insert(p);
        }
    }
    ProgramCount result;
};

void printLine(const char* what, const std::vector<double>& t, double baseline)
{
    const double m = median(t);
    std::printf("  %-34s median %8.3f ms  max %8.3f ms  ratio to a visitor pass %5.2f\n", what, m * 1e3,
                maximum(t) * 1e3, baseline > 0 ? m / baseline : 0.0);
}

void cpuPart(BenchBuilding& b)
{
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(b.model.get(), b.scheduleJson, b.elementMapJson, 3);
    if (!control.valid())
    {
        std::cerr << "create failed\n";
        std::exit(1);
    }
    const double pass = visitorPass(b.model.get(), 21);
    std::printf("[1] day evaluation, CPU time (%u tasks)\n", b.tasks);
    std::printf("  %-34s median %8.3f ms\n", "one NodeVisitor pass (baseline)", pass * 1e3);

    const std::string middle = addDays(b.firstDay, 200);
    const std::string late = addDays(b.firstDay, 500);
    for (int mode : {1, 3})
    {
        control->setMode(mode);
        control->setToday(middle);
        const std::vector<double> days = timeDays(control.get(), consecutive(middle, 60));
        const std::vector<double> jumped = timeDays(control.get(), jumps(b.firstDay, late, 20));
        printLine(mode == 1 ? "mode 1, consecutive days" : "mode 3, consecutive days", days, pass);
        printLine(mode == 1 ? "mode 1, jumps of 500 days" : "mode 3, jumps of 500 days", jumped, pass);
    }
}

void memoryPart(BenchBuilding& b)
{
    const double before = residentMiB();
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(b.model.get(), b.scheduleJson, b.elementMapJson, 3);
    const double created = residentMiB();
    control->setMode(3);
    std::string day = b.firstDay;
    for (int i = 0; i < 365; ++i)
    {
        day = addDays(day, 1);
        control->setToday(day);
    }
    const double after = residentMiB();
    ProgramCounter counter;
    b.model->accept(counter);
    std::printf("[3] after 365 day steps in mode 3\n");
    std::printf("  distinct shader programs on elements: %zu (element state sets: %lu)\n",
                counter.result.programs.size(), counter.result.stateSets);
    std::printf("  resident memory: %.1f MiB before create, %.1f MiB after create, %.1f MiB after the steps"
                " (+%.1f MiB for the steps)\n",
                before, created, after, after - created);
}

void framePart(BenchBuilding& b)
{
    initX11Threads();
    HostWindow window(1080, 770, "bench_progress_day");
    if (!window.valid())
    {
        std::printf("[2] frame times: skipped (no X display; run under xvfb-run)\n");
        return;
    }
    osgMainApp engine;
    engine.initViewer(window.window(), window.width(), window.height());
    if (!engine.hasGraphicsContext())
    {
        std::printf("[2] frame times: skipped (no graphics context)\n");
        return;
    }
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(b.model.get(), b.scheduleJson, b.elementMapJson, 3);
    engine.root->addChild(control.get());
    engine.setHomePostion(b.plan.homeEye(), b.plan.homeCenter(), osg::Vec3d(0, 0, 1));
    engine.home();
    control->setMode(3);

    auto frameTime = [&]() {
        const double start = wallSeconds();
        engine.viewer.frame();
        return wallSeconds() - start;
    };

    std::string day = addDays(b.firstDay, 200);
    control->setToday(day);
    // Warm up: the first frames compile geometry and the three tint programs.
    const double first = frameTime();
    for (int i = 0; i < 3; ++i)
        frameTime();

    std::vector<double> plain, afterStep, next;
    for (int i = 0; i < 5; ++i)
    {
        plain.push_back(frameTime());
        day = addDays(day, 1);
        control->setToday(day);
        afterStep.push_back(frameTime());
        next.push_back(frameTime());
    }
    // A jump changes many more elements at once.
    std::vector<double> afterJump;
    for (int i = 0; i < 3; ++i)
    {
        day = addDays(day, i % 2 ? -300 : 300);
        control->setToday(day);
        afterJump.push_back(frameTime());
        frameTime();
    }
    const double p = median(plain);
    std::printf("[2] frame times, 1080x770 (wall clock)\n");
    std::printf("  %-34s %8.1f ms\n", "first frame (compiles)", first * 1e3);
    std::printf("  %-34s median %8.1f ms\n", "plain frame (baseline)", p * 1e3);
    std::printf("  %-34s median %8.1f ms  ratio %5.2f\n", "frame after a day step", median(afterStep) * 1e3,
                median(afterStep) / p);
    std::printf("  %-34s median %8.1f ms  ratio %5.2f\n", "the frame after that", median(next) * 1e3,
                median(next) / p);
    std::printf("  %-34s median %8.1f ms  ratio %5.2f\n", "frame after a 300-day jump", median(afterJump) * 1e3,
                median(afterJump) / p);
    engine.root->removeChild(control.get());
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long elements = 100000;
    unsigned int tasks = 5000;
    parseSize(argc, argv, elements, tasks);
    bool cpu = true, frames = true;
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--frames-only")
            cpu = false;
        if (std::string(argv[i]) == "--cpu-only")
            frames = false;
    }

    const double start = wallSeconds();
    BenchBuilding b = makeBenchBuilding(elements, tasks);
    GeodeCounter counter;
    b.model->accept(counter);
    std::printf("building: %lu element geodes, %u tasks, planned %s to %s (made in %.1f s)\n", counter.count, b.tasks,
                b.firstDay.c_str(), b.lastDay.c_str(), wallSeconds() - start);

    if (cpu)
        cpuPart(b);
    if (frames)
        framePart(b);
    if (cpu)
        memoryPart(b);
    return 0;
}
