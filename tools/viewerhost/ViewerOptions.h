#ifndef LUMORA_VIEWERHOST_VIEWEROPTIONS_H
#define LUMORA_VIEWERHOST_VIEWEROPTIONS_H

#include <string>
#include <utility>
#include <vector>

// What the viewer host was asked to do, read from its command line.
struct ViewerOptions
{
    std::string model;              // model file or http address (positional or --model)
    unsigned int width = 1080;
    unsigned int height = 770;
    int frames = -1;                // -1 not given: until closed, or 120 with a snapshot
    std::string snapshot;
    int snapshotEvery = 0;          // also writes every N-th frame as <snapshot>-NNNN.<ext>
    std::string cacheDirectory;
    std::vector<std::string> serverAddresses;
    bool configHostGiven = false;   // --config-host given ("" switches the highlight lookup off)
    std::string configHost;
    std::string manipulator;        // "1" trackball, "2" walk-through; "" leaves the engine's
    std::vector<double> home;       // eye x, y, z, centre x, y, z (up is +z)
    std::string skyBox;             // directory of posX.jpg ... negZ.jpg, ending with its separator
    std::string background;
    bool pick = false;
    std::vector<std::pair<int, int> > clicks;
    std::string progressModel;
    std::string schedule;
    std::string elementMap;
    double playSpeed = 0.0;         // simulated days per second; 0 leaves the playback stopped
    int progressMode = 1;
    bool progressModeGiven = false;
    bool verbose = false;

    // Frames the run draws; 0 runs until the window is closed or 'q' is pressed.
    int frameCount() const { return frames >= 0 ? frames : (snapshot.empty() ? 0 : 120); }
};

// Largest window side accepted, in pixels.
const unsigned int kMaxWindowSide = 8192;

enum class ParseOutcome { Run, Help, Error };

// Reads the command line. On Error, `error` is one line naming the argument and what is accepted.
// Only the form of the arguments is checked here; files are checked by checkInputs.
ParseOutcome parseViewerOptions(int argc, char** argv, ViewerOptions& options, std::string& error);

// One line per option, for --help.
std::string viewerUsage();

#endif
