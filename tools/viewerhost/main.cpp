// The viewer host: opens an X11 window, hands it to the engine as a browser hands its plug-in a
// window and runs the frame loop on a render thread of its own, until the window is closed, 'q'
// is pressed or the frames asked for are drawn; a snapshot writes the last frame to an image.
#include "CellReadWatch.h"
#include "InputCheck.h"
#include "ViewerOptions.h"

#include <bim/osgMainApp.h>

#include "cache/ZipArchive.h"
#include "model/RoomKeeper.h"
#include <hostwindow/FrameCapture.h>
#include <hostwindow/HostWindow.h>

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgGA/GUIEventHandler>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kNotLoaded = "file no load!";

// The longest a snapshot waits for the cells in view to finish loading.
const std::chrono::seconds kCellWait(60);

void fail(const std::string& line)
{
    std::cerr << "lumora-viewer: " << line << std::endl;
}

std::string numberedSnapshot(const std::string& snapshot, int frame)
{
    char number[16];
    std::snprintf(number, sizeof(number), "-%04d", frame);
    const std::string extension = osgDB::getFileExtensionIncludingDot(snapshot);
    return osgDB::getNameLessExtension(snapshot) + number + extension;
}

// The frame as an RGB image: every image format can take it (JPEG has no alpha), and the alpha
// of a window's frame means nothing.
osg::ref_ptr<osg::Image> withoutAlpha(const osg::Image& frame)
{
    osg::ref_ptr<osg::Image> rgb = new osg::Image;
    rgb->allocateImage(frame.s(), frame.t(), 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int y = 0; y < frame.t(); ++y)
    {
        const unsigned char* from = frame.data(0, y);
        unsigned char* to = rgb->data(0, y);
        for (int x = 0; x < frame.s(); ++x, from += 4, to += 3)
        {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    return rgb;
}

// Writes the frame; a failed write leaves no file behind.
bool writeFrame(const osg::Image* frame, const std::string& name)
{
    if (!frame)
    {
        fail("no frame was drawn to write to " + name);
        return false;
    }
    if (!osgDB::writeImageFile(*withoutAlpha(*frame), name))
    {
        std::error_code ec;
        std::filesystem::remove(name, ec);
        fail("could not write " + name);
        return false;
    }
    std::cout << "wrote " << name << std::endl;
    return true;
}

// Prints every picked element id, as the plug-in hands it to the page.
class PrintPickedId : public TavrinKits::PickBimArchitectureHandler::CallBack
{
public:
    bool queryAttribute(int id) override
    {
        std::cout << "picked element " << id << std::endl;
        return true;
    }
};

// 'q' ends the viewer (Escape keeps the meaning the engine gives it).
class QuitKey : public osgGA::GUIEventHandler
{
public:
    explicit QuitKey(std::atomic<bool>& quit) : _quit(quit) {}
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter&) override
    {
        if (event.getEventType() == osgGA::GUIEventAdapter::KEYDOWN && event.getKey() == 'q')
        {
            _quit = true;
            return true;
        }
        return false;
    }

private:
    std::atomic<bool>& _quit;
};

// Quiet by default: the host says in its own words what failed. The engine's messages (NOTICE and
// WARN lines) show with --verbose or with a notify level the user sets (OSG_NOTIFY_LEVEL).
void setMessageLevel(bool verbose)
{
    const bool userLevel = std::getenv("OSG_NOTIFY_LEVEL") || std::getenv("OSGNOTIFYLEVEL");
    if (verbose)
    {
        if (osg::getNotifyLevel() < osg::NOTICE)
            osg::setNotifyLevel(osg::NOTICE);
    }
    else if (!userLevel)
        osg::setNotifyLevel(osg::FATAL);
}

// The first sky face missing from the folder, or "".
std::string missingSkyFace(const std::string& folder)
{
    static const char* const kFaces[] = {"posX.jpg", "negX.jpg", "posY.jpg", "negY.jpg", "posZ.jpg", "negZ.jpg"};
    std::error_code ec;
    for (const char* face : kFaces)
        if (!std::filesystem::is_regular_file(folder + face, ec))
            return folder + face;
    return "";
}

// Cell files that the paged models of a scene read but gave up on: what arrived was no cell of the
// model (a root or another node in a cell's place, no or a bad "CenterList", a name that is no
// cell of the model). Call it once no frame is drawn any more.
class RefusedCells : public osg::NodeVisitor
{
public:
    RefusedCells() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}

    void apply(osg::PagedLOD& plod) override
    {
        if (RoomKeeper* keeper = dynamic_cast<RoomKeeper*>(&plod))
            for (const auto& slot : keeper->slots)
                if (slot.second.broken && slot.first < keeper->getNumFileNames())
                    files.push_back(
                        CellReadWatch::fileOf(keeper->getDatabasePath() + keeper->getFileName(slot.first)));
        traverse(plod);
    }

    std::vector<std::string> files;
};

