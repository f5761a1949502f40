// The viewer host: opens an X11 window, hands it to the engine as a browser hands its plug-in a
// window, runs the frame loop on a render thread of its own and writes the last frame to a PNG.
#include <bim/osgMainApp.h>
#include <hostwindow/FrameCapture.h>
#include <hostwindow/HostWindow.h>

#include <osgDB/WriteFile>

#include <atomic>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options
{
    std::string model;
    unsigned int width = 1080;
    unsigned int height = 770;
    int frames = 120;
    std::string snapshot;
    std::string cacheBase;
    std::vector<std::string> serverAddresses;
    std::string walk;       // "2" selects the walk-through camera
    std::string skyBox;     // directory of posX.jpg ... negZ.jpg, ending with its separator
    std::string background; // image behind the scene
    std::vector<double> home; // eye x, y, z, centre x, y, z (up is +z)
    bool pick = false;        // element picking on, picked ids printed
    std::vector<std::pair<int, int> > clicks; // left clicks sent through the window half-way
    std::string progressModel;   // construction progress playback: model, schedule, element map
    std::string schedule;
    std::string elementMap;
    double playSpeed = 0.0;      // days per second; 0 leaves the playback stopped
    int progressMode = 1;
    int snapshotEvery = 0;       // also writes every N-th frame as <snapshot>-NNNN.png
};

