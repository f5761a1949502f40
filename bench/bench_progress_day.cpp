// Day evaluation of the progress playback on large buildings (10k, 100k and 1M elements).
//
//  1. First create (what a user waits for; goal at most 1 s, the model read excluded).
//  2. setToday CPU time per evaluated day, modes 1 and 3, consecutive days and 300-day jumps,
//     against one plain osg::NodeVisitor pass over the same model (goal: the cost follows what
//     changes that day: a consecutive day far below a visitor pass).
//  3. With an X display: frame time of the frame after a day step and after a 300-day jump,
//     against plain frames (goal: at most 2x).
//  4. Distinct shader programs on the elements and resident memory after 365 day steps.
//
// The first frame of a building of a million elements or more compiles every drawable, which
// takes many minutes on a software renderer: the frame part skips such sizes unless
// --large-first-frame asks for it. Then the same building is also written to a file and shown by
// Debian's osgviewer for one frame (OSG_RUN_FRAME_COUNT=1), whose time less its read is printed
// beside the engine's first frame.
//
// usage: bench_progress_day [--elements N[,N...]] [--tasks T] [--frames-only|--cpu-only]
//                           [--large-first-frame]
//        (run the frame part under xvfb-run; defaults 10000,100000,1000000 elements, 5000 tasks)
#include "bench_progress_fixture.h"

#include <bim/ProgressControl.h>
#include <bim/osgMainApp.h>
#include <hostwindow/HostWindow.h>

#include <osg/Program>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sys/wait.h>
#include <thread>

using namespace progress_bench;

namespace {

// From this size on the first frame runs only when asked for.
const unsigned long kLargeBuilding = 1000000;

// A line before a step that takes long, so that a run shows where it is.
void step(const char* what)
{
    std::printf("  ... %s\n", what);
    std::fflush(stdout);
}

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
    step("timing day steps");
    const double pass = visitorPass(b.model.get(), 21);
    std::printf("[1] day evaluation, CPU time (%u tasks)\n", b.tasks);
    std::printf("  %-34s median %8.3f ms\n", "one NodeVisitor pass (baseline)", pass * 1e3);

    const std::string middle = addDays(b.firstDay, 200);
    const std::string late = addDays(middle, 300);
    for (int mode : {1, 3})
    {
        control->setMode(mode);
        control->setToday(middle);
        const std::vector<double> days = timeDays(control.get(), consecutive(middle, 60));
        const std::vector<double> jumped = timeDays(control.get(), jumps(middle, late, 20));
        printLine(mode == 1 ? "mode 1, consecutive days" : "mode 3, consecutive days", days, pass);
        printLine(mode == 1 ? "mode 1, jumps of 300 days" : "mode 3, jumps of 300 days", jumped, pass);
    }
    std::printf("  goal: the cost follows what changes that day (a consecutive day well below a visitor pass)\n");
}

