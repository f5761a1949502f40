/*
 * Turns the command line into a ViewerOptions and builds the usage text, both from one table of
 * options. Each Option row holds a name, a value placeholder, a help line and a take function that
 * validates the value, stores it and returns "" or a hint of what is accepted. parseViewerOptions
 * walks argv once, collecting arguments without a leading dash as positional and applying each
 * option in command-line order, then checks the rules that span several options. viewerUsage
 * prints the same rows, so an option added to the table shows up in the help with no other change.
 */
#include "ViewerOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

// A whole decimal number in [low, high], nothing else in the text.
bool readInteger(const std::string& text, long low, long high, long& value)
{
    // The character filter rejects leading spaces and "0x" forms that strtol would accept; a sign
    // in the wrong place passes here but makes strtol stop short of the end.
    if (text.empty() || text.find_first_not_of("+-0123456789") != std::string::npos)
        return false;
    // errno is cleared first because strtol only sets it on overflow, e.g. "99999999999999999999"
    // gives ERANGE.
    errno = 0;
    char* end = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // A lone "+" converts nothing and leaves end on the sign, so *end is not '\0' and it fails;
    // "1+2" stops at '+' the same way.
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

// A finite decimal number, nothing else in the text.
bool readNumber(const std::string& text, double& value)
{
    // Needed because strtod on "" converts nothing and leaves end on the terminator, which would
    // otherwise pass as 0.
    if (text.empty())
        return false;
    errno = 0;
    char* end = 0;
    const double v = std::strtod(text.c_str(), &end);
    // isfinite rejects "inf" and "nan", which strtod accepts as numbers.
    if (errno != 0 || *end != '\0' || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Fields of a text separated by one character.
std::vector<std::string> split(const std::string& text, char separator)
{
    // Always returns at least one field and keeps empty ones: "1080x" gives "1080" and "", "x"
    // gives two empty fields, "" gives one.
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type at = text.find(separator, start);
        fields.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return fields;
        start = at + 1;
    }
}

// One option: its name, the form of its value ("" for a switch), its help line, and how it is
// taken in (returns "" or the text saying what is accepted).
struct Option
{
    const char* name;
    const char* value;
    const char* help;
    // Null only for --help, which parseViewerOptions answers before it looks an option up.
    std::function<std::string(ViewerOptions&, const std::string&)> take;
};

const std::vector<Option>& optionTable()
{
    // A function-local static built on first use and shared by parsing and the usage text; its
    // order is the order of the help lines.
    static const std::vector<Option> table = {
        {"--model", "PATH|URL", "the model to show (the same as the MODEL argument)",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "give a model file or an http address";
             o.model = v;
             return "";
         }},
        {"--size", "WxH", "window size in pixels, each side 1 to 8192 (default 1080x770)",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             // Exactly one lower-case 'x': "1080x770" gives two fields, while "1080X770" gives one
             // and "10x20x30" three, and both fail.
             const std::vector<std::string> f = split(v, 'x');
             long w = 0, h = 0;
             if (f.size() != 2 || !readInteger(f[0], 1, kMaxWindowSide, w) || !readInteger(f[1], 1, kMaxWindowSide, h))
                 return "give WxH with each side a whole number from 1 to 8192, e.g. 1080x770";
             o.width = static_cast<unsigned int>(w);
             o.height = static_cast<unsigned int>(h);
             return "";
         }},
        {"--frames", "N", "frames to draw, then end; 0: until the window is closed or 'q' (default 0; 120 with --snapshot)",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             long n = 0;
             // 0 is allowed and means drawing until the window is closed.
             if (!readInteger(v, 0, 100000000, n))
                 return "give a whole number of frames, 0 (until closed) or more";
             o.frames = static_cast<int>(n);
             return "";
         }},
        {"--snapshot", "FILE", "write the last frame to FILE (.png, .jpg, .bmp, .tga, .tif or .rgb)",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "give an image file name such as out.png";
             o.snapshot = v;
             return "";
         }},
        {"--snapshot-every", "N", "with --snapshot, also write every N-th frame as FILE-NNNN.ext",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             long n = 0;
             if (!readInteger(v, 1, 100000000, n))
                 return "give a whole number of frames, 1 or more";
             o.snapshotEvery = static_cast<int>(n);
             return "";
         }},
        {"--cache", "DIR", "file cache folder for models and images read from http servers",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "give a folder";
             o.cacheDirectory = v;
             return "";
         }},
        {"--server-address", "URL", "server that missing images are fetched from by file name (repeatable)",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "give an address such as http://127.0.0.1:8080/assets";
             // Repeating the option adds addresses in command-line order.
             o.serverAddresses.push_back(v);
             return "";
         }},
        {"--config-host", "HOST", "host of the server listing the elements to highlight; \"\" switches the lookup off",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             // configHostGiven tells an empty host apart from an absent option; an empty value is
             // accepted here.
             o.configHostGiven = true;
             o.configHost = v;
             return "";
         }},
        {"--manipulator", "1|2", "camera: 1 trackball (default), 2 walk-through",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             // Compared as text, so "01" or " 1" are rejected.
             if (v != "1" && v != "2")
                 return "give 1 (trackball) or 2 (walk-through)";
             o.manipulator = v;
             return "";
         }},
        {"--home", "EX,EY,EZ,CX,CY,CZ", "home view: eye and centre point (up is +z)",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             const std::vector<std::string> f = split(v, ',');
             std::vector<double> h(6);
             bool ok = f.size() == 6;
             // Stops at the first field that is not a number; the size test runs first, so f[i] is
             // always in range.
             for (std::size_t i = 0; ok && i < 6; ++i)
                 ok = readNumber(f[i], h[i]);
             if (!ok)
                 return "give six numbers separated by commas: eye x,y,z then centre x,y,z";
             // Exact comparison: an eye any nonzero distance from the centre passes.
             if (h[0] == h[3] && h[1] == h[4] && h[2] == h[5])
                 return "the eye is the centre, so there is no direction to look in: give an eye apart from the centre";
             o.home = h;
             return "";
         }},
        {"--skybox", "DIR", "sky box from the faces posX.jpg ... negZ.jpg in DIR",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "give the folder of the six faces";
             o.skyBox = v;
             return "";
         }},
        {"--background", "IMAGE", "image behind the scene",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "give an image file";
             o.background = v;
             return "";
         }},
        {"--pick", "", "element picking on: a left click blinks an element and prints its id",
         [](ViewerOptions& o, const std::string&) -> std::string {
             o.pick = true;
             return "";
         }},
        {"--click", "X,Y", "left click at window pixel X,Y half-way through the run (repeatable)",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             const std::vector<std::string> f = split(v, ',');
             long x = 0, y = 0;
             // Each coordinate is only bounded by the largest window here; the real size is
             // checked after parsing, since --size may come later on the command line.
             if (f.size() != 2 || !readInteger(f[0], 0, kMaxWindowSide - 1, x) ||
                 !readInteger(f[1], 0, kMaxWindowSide - 1, y))
                 return "give X,Y as two whole numbers inside the window, e.g. 320,240";
             o.clicks.push_back(std::make_pair(static_cast<int>(x), static_cast<int>(y)));
             return "";
         }},
        {"--progress", "MODEL", "construction progress playback of MODEL (with --schedule and --elementmap)",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "give the model file of the playback";
             o.progressModel = v;
             return "";
         }},
        {"--schedule", "FILE", "schedule of the playback: a JSON array of tasks",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "give a JSON file";
             o.schedule = v;
             return "";
         }},
        {"--elementmap", "FILE", "element map of the playback: a JSON object of task code -> element ids",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "give a JSON file";
             o.elementMap = v;
             return "";
         }},
        {"--play", "DAYS", "play the schedule at DAYS simulated days a second (more than 0)",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             double d = 0.0;
             // d <= 0.0 also rejects negatives, which keeps playSpeed > 0 usable below as the sign
             // that --play was given.
             if (!readNumber(v, d) || d <= 0.0)
                 return "give a number of days a second greater than 0, e.g. 15";
             o.playSpeed = d;
             return "";
         }},
        {"--progress-mode", "1|2|3", "playback by 1 planned dates (default), 2 actual dates, 3 both",
         [](ViewerOptions& o, const std::string& v) -> std::string {
             if (v != "1" && v != "2" && v != "3")
                 return "give 1 (planned dates), 2 (actual dates) or 3 (both)";
             // v is "1", "2" or "3", so v[0] - '0' gives 1 to 3; progressModeGiven lets the check
             // below notice --progress-mode without --progress.
             o.progressMode = v[0] - '0';
             o.progressModeGiven = true;
             return "";
         }},
        {"--verbose", "", "show the engine's own messages (as OSG_NOTIFY_LEVEL=NOTICE does)",
         [](ViewerOptions& o, const std::string&) -> std::string {
             o.verbose = true;
             return "";
         }},
        {"--help", "", "print this text and end", nullptr},
    };
    return table;
}

