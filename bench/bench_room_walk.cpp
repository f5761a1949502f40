// Frame times in generated buildings of growing size: the home view held still (steady frames
// after the cells arrived and a warm-up) and a walk along the middle storey at 0.5 m a frame, with
// room paging (the ".tbm" root as a room keeper) against the same cell files paged by plain
// osg::PagedLOD ranges (one PagedLOD per cell, centred on the cell, with a range that reaches every
// cell of the keeper's 3 x 3 x 3 block), in the same run on the same window. Each figure is printed
// beside its goal: the home frame grows with what is in view, not with the building; the walking
// frame stays about constant, since the block around the eye holds a bounded number of elements.
//
//   bench_room_walk [ELEMENTS[,ELEMENTS...]=10000,100000,1000000] [WALK_FRAMES=400] [WIDTHxHEIGHT=1080x770]
//
// The buildings are generated once into the benchmarks' data folder and reused. Needs an X display
// (xvfb-run -a -s "-screen 0 1920x1080x24" ...).
#include "bench_room_fixture.h"

#include "model/RoomKeeper.h"

#include <PagedModel.h>

#include <hostwindow/HostWindow.h>

#include <osg/Geode>
#include <osg/PagedLOD>
#include <osg/Stats>
#include <osgDB/DatabasePager>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <sstream>
#include <thread>

#include <osgViewer/api/X11/GraphicsWindowX11>

namespace {

const float kWalkStep = 0.5f;      // metres a frame
const int kWarmUpFrames = 30;
const int kHomeFrames = 120;

struct Figures
{
    double frameMs = 0.0;       // median frame
    double meanMs = 0.0;
    double cullMs = 0.0;
    double elementsMean = 0.0;  // elements in the loaded cells
    double settleSeconds = 0.0;
};

// The same cells as plain PagedLODs: each one loads its cell file while the eye is within a
// range that covers the keeper's block (the corner cell of a block is 1.5 cells away on each axis).
osg::ref_ptr<osg::Group> plainPaging(const RoomKeeper& keeper, const std::string& dir)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (unsigned int i = 0; i < keeper.getNumFileNames(); ++i)
    {
        const std::string file = keeper.getFileName(i);
        const std::string key = osgDB::getStrippedName(file);
        if (key.size() < 3)
            continue;
        const int level = std::atoi(key.substr(1, 2).c_str());
        int x = 0, y = 0, z = 0;
        if (std::sscanf(key.c_str() + 3, "%dX%dY%dZ", &x, &y, &z) != 3 || level >= int(keeper.cellSizes.size()))
            continue;
        const float s = keeper.cellSizes[level];
        osg::ref_ptr<osg::PagedLOD> plod = new osg::PagedLOD;
        plod->setDatabasePath(dir);
        plod->setCenter(osg::Vec3(x, y, z) * s);
        plod->setRadius(0.5f * s * std::sqrt(3.0f));
        plod->setFileName(0, file);
        plod->setRange(0, 0.0f, 1.5f * s * std::sqrt(3.0f) + 0.5f * s);
        // The keeper's expiry: 3 seconds and 180 frames out of range.
        plod->setMinimumExpiryTime(0, 3.0);
        plod->setMinimumExpiryFrames(0, 180);
        group->addChild(plod.get());
    }
    return group;
}

// Element geodes under a loaded cell, counted once per cell and remembered.
class ElementCounter
{
public:
    int of(const osg::Node* cell)
    {
        auto it = counts.find(cell);
        if (it != counts.end())
            return it->second;
        class Count : public osg::NodeVisitor
        {
        public:
            Count() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::Geode&) override { ++n; }
            int n = 0;
        } count;
        const_cast<osg::Node*>(cell)->accept(count);
        counts[cell] = count.n;
        return count.n;
    }
    void clear() { counts.clear(); }

private:
    std::map<const osg::Node*, int> counts;
};

int elementsOfKeeper(const RoomKeeper& keeper, ElementCounter& counter)
{
    int n = 0;
    for (unsigned int i = 0; i < keeper.getNumChildren(); ++i)
        if (const Room* room = dynamic_cast<const Room*>(keeper.getChild(i)))
            n += counter.of(room);
    return n;
}