void memoryPart(BenchBuilding& b)
{
    step("365 day steps in mode 3");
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

// Debian's osgviewer over the same building: the seconds of its read and one frame, and of the
// read alone (in this process); negative when it could not run.
struct ViewerFigures
{
    double readAndFrame = -1.0;
    double read = -1.0;
};

ViewerFigures osgviewerFirstFrame(BenchBuilding& b, unsigned long elements)
{
    ViewerFigures figures;
    const std::string dir = std::string(LUMORA_BENCH_DATA_DIR) + "/progress-day-" + std::to_string(elements);
    const std::string file = dir + "/whole.osgb";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::exists(file, ec))
    {
        step("writing the building for osgviewer");
        if (!osgDB::writeNodeFile(*b.model, file))
            return figures;
    }
    // The read osgviewer does, by the plain reader (the engine's read callback stays out of it).
    step("reading it back as osgviewer does");
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    if (!reader)
        return figures;
    double start = wallSeconds();
    osg::ref_ptr<osg::Node> read = reader->readNode(file, new osgDB::Options).getNode();
    figures.read = wallSeconds() - start;
    read = 0;
    step("osgviewer: read and first frame (OSG_RUN_FRAME_COUNT=1)");
    const std::string command = "OSG_RUN_FRAME_COUNT=1 osgviewer --window 0 0 1080 770 '" + file + "' > /dev/null 2>&1";
    start = wallSeconds();
    const int status = std::system(command.c_str());
    if (status == 0)
        figures.readAndFrame = wallSeconds() - start;
    else
        std::printf("  osgviewer failed (status %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return figures;
}

void framePart(BenchBuilding& b, unsigned long elements, bool compareViewer)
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

    // As a user sees it: create has evaluated the range end, so the first frames draw (and
    // compile) the whole building; then the playback moves to its days.
    step(elements >= kLargeBuilding ? "first frame (compiles every drawable: many minutes on llvmpipe)"
                                    : "first frame (compiles every drawable)");
    const double first = frameTime();
    step("frames after day steps and jumps");
    frameTime();
    std::string day = addDays(b.firstDay, 200);
    control->setToday(day);
    // Warm up: the three tint programs compile.
    for (int i = 0; i < 3; ++i)
        frameTime();

    // Rounds are cheap beside the first frame, and at a million elements each frame is noisy.
    const int rounds = 6;
    std::vector<double> plain, afterStep, next;
    for (int i = 0; i < rounds; ++i)
    {
        plain.push_back(frameTime());
        day = addDays(day, 1);
        control->setToday(day);
        afterStep.push_back(frameTime());
        next.push_back(frameTime());
    }
    // A jump changes many more elements at once.
    // The days on either side of a jump show different parts of the building: the frame after
    // a jump is compared with the plain frames that follow it, which show the same day.
    std::vector<double> afterJump, sameDay;
    for (int i = 0; i < rounds; ++i)
    {
        day = addDays(day, i % 2 ? -300 : 300);
        control->setToday(day);
        afterJump.push_back(frameTime());
        sameDay.push_back(frameTime());
        sameDay.push_back(frameTime());
    }
    const double p = median(plain);
    const double j = median(sameDay);
    std::printf("[2] frame times, 1080x770 (wall clock)\n");
    std::printf("  %-34s %8.1f ms\n", "first frame (compiles)", first * 1e3);
    if (compareViewer)
    {
        const ViewerFigures viewer = osgviewerFirstFrame(b, elements);
        if (viewer.readAndFrame >= 0.0)
            std::printf("  %-34s %8.1f ms  (read and one frame %.1f ms, the read alone %.1f ms); engine / osgviewer %5.2f\n",
                        "osgviewer first frame", (viewer.readAndFrame - viewer.read) * 1e3, viewer.readAndFrame * 1e3,
                        viewer.read * 1e3, first / (viewer.readAndFrame - viewer.read));
    }
    std::printf("  %-34s median %8.1f ms\n", "plain frame (baseline)", p * 1e3);
    std::printf("  %-34s median %8.1f ms  ratio %5.2f  (goal at most 2: %s)\n", "frame after a day step",
                median(afterStep) * 1e3, median(afterStep) / p, median(afterStep) / p <= 2.0 ? "met" : "MISSED");
    std::printf("  %-34s median %8.1f ms  ratio %5.2f\n", "the frame after that", median(next) * 1e3,
                median(next) / p);
    std::printf("  %-34s median %8.1f ms\n", "plain frames on the jumped-to days", j * 1e3);
    std::printf("  %-34s median %8.1f ms  ratio %5.2f  (goal at most 2: %s)\n", "frame after a 300-day jump",
                median(afterJump) * 1e3, median(afterJump) / j, median(afterJump) / j <= 2.0 ? "met" : "MISSED");
    engine.root->removeChild(control.get());
}



void createPart(BenchBuilding& b)
{
    step("first create");
    // The first create over this model in the process: nothing of it is warm but the model.
    const double start = wallSeconds();
    const double cpuStart = cpuSeconds();
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(b.model.get(), b.scheduleJson, b.elementMapJson, 1);
    const double seconds = wallSeconds() - start;
    const double cpu = cpuSeconds() - cpuStart;
    if (!control.valid())
    {
        std::cerr << "create failed\n";
        std::exit(1);
    }
    std::printf("[0] first create (model read excluded)    %8.1f ms, CPU %8.1f ms  (goal at most 1000 ms: %s)\n",
                seconds * 1e3, cpu * 1e3, seconds <= 1.0 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<unsigned long> sizes = {10000, 100000, 1000000};
    unsigned int tasks = 5000;
    bool cpu = true, frames = true, largeFirstFrame = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--frames-only")
            cpu = false;
        else if (a == "--cpu-only")
            frames = false;
        else if (a == "--large-first-frame")
            largeFirstFrame = true;
        else if (a == "--elements" && i + 1 < argc)
        {
            sizes.clear();
            std::string list = argv[++i];
            for (std::size_t p = 0; p < list.size();)
            {
                std::size_t comma = list.find(',', p);
                if (comma == std::string::npos)
                    comma = list.size();
                sizes.push_back(std::strtoul(list.substr(p, comma - p).c_str(), 0, 10));
                p = comma + 1;
            }
        }
        else if (a == "--tasks" && i + 1 < argc)
            tasks = static_cast<unsigned int>(std::strtoul(argv[++i], 0, 10));
    }

    for (unsigned long elements : sizes)
    {
        std::printf("\n=== %lu elements\n", elements);
        step("making the building");
        const double start = wallSeconds();
        // Made on a thread of its own, as a viewer's cells arrive from the database pager: the
        // generator's freed temporaries stay in that thread's allocator arena.
        BenchBuilding b;
        std::thread making([&b, elements, tasks]() { b = makeBenchBuilding(elements, tasks); });
        making.join();
        GeodeCounter counter;
        b.model->accept(counter);
        std::printf("  building: %lu element geodes, %u tasks, planned %s to %s (made in %.1f s)\n", counter.count,
                    b.tasks, b.firstDay.c_str(), b.lastDay.c_str(), wallSeconds() - start);
        if (cpu)
        {
            createPart(b);
            cpuPart(b);
        }
        if (frames && elements >= kLargeBuilding && !largeFirstFrame)
            std::printf("[2] frame times: skipped at %lu elements (the first frame takes many minutes; "
                        "--large-first-frame runs it, beside osgviewer)\n",
                        elements);
        else if (frames)
            framePart(b, elements, largeFirstFrame);
        if (cpu)
            memoryPart(b);
        std::fflush(stdout);
    }
    return 0;
}