const Option* findOption(const std::string& name)
{
    // Linear search by exact name; a value joined on as "--size=800x600" matches nothing and is
    // reported as unknown.
    for (const Option& option : optionTable())
        if (name == option.name)
            return &option;
    return 0;
}

} // namespace

ParseOutcome parseViewerOptions(int argc, char** argv, ViewerOptions& o, std::string& error)
{
    std::vector<std::string> positional;
    bool modelOption = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Tested for each argument before any other handling, so help wins over later arguments,
        // while an error in an earlier argument returns first.
        if (a == "--help" || a == "-h")
            return ParseOutcome::Help;
        // A lone "-" and any text not starting with '-' are positional, e.g. "model.osgb".
        if (a.size() < 2 || a[0] != '-')
        {
            positional.push_back(a);
            continue;
        }
        const Option* option = findOption(a);
        if (!option)
        {
            error = "unknown option " + a + " (lumora-viewer --help lists the options)";
            return ParseOutcome::Error;
        }
        std::string value;
        // An empty placeholder marks a switch, which takes no value.
        if (*option->value)
        {
            if (i + 1 >= argc)
            {
                error = a + " needs a value: " + option->value;
                return ParseOutcome::Error;
            }
            // The next argument is taken as the value even when it starts with '-', e.g. "--home
            // -5,0,0,0,0,0".
            value = argv[++i];
        }
        // Options apply in order, so a later repeat overwrites an earlier value, except the lists
        // of --server-address and --click, which append.
        const std::string problem = option->take(o, value);
        if (!problem.empty())
        {
            error = a + " \"" + value + "\": " + problem;
            return ParseOutcome::Error;
        }
        // Recorded so that a positional MODEL given as well is refused below.
        if (a == "--model")
            modelOption = true;
    }

    // With two positionals the last is named in the error; with --model plus one positional, that
    // one is.
    if (positional.size() > 1 || (positional.size() == 1 && modelOption))
    {
        error = "unexpected argument \"" + positional.back() + "\": give one MODEL (or --model)";
        return ParseOutcome::Error;
    }
    if (positional.size() == 1)
        o.model = positional[0];

    // All three playback options or none: --progress with --schedule but no --elementmap is
    // refused.
    const bool anyProgress = !o.progressModel.empty() || !o.schedule.empty() || !o.elementMap.empty();
    if (anyProgress && (o.progressModel.empty() || o.schedule.empty() || o.elementMap.empty()))
    {
        error = "--progress, --schedule and --elementmap go together: give all three";
        return ParseOutcome::Error;
    }
    // The playback's own settings mean nothing without a playback.
    if (o.progressModel.empty() && (o.playSpeed > 0.0 || o.progressModeGiven))
    {
        error = std::string(o.playSpeed > 0.0 ? "--play" : "--progress-mode") +
                " needs --progress MODEL (with --schedule and --elementmap)";
        return ParseOutcome::Error;
    }
    // Either model is enough; a run may be a playback alone.
    if (o.model.empty() && o.progressModel.empty())
    {
        error = "no model: give MODEL (a model file or an http address) or --progress MODEL "
                "(lumora-viewer --help lists the options)";
        return ParseOutcome::Error;
    }
    if (o.snapshotEvery > 0 && o.snapshot.empty())
    {
        error = "--snapshot-every needs --snapshot FILE to name its images";
        return ParseOutcome::Error;
    }
    // Checked once --size is final: with --size 800x600, --click 800,10 is outside, since columns
    // run from 0 to 799.
    for (const std::pair<int, int>& click : o.clicks)
        if (click.first >= static_cast<int>(o.width) || click.second >= static_cast<int>(o.height))
        {
            std::ostringstream text;
            text << "--click \"" << click.first << "," << click.second << "\": outside the " << o.width << "x"
                 << o.height << " window";
            error = text.str();
            return ParseOutcome::Error;
        }
    return ParseOutcome::Run;
}

std::string viewerUsage()
{
    std::ostringstream text;
    text << "usage: lumora-viewer MODEL [options]\n"
            "       lumora-viewer --progress MODEL --schedule FILE --elementmap FILE [options]\n"
            "Shows a building model in a window until the window is closed or 'q' is pressed; with --frames\n"
            "or --snapshot it draws a number of frames and ends.\n";
    // MODEL is padded to the same 30-column left field as the options: 5 characters plus 25
    // spaces.
    text << "  " << std::string("MODEL").append(30 - 5, ' ') << "model file or http address to show\n";
    for (const Option& option : optionTable())
    {
        std::string left = option.name;
        if (*option.value)
            left += std::string(" ") + option.value;
        // A name with its value up to 29 characters is padded to 30; a longer one gets one space
        // so its help text does not touch it.
        if (left.size() < 30)
            left.append(30 - left.size(), ' ');
        else
            left += ' ';
        text << "  " << left << option.help << "\n";
    }
    text << "Exit status: 0 done, 1 the picture is incomplete (model, sky, cells or playback failed), 2 bad arguments.\n";
    return text.str();
}