int elementsOfPlain(const osg::Group& group, ElementCounter& counter)
{
    int n = 0;
    for (unsigned int i = 0; i < group.getNumChildren(); ++i)
    {
        const osg::Group* plod = group.getChild(i)->asGroup();
        for (unsigned int c = 0; c < plod->getNumChildren(); ++c)
            n += counter.of(plod->getChild(c));
    }
    return n;
}

class Bench
{
public:
    Bench(HostWindow& window, osg::Node* scene) : scene(scene)
    {
        gc = window.createGraphicsContext(0);
        const int width = static_cast<int>(window.width());
        const int height = static_cast<int>(window.height());
        viewer.setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        viewer.getCamera()->setGraphicsContext(gc.get());
        viewer.getCamera()->setViewport(new osg::Viewport(0, 0, width, height));
        // The viewer host's projection; near and far follow the scene.
        viewer.getCamera()->setProjectionMatrixAsPerspective(30.0, double(width) / height, 1.0, 1000.0);
        viewer.getCamera()->setClearColor(osg::Vec4(0.788f, 0.855f, 0.96f, 1.0f));
        viewer.getDatabasePager()->setTargetMaximumNumberOfPageLOD(0);
        viewer.getCamera()->getStats()->collectStats("rendering", true);
        viewer.setSceneData(scene);
    }
    ~Bench()
    {
        viewer.setSceneData(0);
        viewer.getDatabasePager()->cancel();
    }

    void frameAt(const osg::Vec3& eye, const osg::Vec3& center)
    {
        viewer.getCamera()->setViewMatrixAsLookAt(eye, center, osg::Vec3(0, 0, 1));
        viewer.frame();
    }