std::string readTextFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string numberedSnapshot(const std::string& snapshot, int frame)
{
    char number[16];
    std::snprintf(number, sizeof(number), "-%04d", frame);
    const std::string::size_type dot = snapshot.rfind('.');
    if (dot == std::string::npos)
        return snapshot + number + ".png";
    return snapshot.substr(0, dot) + number + snapshot.substr(dot);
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

void usage()
{
    std::cerr << "usage: lumora-viewer [--model PATH|URL] [--size WxH] [--frames N] [--snapshot FILE.png]\n"
                 "                     [--cache DIR] [--server-address URL]... [--manipulator 1|2]\n"
                 "                     [--skybox DIR/] [--background IMAGE] [--home EX,EY,EZ,CX,CY,CZ]\n"
                 "                     [--pick] [--click X,Y]...\n"
                 "                     [--progress MODEL --schedule FILE.json --elementmap FILE.json\n"
                 "                      [--play DAYS_PER_SECOND] [--progress-mode 1|2|3]] [--snapshot-every N]\n";
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto next = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--model") { if (!next(o.model)) return false; }
        else if (a == "--snapshot") { if (!next(o.snapshot)) return false; }
        else if (a == "--cache") { if (!next(o.cacheBase)) return false; }
        else if (a == "--manipulator") { if (!next(o.walk)) return false; }
        else if (a == "--skybox") { if (!next(o.skyBox)) return false; }
        else if (a == "--background") { if (!next(o.background)) return false; }
        else if (a == "--home")
        {
            if (!next(v)) return false;
            double h[6];
            if (std::sscanf(v.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6) return false;
            o.home.assign(h, h + 6);
        }
        else if (a == "--pick") { o.pick = true; }
        else if (a == "--progress") { if (!next(o.progressModel)) return false; }
        else if (a == "--schedule") { if (!next(o.schedule)) return false; }
        else if (a == "--elementmap") { if (!next(o.elementMap)) return false; }
        else if (a == "--play") { if (!next(v)) return false; o.playSpeed = std::atof(v.c_str()); }
        else if (a == "--progress-mode") { if (!next(v)) return false; o.progressMode = std::atoi(v.c_str()); }
        else if (a == "--snapshot-every") { if (!next(v)) return false; o.snapshotEvery = std::atoi(v.c_str()); }
        else if (a == "--click")
        {
            int x = 0, y = 0;
            if (!next(v) || std::sscanf(v.c_str(), "%d,%d", &x, &y) != 2) return false;
            o.clicks.push_back(std::make_pair(x, y));
        }
        else if (a == "--server-address") { if (!next(v)) return false; o.serverAddresses.push_back(v); }
        else if (a == "--frames") { if (!next(v)) return false; o.frames = std::atoi(v.c_str()); }
        else if (a == "--size")
        {
            if (!next(v)) return false;
            unsigned int w = 0, h = 0;
            if (std::sscanf(v.c_str(), "%ux%u", &w, &h) != 2) return false;
            o.width = w;
            o.height = h;
        }
        else return false;
    }
    return o.frames > 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
    {
        usage();
        return 2;
    }

    initX11Threads();
    HostWindow window(options.width ? options.width : 1080, options.height ? options.height : 770, "Lumora viewer");
    if (!window.valid())
    {
        std::cerr << "lumora-viewer: cannot open an X display (set DISPLAY or run under xvfb-run)\n";
        return 1;
    }

    // The pick callback outlives the engine that calls it.
    osg::ref_ptr<PrintPickedId> printPicks = new PrintPickedId;
    osgMainApp engine;
    engine.initViewer(window.window(), window.width(), window.height());
    if (!engine.hasGraphicsContext())
        return 1;
    if (!options.cacheBase.empty())
        engine.setCachePath(options.cacheBase);
    for (const std::string& address : options.serverAddresses)
        engine.addServerAddress(address);
    osg::ref_ptr<FrameCapture> capture = attachFrameCapture(engine.viewer.getCamera());

    // Calls into the engine are serialised with the frame loop, as the plug-in does.
    std::mutex frameMutex;
    int status = 0;
    if (!options.model.empty())
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        std::string path = options.model;
        const std::string result = engine.loadfile(path);
        std::cout << result << std::endl;
        if (result == "file no load!")
            status = 1;
    }
    if (!options.walk.empty())
        engine.selectManiupltor(options.walk);
    if (!options.skyBox.empty())
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        engine.addSkyBox(options.skyBox);
    }
    if (!options.background.empty())
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        engine.addbackground(options.background);
    }
    if (!options.home.empty())
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        const std::vector<double>& h = options.home;
        engine.setHomePostion(osg::Vec3d(h[0], h[1], h[2]), osg::Vec3d(h[3], h[4], h[5]), osg::Vec3d(0.0, 0.0, 1.0));
        engine.home();
    }

    if (!options.progressModel.empty())
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        const bool loaded = engine.loadProgressControl(options.progressModel, readTextFile(options.schedule),
                                                       readTextFile(options.elementMap));
        ProgressControl* control = engine.getProgressControl();
        std::cout << (loaded ? "progress playback loaded" : "progress playback not loaded") << std::endl;
        if (!loaded)
            status = 1;
        if (control)
        {
            std::string start, end;
            control->getRange(start, end, 3);
            std::cout << "progress range " << start << " to " << end << ", "
                      << control->getTasks().size() << " tasks" << std::endl;
            control->todayCallback = [](const std::string& today, const std::string& plan, const std::string& actual) {
                std::cout << "date " << today << " plan [" << plan << "] actual [" << actual << "]" << std::endl;
            };
            control->setMode(options.progressMode);
            if (options.playSpeed > 0.0)
            {
                control->setSpeed(options.playSpeed);
                control->start();
            }
        }
    }

    if (options.pick)
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        engine.addCallBack(printPicks.get());
        engine.QueryModelID(true);
    }

    std::thread render([&] {
        for (int i = 0; i < options.frames && !engine.viewer.done(); ++i)
        {
            // Scripted clicks come half-way, once the camera has settled on its home.
            if (i == options.frames / 2)
                for (const std::pair<int, int>& at : options.clicks)
                {
                    window.sendButton(1, true, at.first, at.second);
                    window.sendButton(1, false, at.first, at.second);
                }
            std::lock_guard<std::mutex> lock(frameMutex);
            engine.viewer.frame();
            if (options.snapshotEvery > 0 && !options.snapshot.empty() && (i + 1) % options.snapshotEvery == 0)
            {
                osg::ref_ptr<osg::Image> frame = capture->lastFrame();
                const std::string name = numberedSnapshot(options.snapshot, i + 1);
                if (frame.valid() && osgDB::writeImageFile(*frame, name))
                    std::cout << "wrote " << name << std::endl;
            }
        }
    });
    render.join();

    if (!options.snapshot.empty())
    {
        osg::ref_ptr<osg::Image> frame = capture->lastFrame();
        if (!frame.valid() || !osgDB::writeImageFile(*frame, options.snapshot))
        {
            std::cerr << "lumora-viewer: could not write " << options.snapshot << "\n";
            return 1;
        }
        std::cout << "wrote " << options.snapshot << std::endl;
    }
    return status;
}
