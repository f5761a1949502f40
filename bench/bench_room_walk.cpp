// Walking through a generated building: frames per second, cull time per frame and resident
// cells with room paging (the ".tbm" root as a room keeper) against the same cell files paged by
// plain osg::PagedLOD ranges (one PagedLOD per cell, centred on the cell, with a range that
// reaches every cell of the keeper's 3 x 3 x 3 block), in the same run on the same window.
//
//   bench_room_walk [ELEMENTS=100000] [FRAMES=300] [WIDTHxHEIGHT=640x480]
//
// Needs an X display (xvfb-run -a -s "-screen 0 1280x1024x24" ...).
#include "bench_room_fixture.h"

#include "model/RoomKeeper.h"

#include <hostwindow/HostWindow.h>

#include <osg/PagedLOD>
#include <osg/Stats>
#include <osgDB/DatabasePager>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <thread>

#include <osgViewer/api/X11/GraphicsWindowX11>

namespace {

struct Figures
{
    double fps = 0.0;
    double cullMs = 0.0;
    double frameMs = 0.0;
    double residentMean = 0.0;
    int residentEnd = 0;     // after standing at the end for 4 seconds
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

int residentOfKeeper(const RoomKeeper& keeper)
{
    int count = 0;
    for (unsigned int i = 0; i < keeper.getNumChildren(); ++i)
        count += dynamic_cast<const Room*>(keeper.getChild(i)) ? 1 : 0;
    return count;
}

int residentOfPlain(const osg::Group& group)
{
    int count = 0;
    for (unsigned int i = 0; i < group.getNumChildren(); ++i)
        count += static_cast<int>(group.getChild(i)->asGroup()->getNumChildren());
    return count;
}

Figures walk(HostWindow& window, osg::Node* scene, const std::function<int()>& resident, const osg::Vec3& from,
             const osg::Vec3& to, int frames)
{
    osg::ref_ptr<osg::GraphicsContext> gc = window.createGraphicsContext(0);
    const int width = static_cast<int>(window.width());
    const int height = static_cast<int>(window.height());

    osgViewer::Viewer viewer;
    viewer.setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    viewer.getCamera()->setGraphicsContext(gc.get());
    viewer.getCamera()->setViewport(new osg::Viewport(0, 0, width, height));
    viewer.getCamera()->setProjectionMatrixAsPerspective(45.0, double(width) / height, 0.1, 2000.0);
    viewer.getCamera()->setClearColor(osg::Vec4(0.788f, 0.855f, 0.96f, 1.0f));
    viewer.getDatabasePager()->setTargetMaximumNumberOfPageLOD(0);
    viewer.getCamera()->getStats()->collectStats("rendering", true);
    viewer.setSceneData(scene);

    const osg::Vec3 direction = (to - from) / (to - from).length();
    auto frameAt = [&](const osg::Vec3& eye) {
        viewer.getCamera()->setViewMatrixAsLookAt(eye, eye + direction, osg::Vec3(0, 0, 1));
        viewer.frame();
    };

    // Let the cells around the starting point arrive before timing the walk.
    Figures figures;
    const auto settleStart = std::chrono::steady_clock::now();
    int quiet = 0;
    for (int i = 0; i < 20000 && quiet < 10; ++i)
    {
        frameAt(from);
        quiet = viewer.getDatabasePager()->getRequestsInProgress() ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    figures.settleSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - settleStart).count();

    double cullSum = 0.0;
    int cullCount = 0;
    long residentSum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
    {
        frameAt(from + (to - from) * (float(i) / float(std::max(1, frames - 1))));
        double cull = 0.0;
        if (viewer.getCamera()->getStats()->getAttribute(viewer.getFrameStamp()->getFrameNumber(),
                                                          "Cull traversal time taken", cull))
        {
            cullSum += cull;
            ++cullCount;
        }
        residentSum += resident();
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.fps = frames / total;
    figures.frameMs = 1000.0 * total / frames;
    figures.cullMs = cullCount ? 1000.0 * cullSum / cullCount : -1.0;
    figures.residentMean = double(residentSum) / frames;

    // Standing at the end until cells that left have had their time and frames.
    const auto still = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - still < std::chrono::milliseconds(4000) || i < 200; ++i)
        frameAt(to);
    figures.residentEnd = resident();

    viewer.setSceneData(0);
    viewer.getDatabasePager()->cancel();
    return figures;
}

void print(const char* name, const Figures& f)
{
    std::printf("  %-22s %7.2f fps  %8.2f ms/frame  cull %7.3f ms/frame  resident cells mean %7.1f, standing at the end %4d  (start settled in %.1f s)\n",
                name, f.fps, f.frameMs, f.cullMs, f.residentMean, f.residentEnd, f.settleSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned long elements = argc > 1 ? std::strtoul(argv[1], 0, 10) : 100000ul;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 300;
    unsigned int width = 640, height = 480;
    if (argc > 3)
        std::sscanf(argv[3], "%ux%u", &width, &height);

    lumora::BuildingPlan plan;
    const std::string root = roombench::ensureBuilding(elements, &plan);
    if (root.empty())
        return 1;
    osg::setNotifyLevel(osg::WARN);

    initX11Threads();
    HostWindow window(width, height, "bench_room_walk");
    if (!window.valid())
    {
        std::cerr << "no X display (run under xvfb-run)" << std::endl;
        return 1;
    }

    // Along the middle storey, through the plan from one facade to the other.
    const osg::BoundingBox box = plan.bounds();
    const float z = plan.storeyHeight * (plan.storeys / 2) + 1.6f;
    const float y = box.center().y() - 0.5f * plan.bay + 1.0f;
    const osg::Vec3 from(box.xMin() + 1.0f, y, z), to(box.xMax() - 1.0f, y, z);

    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(root);
    osg::ref_ptr<RoomKeeper> keeper = dynamic_cast<RoomKeeper*>(node.get());
    if (!keeper.valid())
    {
        std::cerr << "cannot read " << root << " as a room keeper" << std::endl;
        return 1;
    }
    const Figures rooms = walk(window, keeper.get(), [&] { return residentOfKeeper(*keeper); }, from, to, frames);
    keeper = 0;
    node = 0;

    osg::ref_ptr<RoomKeeper> listing = dynamic_cast<RoomKeeper*>(osgDB::readRefNodeFile(root).get());
    osg::ref_ptr<osg::Group> plain = plainPaging(*listing, roombench::buildingFolder(elements));
    const Figures ranges = walk(window, plain.get(), [&] { return residentOfPlain(*plain); }, from, to, frames);

    std::printf("walk of %d frames through a building of %lu elements (%d storeys, %d x %d bays), %ux%u window\n", frames,
                elements, plan.storeys, plan.baysX, plan.baysY, width, height);
    print("room paging", rooms);
    print("plain PagedLOD ranges", ranges);
    std::printf("  (standing still, plain PagedLODs keep only the cells in the view frustum; the keeper keeps the\n"
                "   whole block around the eye, so turning round shows cells already loaded)\n");
    std::printf("  ratio fps rooms / plain: %.2f (target: at least 1.00)\n", ranges.fps > 0 ? rooms.fps / ranges.fps : 0.0);
    std::printf("  ratio cull time rooms / plain: %.2f\n", ranges.cullMs > 0 ? rooms.cullMs / ranges.cullMs : 0.0);
    std::printf("  ratio resident cells rooms / plain: walking %.2f, standing %.2f (target: below 1.00)\n",
                ranges.residentMean > 0 ? rooms.residentMean / ranges.residentMean : 0.0,
                ranges.residentEnd > 0 ? double(rooms.residentEnd) / ranges.residentEnd : 0.0);
    return 0;
}