    // Frames at one place until the pager has had nothing to do for ten frames.
    double settle(const osg::Vec3& eye, const osg::Vec3& center)
    {
        const auto start = std::chrono::steady_clock::now();
        int quiet = 0;
        for (int i = 0; i < 200000 && quiet < 10; ++i)
        {
            frameAt(eye, center);
            osgDB::DatabasePager* pager = viewer.getDatabasePager();
            const bool busy = pager->getRequestsInProgress() || pager->getFileRequestListSize() > 0 ||
                              pager->getDataToMergeListSize() > 0;
            quiet = busy ? 0 : quiet + 1;
            if (busy)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Timed frames along eyes(i), i < frames.
    Figures timed(int frames, const std::function<void(int, osg::Vec3&, osg::Vec3&)>& eyes, const std::function<int()>& elements)
    {
        std::vector<double> ms;
        double cullSum = 0.0;
        int cullCount = 0;
        long elementSum = 0;
        for (int i = 0; i < frames; ++i)
        {
            osg::Vec3 eye, center;
            eyes(i, eye, center);
            const auto start = std::chrono::steady_clock::now();
            frameAt(eye, center);
            ms.push_back(1000.0 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            double cull = 0.0;
            if (viewer.getCamera()->getStats()->getAttribute(viewer.getFrameStamp()->getFrameNumber(),
                                                              "Cull traversal time taken", cull))
            {
                cullSum += cull;
                ++cullCount;
            }
            elementSum += elements();
        }
        Figures f;
        f.meanMs = std::accumulate(ms.begin(), ms.end(), 0.0) / std::max<std::size_t>(1, ms.size());
        std::sort(ms.begin(), ms.end());
        f.frameMs = ms.empty() ? 0.0 : ms[ms.size() / 2];
        f.cullMs = cullCount ? 1000.0 * cullSum / cullCount : -1.0;
        f.elementsMean = double(elementSum) / std::max(1, frames);
        return f;
    }

private:
    osg::ref_ptr<osg::Node> scene;
    osg::ref_ptr<osg::GraphicsContext> gc;
    osgViewer::Viewer viewer;
};

struct SizeFigures
{
    unsigned long elements = 0;
    unsigned int cells = 0;
    Figures homeRooms, homePlain, walkRooms, walkPlain;
    int walkFrames = 0;
};

// The home view held still, then the walk, in one scene.
void measure(HostWindow& window, osg::Node* scene, const std::function<int()>& elements, const lumora::BuildingPlan& plan,
             int walkFrames, Figures& home, Figures& walk)
{
    Bench bench(window, scene);
    const osg::Vec3 homeEye = plan.homeEye(), homeCenter = plan.homeCenter();
    const double homeSettle = bench.settle(homeEye, homeCenter);
    bench.timed(kWarmUpFrames, [&](int, osg::Vec3& e, osg::Vec3& c) { e = homeEye; c = homeCenter; }, [] { return 0; });
    home = bench.timed(kHomeFrames, [&](int, osg::Vec3& e, osg::Vec3& c) { e = homeEye; c = homeCenter; }, elements);
    home.settleSeconds = homeSettle;

    // Along the middle storey, through the plan from one facade towards the other.
    const osg::BoundingBox box = plan.bounds();
    const float z = plan.storeyHeight * (plan.storeys / 2) + 1.6f;
    const float y = box.center().y() - 0.5f * plan.bay + 1.0f;
    const osg::Vec3 from(box.xMin() + 1.0f, y, z);
    const osg::Vec3 ahead(1.0f, 0.0f, 0.0f);
    const double walkSettle = bench.settle(from, from + ahead);
    bench.timed(kWarmUpFrames, [&](int, osg::Vec3& e, osg::Vec3& c) { e = from; c = from + ahead; }, [] { return 0; });
    walk = bench.timed(walkFrames,
                       [&](int i, osg::Vec3& e, osg::Vec3& c) {
                           e = from + ahead * (kWalkStep * float(i));
                           c = e + ahead;
                       },
                       elements);
    walk.settleSeconds = walkSettle;
}

std::vector<unsigned long> parseSizes(const std::string& text)
{
    std::vector<unsigned long> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (const unsigned long n = std::strtoul(item.c_str(), 0, 10))
            sizes.push_back(n);
    return sizes;
}

std::string sizeName(unsigned long n)
{
    if (n % 1000000 == 0)
        return std::to_string(n / 1000000) + "M";
    if (n % 1000 == 0)
        return std::to_string(n / 1000) + "k";
    return std::to_string(n);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<unsigned long> sizes = parseSizes(argc > 1 ? argv[1] : "10000,100000,1000000");
    const int walkFramesAsked = argc > 2 ? std::atoi(argv[2]) : 400;
    unsigned int width = 1080, height = 770;
    if (argc > 3)
        std::sscanf(argv[3], "%ux%u", &width, &height);
    if (sizes.empty() || walkFramesAsked <= 0 || width == 0 || height == 0)
    {
        std::cerr << "usage: bench_room_walk [ELEMENTS[,ELEMENTS...]] [WALK_FRAMES] [WIDTHxHEIGHT]" << std::endl;
        return 2;
    }

    initX11Threads();
    HostWindow window(width, height, "bench_room_walk");
    if (!window.valid())
    {
        std::cerr << "no X display (run under xvfb-run)" << std::endl;
        return 1;
    }

    std::vector<SizeFigures> results;
    for (unsigned long elements : sizes)
    {
        osg::setNotifyLevel(osg::NOTICE);
        lumora::BuildingPlan plan;
        const std::string root = roombench::ensureBuilding(elements, &plan);
        if (root.empty())
            return 1;
        osg::setNotifyLevel(osg::WARN);
        SizeFigures r;
        r.elements = elements;
        const float length = plan.bounds().xMax() - plan.bounds().xMin() - 2.0f;
        r.walkFrames = std::max(1, std::min(walkFramesAsked, static_cast<int>(length / kWalkStep)));

        ElementCounter counter;
        {
            osg::ref_ptr<RoomKeeper> keeper = dynamic_cast<RoomKeeper*>(osgDB::readRefNodeFile(root).get());
            if (!keeper.valid())
            {
                std::cerr << "cannot read " << root << " as a room keeper" << std::endl;
                return 1;
            }
            r.cells = keeper->getNumFileNames();
            measure(window, keeper.get(), [&] { return elementsOfKeeper(*keeper, counter); }, plan, r.walkFrames, r.homeRooms,
                    r.walkRooms);
        }
        counter.clear();
        {
            osg::ref_ptr<RoomKeeper> listing = dynamic_cast<RoomKeeper*>(osgDB::readRefNodeFile(root).get());
            osg::ref_ptr<osg::Group> plain = plainPaging(*listing, roombench::buildingFolder(elements));
            measure(window, plain.get(), [&] { return elementsOfPlain(*plain, counter); }, plan, r.walkFrames, r.homePlain,
                    r.walkPlain);
        }
        counter.clear();

        std::printf("%s elements (%d storeys, %d x %d bays, %u cells, ranges %s), %ux%u window:\n", sizeName(elements).c_str(),
                    plan.storeys, plan.baysX, plan.baysY, r.cells, lumora::formatRanges(plan.cellSizes).c_str(), width,
                    height);
        auto line = [](const char* what, const Figures& rooms, const Figures& plainF) {
            std::printf("  %-28s rooms %8.2f ms (mean %7.2f, cull %6.2f, %7.0f elements loaded)  plain PagedLOD %8.2f ms "
                        "(%7.0f elements)  ratio rooms/plain %.2f\n",
                        what, rooms.frameMs, rooms.meanMs, rooms.cullMs, rooms.elementsMean, plainF.frameMs,
                        plainF.elementsMean, plainF.frameMs > 0 ? rooms.frameMs / plainF.frameMs : 0.0);
        };
        line("home view, steady frame", r.homeRooms, r.homePlain);
        line("walking frame (0.5 m/frame)", r.walkRooms, r.walkPlain);
        std::printf("  (home cells settled in %.1f s; walk of %d frames, start settled in %.1f s)\n", r.homeRooms.settleSeconds,
                    r.walkFrames, r.walkRooms.settleSeconds);
        std::fflush(stdout);
        results.push_back(r);
    }

    // The figures beside their goals, each size against the smallest.
    std::printf("\n%-30s", "measure (median frame)");
    for (const SizeFigures& r : results)
        std::printf(" %10s", sizeName(r.elements).c_str());
    std::printf("   goal\n");
    auto row = [&](const char* what, const std::function<double(const SizeFigures&)>& value, const char* format) {
        std::printf("%-30s", what);
        for (const SizeFigures& r : results)
            std::printf(format, value(r));
        std::printf("\n");
    };
    row("home view, rooms (ms)", [](const SizeFigures& r) { return r.homeRooms.frameMs; }, " %10.2f");
    row("  elements loaded", [](const SizeFigures& r) { return r.homeRooms.elementsMean; }, " %10.0f");
    row("  plain PagedLOD (ms)", [](const SizeFigures& r) { return r.homePlain.frameMs; }, " %10.2f");
    row("walking frame, rooms (ms)", [](const SizeFigures& r) { return r.walkRooms.frameMs; }, " %10.2f");
    row("  elements loaded", [](const SizeFigures& r) { return r.walkRooms.elementsMean; }, " %10.0f");
    row("  plain PagedLOD (ms)", [](const SizeFigures& r) { return r.walkPlain.frameMs; }, " %10.2f");
    // Verdicts. The home frame follows what is in view when its growth is nearer to the growth of
    // the elements in view than to the building's: at most their geometric mean (and never held to
    // less than kGrowthMargin, a shared machine's noise). The walking frame stays within
    // kGrowthMargin of the smallest building's.
    const double kGrowthMargin = 1.5;
    const SizeFigures& first = results.front();
    int missed = 0, judged = 0;
    for (const SizeFigures& r : results)
    {
        if (&r == &first)
            continue;
        const double buildingGrowth = double(r.elements) / double(first.elements);
        const double homeGrowth = r.homeRooms.frameMs / first.homeRooms.frameMs;
        const double inViewGrowth = r.homeRooms.elementsMean / std::max(1.0, first.homeRooms.elementsMean);
        const double walkGrowth = r.walkRooms.frameMs / first.walkRooms.frameMs;
        const double homeBound = std::max(kGrowthMargin, std::sqrt(std::max(1.0, inViewGrowth) * buildingGrowth));
        const bool homeMet = homeGrowth <= homeBound;
        const bool walkMet = walkGrowth <= kGrowthMargin;
        judged += 2;
        missed += (homeMet ? 0 : 1) + (walkMet ? 0 : 1);
        std::printf("%s against %s (building %.0fx): home frame %.2fx, elements in view %.2fx (goal: grows with what is in "
                    "view, not with the building: at most %.2fx, nearer the first: %s); walking frame %.2fx (goal: about constant, at most "
                    "%.1fx: %s)\n",
                    sizeName(r.elements).c_str(), sizeName(first.elements).c_str(), buildingGrowth, homeGrowth, inViewGrowth,
                    homeBound, homeMet ? "met" : "MISSED", walkGrowth, kGrowthMargin, walkMet ? "met" : "MISSED");
    }
    if (judged == 0)
        std::printf("verdict: none (give two sizes or more to compare)\n");
    else
        std::printf("verdict: %d of %d goals met%s\n", judged - missed, judged, missed ? " (MISSED)" : "");
    return 0;
}
