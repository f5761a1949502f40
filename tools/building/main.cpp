// lumora-building: writes a sample paged building with its construction schedule and element map.
#include "BuildingGenerator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

// Printed whole on --help to stdout and after each usage error to stderr; the ranges it names are
// the ones main enforces through parseCount.
const char* const kUsage =
    "usage: lumora-building --elements N --out DIR [--levels L] [--seed S] [--threads T] [--whole] [--progress]\n"
    "Writes a paged sample building: DIR/building.tbm with its cell files beside it, DIR/schedule.json\n"
    "and DIR/elementmap.json. Generated files of an earlier building in DIR are removed first.\n"
    "  --elements N   number of elements, 1 to 5000000 (required)\n"
    "  --out DIR      output folder, created when missing (required)\n"
    "  --levels L     number of storeys, 1 to 1000 (default: chosen from N)\n"
    "  --seed S       seed of the floor plan and the schedule, 0 to 4294967295 (default 1)\n"
    "  --threads T    threads writing cells, 0 to 64 (default 0: up to 4, by the machine's cores)\n"
    "  --whole        also write DIR/whole.osgb: the whole building as one model of plain groups,\n"
    "                 without the cells' LOD ranges (for the progress playback)\n"
    "  --progress     print progress to stderr (by default only on a terminal, for 100000 elements or more)\n"
    "  --help         print this text and exit\n";

// Large runs on a terminal show their progress without being asked.
const unsigned long kProgressOnTerminalFrom = 100000ul;

// Reports a bad command line on stderr, followed by the usage text, and yields exit status 2,
// which main returns directly; a failed build returns 1 and success 0.
int usageError(const std::string& message)
{
    std::cerr << "lumora-building: " << message << "\n" << kUsage;
    return 2;
}

// Accepts only plain decimal digits, so signs, spaces and empty text fail, and at most 10 of them,
// enough for the 4294967295 seed limit. Example: "5000001" parses but exceeds the limit 5000000,
// so --elements rejects it; when only the limit fails, value already holds the parsed number.
bool parseCount(const std::string& text, unsigned long limit, unsigned long& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
        return false;
    value = std::strtoul(text.c_str(), 0, 10);
    return value <= limit;
}

// Progress lines on stderr: rewritten in place on a terminal, else one line per tenth.
class ProgressPrinter
{
public:
    // start is taken at construction, so the seconds shown count from before writeBuilding is
    // called.
    explicit ProgressPrinter(bool terminal) : terminal(terminal), start(std::chrono::steady_clock::now()) {}

    // Prints only when the stage or the step changes: on a terminal the step is the whole percent,
    // elsewhere it is rounded down to a tenth. Example off a terminal: 37 of 100 gives percent 37
    // and step 30, so nothing more prints until 40. A total of 0 counts as 100 %.
    void operator()(const std::string& stage, std::size_t done, std::size_t total)
    {
        const int percent = total ? static_cast<int>(100.0 * double(done) / double(total)) : 100;
        const int step = terminal ? percent : percent / 10 * 10;
        if (stage == lastStage && step == lastStep)
            return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char line[256];
        std::snprintf(line, sizeof(line), "lumora-building: %s %zu of %zu (%d %%), %.1f s", stage.c_str(), done, total,
                      percent, seconds);
        // "\r" returns to the start of the line and "\033[K" erases what a longer earlier line
        // left; a newline ends it only once done reaches total, so the next stage starts on a
        // fresh line.
        if (terminal)
            std::cerr << "\r" << line << "\033[K" << (done >= total ? "\n" : "") << std::flush;
        else
            std::cerr << line << std::endl;
        lastStage = stage;
        lastStep = step;
    }

private:
    bool terminal;
    std::chrono::steady_clock::time_point start;
    std::string lastStage;
    // Starting at -1 makes the first call of any stage print.
    int lastStep = -1;
};

} // namespace

int main(int argc, char** argv)
{
    lumora::BuildingSpec spec;
    lumora::WriteOptions options;
    std::string out;
    bool haveElements = false;
    bool progress = false;
    // Options are read left to right; a repeated option keeps its last value, and --help ends the
    // run with status 0 unless an error came before it.
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--whole")
        {
            options.whole = true;
            continue;
        }
        if (a == "--progress")
        {
            progress = true;
            continue;
        }
        // Each remaining option takes the next argument as its value, consumed here even if it
        // starts with "--".
        const bool known = a == "--elements" || a == "--levels" || a == "--seed" || a == "--threads" || a == "--out";
        if (!known)
            return usageError("unknown option " + a);
        if (i + 1 >= argc)
            return usageError(a + " needs a value");
        const std::string v = argv[++i];
        unsigned long n = 0;
        if (a == "--elements")
        {
            // Zero is rejected here because parseCount allows it.
            if (!parseCount(v, 5000000ul, n) || n == 0)
                return usageError("--elements " + v + ": expected a whole number from 1 to 5000000");
            spec.elements = n;
            haveElements = true;
        }
        else if (a == "--levels")
        {
            if (!parseCount(v, 1000ul, n) || n == 0)
                return usageError("--levels " + v + ": expected a whole number from 1 to 1000");
            spec.storeys = static_cast<int>(n);
        }
        else if (a == "--seed")
        {
            if (!parseCount(v, 4294967295ul, n))
                return usageError("--seed " + v + ": expected a whole number from 0 to 4294967295");
            spec.seed = static_cast<unsigned int>(n);
        }
        else if (a == "--threads")
        {
            if (!parseCount(v, 64ul, n))
                return usageError("--threads " + v + ": expected a whole number from 0 to 64");
            options.threads = static_cast<unsigned int>(n);
        }
        else if (a == "--out")
        {
            if (v.empty())
                return usageError("--out: expected a folder");
            out = v;
        }
    }
    if (!haveElements)
        return usageError("--elements is required");
    if (out.empty())
        return usageError("--out is required");

    // Descriptor 2 is stderr, where progress goes, so only a terminal there turns on the default
    // progress.
    const bool terminal = ::isatty(2) != 0;
    ProgressPrinter printer(terminal);
    // The callback captures printer by reference; printer lives until main returns, after
    // writeBuilding has finished with it.
    if (progress || (terminal && spec.elements >= kProgressOnTerminalFrom))
        options.progress = [&](const std::string& stage, std::size_t done, std::size_t total) { printer(stage, done, total); };

    lumora::BuildingReport report;
    std::string error;
    // On failure the error text from writeBuilding goes to stderr with status 1; the summary line
    // reaches stdout only on success.
    if (!lumora::writeBuilding(spec, out, options, report, error))
    {
        std::cerr << "lumora-building: " << error << std::endl;
        return 1;
    }
    std::cout << lumora::summaryLine(report) << std::endl;
    return 0;
}