// The read-file watch stays in the registry until this guard goes, after the engine whose pager
// threads call it.
struct InstalledWatch
{
    osg::ref_ptr<CellReadWatch> watch;
    ~InstalledWatch()
    {
        if (watch.valid())
            watch->uninstall();
    }
};

// " (REASON)" when the read of the file gave a reason or the local file is missing, else "".
std::string reasonOf(const CellReadWatch* watch, const std::string& file)
{
    std::string reason = watch ? watch->reasonFor(file) : std::string();
    std::error_code ec;
    if (reason.empty() && !isAddress(file) && !std::filesystem::exists(file, ec))
        reason = "no such file";
    return reason.empty() ? std::string() : " (" + reason + ")";
}

} // namespace

int main(int argc, char** argv)
{
    ViewerOptions options;
    std::string error;
    switch (parseViewerOptions(argc, argv, options, error))
    {
    case ParseOutcome::Help:
        std::cout << viewerUsage();
        return 0;
    case ParseOutcome::Error:
        fail(error);
        return 2;
    case ParseOutcome::Run:
        break;
    }
    setMessageLevel(options.verbose);
    if (!checkInputs(options, error))
    {
        fail(error);
        return 2;
    }
    // A zip entry limit the environment gets wrong: the default is used, and said so.
    const std::string zipLimitWarning = bim::zipEntryLimitWarning();
    if (!zipLimitWarning.empty())
    {
        std::cerr << "lumora-viewer: warning: " << zipLimitWarning << std::endl;
        bim::setZipEntryLimit(std::uint64_t(bim::kDefaultZipEntryLimitMiB) << 20);
    }
    // The cache folder named on the command line is the folder itself, in place of the engine's
    // "<base>cache" and of the environment's choice.
    if (!options.cacheDirectory.empty())
        setenv("OSG_FILE_CACHE", options.cacheDirectory.c_str(), 1);

    initX11Threads();
    HostWindow window(options.width, options.height, "Lumora viewer");
    if (!window.valid())
    {
        fail("cannot open an X display (set DISPLAY or run under xvfb-run -a)");
        return 1;
    }

    // The pick callback outlives the engine that calls it.
    osg::ref_ptr<PrintPickedId> printPicks = new PrintPickedId;
    std::atomic<bool> quit(false);
    int status = 0;
    // Model files that give nothing are kept with their reason: the model's own, then the cells a
    // paged model reads. The engine's pager threads call the watch until the engine is gone.
    InstalledWatch reads;
    {
        osgMainApp engine;
        engine.initViewer(window.window(), window.width(), window.height());
        if (!engine.hasGraphicsContext())
        {
            fail("no OpenGL context on the window");
            return 1;
        }
        engine.viewer.addEventHandler(new QuitKey(quit));
        if (options.configHostGiven)
            engine.setModelConfigHost(options.configHost);
        if (!options.cacheDirectory.empty())
            engine.setCachePath(options.cacheDirectory + "/");
        for (const std::string& address : options.serverAddresses)
            engine.addServerAddress(address);
        // After the cache folder is set: setting it puts the engine's own read callback back.
        reads.watch = CellReadWatch::install();
        CellReadWatch* cells = reads.watch.get();
        osg::ref_ptr<FrameCapture> capture = attachFrameCapture(engine.viewer.getCamera());
        capture->setCaptureEveryFrame(false);

        // Calls into the engine are serialised with the frame loop, as the plug-in does.
        std::mutex frameMutex;
        if (!options.model.empty())
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            std::string path = options.model;
            const std::string result = engine.loadfile(path);
            if (result == kNotLoaded)
            {
                fail("MODEL \"" + options.model + "\": the model could not be read" + reasonOf(cells, options.model));
                return 1;
            }
            if (options.verbose)
                std::cout << result << std::endl;
        }
        if (!options.manipulator.empty())
            engine.selectManiupltor(options.manipulator);
        if (!options.skyBox.empty())
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            // The engine draws a sky lacking a face untextured: the picture is then not the one asked for.
            const std::string missing = missingSkyFace(options.skyBox);
            const unsigned int before = engine.root->getNumChildren();
            engine.addSkyBox(options.skyBox);
            if (!missing.empty())
            {
                fail("--skybox \"" + options.skyBox + "\": sky box drawn without texture (" + missing + " is missing)");
                status = 1;
            }
            else if (engine.root->getNumChildren() == before)
            {
                fail("--skybox \"" + options.skyBox + "\": sky box not added (a face is not a readable image)");
                status = 1;
            }
        }
        if (!options.background.empty())
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            // An unreadable image still gives a background, drawn untextured.
            const bool readable = osgDB::readRefImageFile(options.background).valid();
            engine.addbackground(options.background);
            if (!readable)
            {
                fail("--background \"" + options.background + "\": not a readable image, background drawn without texture");
                status = 1;
            }
        }
        if (!options.home.empty())
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            const std::vector<double>& h = options.home;
            engine.setHomePostion(osg::Vec3d(h[0], h[1], h[2]), osg::Vec3d(h[3], h[4], h[5]), osg::Vec3d(0.0, 0.0, 1.0));
            engine.home();
        }

        // The playback plays once the first frame is drawn: the time OpenSceneGraph takes to
        // compile that frame would otherwise pass over the schedule's first days.
        ProgressControl* playback = 0;
        if (!options.progressModel.empty())
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            std::string schedule, elementMap;
            readWholeFile(options.schedule, schedule);
            readWholeFile(options.elementMap, elementMap);
            ProgressControl* control = 0;
            if (engine.loadProgressControl(options.progressModel, schedule, elementMap))
            {
                control = engine.getProgressControl();
                // The playback starts from the planned dates; the actual dates join them.
                engine.loadProgressControlTasks(schedule, 2);
            }
            if (!control)
            {
                fail("--progress \"" + options.progressModel + "\": the playback could not be made (the model is not readable)" +
                     reasonOf(cells, options.progressModel));
                status = 1;
            }
            else if (control->getTasks().empty() && control->getNumChildren() > 0 &&
                     dynamic_cast<osg::PagedLOD*>(control->getChild(0)))
            {
                // A paged model holds only its root when the playback is made: none of its
                // elements is loaded to join a task.
                fail("--progress \"" + options.progressModel + "\": a paged model: only elements loaded when the playback "
                     "starts join its tasks, and none is loaded yet (0 tasks); give the whole building in one file "
                     "(lumora-building --whole writes DIR/whole.osgb)");
                status = 1;
            }
            else if (control->getTasks().empty())
            {
                fail("--progress \"" + options.progressModel + "\": no element of the model is listed in " +
                     options.elementMap + " (0 tasks)");
                status = 1;
            }
            else
            {
                std::string start, end;
                control->getRange(start, end, 3);
                control->setRange(start, end);
                std::cout << "progress playback: " << control->getTasks().size() << " tasks, " << start << " to "
                          << end << std::endl;
                if (options.verbose)
                    control->todayCallback = [](const std::string& today, const std::string& plan,
                                                const std::string& actual) {
                        std::cout << "date " << today << " plan [" << plan << "] actual [" << actual << "]"
                                  << std::endl;
                    };
                control->setMode(options.progressMode);
                if (options.playSpeed > 0.0)
                {
                    // The first frame shows the first day.
                    control->setSpeed(options.playSpeed);
                    control->setToday(start);
                    playback = control;
                }
            }
        }

        if (options.pick)
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            // The engine announces the callback on standard output: one of its texts.
            std::streambuf* out = options.verbose ? 0 : std::cout.rdbuf(0);
            engine.addCallBack(printPicks.get());
            if (out)
                std::cout.rdbuf(out);
            engine.QueryModelID(true);
        }

        // Cells of a paged model read from here on; those that give nothing are counted.
        cells->clear();

        const int frames = options.frameCount();
        const int clickFrame = frames > 0 ? frames / 2 : 60;
        auto ended = [&] { return quit || engine.viewer.done() || window.closeRequested(); };
        bool wroteAll = true;
        // Draws frames while the cells in view are still loading (at most kCellWait): a snapshot
        // and scripted clicks see them. The playback holds its date meanwhile. A sign of life on
        // a terminal while a big model loads.
        osgDB::DatabasePager* pager = engine.viewer.getDatabasePager();
        auto settle = [&] {
            const auto waitStart = std::chrono::steady_clock::now();
            bool told = false;
            bool paused = false;
            while (pager && pager->getRequestsInProgress() && cells->failedCount() == 0 &&
                   std::chrono::steady_clock::now() - waitStart < kCellWait && !ended())
            {
                if (!told && isatty(STDERR_FILENO) && std::chrono::steady_clock::now() - waitStart > std::chrono::seconds(1))
                {
                    std::cerr << "lumora-viewer: waiting for the cells in view to load" << std::endl;
                    told = true;
                }
                std::lock_guard<std::mutex> lock(frameMutex);
                if (playback && !paused)
                {
                    playback->pause(true);
                    paused = true;
                }
                engine.viewer.frame();
            }
            if (paused)
            {
                std::lock_guard<std::mutex> lock(frameMutex);
                playback->pause(false);
            }
        };
        std::thread render([&] {
            bool endedByUser = false;
            for (int i = 0; frames == 0 || i < frames; ++i)
            {
                if (ended())
                {
                    endedByUser = true;
                    break;
                }
                // Scripted clicks come half-way, once the camera has settled on its home.
                if (i == clickFrame && !options.clicks.empty())
                {
                    settle();
                    for (const std::pair<int, int>& at : options.clicks)
                    {
                        window.sendButton(1, true, at.first, at.second);
                        window.sendButton(1, false, at.first, at.second);
                    }
                }
                // The snapshot of a counted run is its last frame, drawn once the cells in view
                // have loaded (or failed).
                const bool last = !options.snapshot.empty() && i + 1 == frames;
                if (last)
                    settle();
                const bool numbered = options.snapshotEvery > 0 && (i + 1) % options.snapshotEvery == 0;
                if (numbered || last)
                    capture->captureNextFrame();
                std::lock_guard<std::mutex> lock(frameMutex);
                engine.viewer.frame();
                if (i == 0 && playback)
                    playback->start();
                if (numbered)
                    wroteAll = writeFrame(capture->lastFrame().get(), numberedSnapshot(options.snapshot, i + 1)) && wroteAll;
                if (last)
                    wroteAll = writeFrame(capture->lastFrame().get(), options.snapshot) && wroteAll;
            }

            // A batch run ends with the cells in view loaded (or failed): wait a bounded time for
            // those still loading. A run the user ended writes its snapshot from one more frame,
            // drawn once they have.
            if (endedByUser && options.snapshot.empty())
                return;
            settle();
            if (!endedByUser)
                return;
            capture->captureNextFrame();
            std::lock_guard<std::mutex> lock(frameMutex);
            engine.viewer.frame();
            wroteAll = writeFrame(capture->lastFrame().get(), options.snapshot) && wroteAll;
        });
        render.join();

        if (!wroteAll)
            status = 1;
        // Cells that gave nothing: those whose read failed and those read but refused, each once.
        std::vector<std::string> missing = cells->failedFiles();
        const bool firstNotRead = !missing.empty();
        RefusedCells refused;
        engine.root->accept(refused);
        for (const std::string& file : refused.files)
            if (std::find(missing.begin(), missing.end(), file) == missing.end())
                missing.push_back(file);
        if (!missing.empty())
        {
            const std::string& first = missing.front();
            fail(std::to_string(missing.size()) + " cell file(s) of the model gave nothing (first: " + first +
                 (firstNotRead ? ", not read" + reasonOf(cells, first) : ", read but refused as a cell of this model") + ")");
            status = 1;
        }
    }
    return status;
}
