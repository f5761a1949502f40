// lumora-browser: a small browser for tests. It loads a plug-in library the way a browser on
// Linux does, embeds instances of it in a page written in JavaScript, gives each an X11 window
// and runs the page; the page's exit code becomes the program's.

#include "Browser.h"
#include "PluginLibrary.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// The exit codes listed here are the ones the page and main return.
void usage(FILE* stream)
{
    std::fputs(
        "usage: lumora-browser [options] PAGE.js [page arguments...]\n"
        "\n"
        "Runs PAGE.js with a plug-in library loaded. The page embeds instances with\n"
        "browser.embed({...}) and scripts them; its exit code is the program's:\n"
        "  0 passed, 1 page failed (uncaught error, failed assertion), 2 usage,\n"
        "  3 plug-in did not load, 4 plug-in broke a rule of the interface, 124 timed out.\n"
        "\n"
        "options:\n"
        "  --plugin PATH      plug-in library (default: ../lib/libnplumora.so next to this program)\n"
        "  --timeout SECONDS  end with exit code 124 after this long (default 300, 0: never)\n"
        "  --stay             keep running after the page's script has ended, until browser.exit\n"
        "  --verbose          trace the calls between browser and plug-in on stderr\n"
        "  --keep-loaded      do not unload the library at the end (leak reports can name it)\n"
        "  --list             print the plug-in's MIME description, name and description, and exit\n"
        "  -h, --help         this text\n",
        stream);
}

// Builds the path from the program's own location. Example: /opt/t/bin/lumora-browser gives
// /opt/t/bin/../lib/libnplumora.so. If /proc/self/exe cannot be read, it falls back to a path
// relative to the working directory.
std::string defaultPluginPath()
{
    char self[4096];
    // readlink does not add a terminator, so one byte is kept free for it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return "build/lib/libnplumora.so";
    self[length] = '\0';
    std::string directory(self);
    directory = directory.substr(0, directory.find_last_of('/'));
    return directory + "/../lib/libnplumora.so";
}

// Ends the process when the page runs too long: a hung plug-in cannot be torn down politely.
void startWatchdog(int seconds)
{
    // A time-out of 0 means no watchdog thread at all.
    if (seconds <= 0)
        return;
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "lumora-browser: the page did not end within %d s\n", seconds);
        std::fflush(stderr);
        std::fflush(stdout);
        // _exit ends the process at once, skipping destructors and atexit handlers while other
        // threads may still be stuck in the plug-in; this is why the streams are flushed by hand
        // first.
        _exit(ExitTimeout);
    }).detach();
}

// The --timeout value: whole seconds from 0 (never) to a week, written in decimal digits.
const long kLongestTimeout = 7 * 24 * 3600;

bool parseTimeout(const std::string& text, int& seconds)
{
    // Digits only rejects signs, spaces and partial numbers. The seven-digit cap keeps strtol far
    // from overflow before the week limit (604800) is checked.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > kLongestTimeout)
        return false;
    seconds = static_cast<int>(value);
    return true;
}

// Loads only the library, with no Browser and no page, and returns the exit code for --list.
int listPlugin(const std::string& path)
{
    PluginLibrary library;
    if (!library.load(path))
    {
        std::fprintf(stderr, "lumora-browser: %s\n", library.error().c_str());
        return ExitPluginFailed;
    }
    std::printf("mime: %s\n", library.mimeDescription().c_str());
    std::printf("name: %s\n", library.globalValue(NPPVpluginNameString).c_str());
    std::printf("description: %s\n", library.globalValue(NPPVpluginDescriptionString).c_str());
    return ExitPassed;
}
} // namespace

// Options are read until the first argument that does not start with '-'. That argument is the
// page, and every later argument goes to the page unchanged.
int main(int argc, char** argv)
{
    BrowserOptions options;
    options.pluginPath = defaultPluginPath();
    int timeout = 300;
    bool list = false;

    int i = 1;
    for (; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help")
        {
            usage(stdout);
            return ExitPassed;
        }
        else if (arg == "--plugin" && i + 1 < argc)
            options.pluginPath = argv[++i];
        else if (arg == "--timeout")
        {
            // A missing value becomes an empty string, which parseTimeout rejects.
            const std::string value = i + 1 < argc ? argv[++i] : "";
            if (!parseTimeout(value, timeout))
            {
                std::fprintf(stderr,
                             "lumora-browser: --timeout \"%s\": give whole seconds from 0 (no time-out) to %ld, e.g. 300\n",
                             value.c_str(), kLongestTimeout);
                return ExitUsage;
            }
        }
        else if (arg == "--stay")
            options.stay = true;
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--keep-loaded")
            options.keepLoaded = true;
        else if (arg == "--list")
            list = true;
        else if (arg == "--")
        {
            ++i;
            break;
        }
        else if (!arg.empty() && arg[0] == '-')
        {
            std::fprintf(stderr, "lumora-browser: unknown option %s\n", arg.c_str());
            usage(stderr);
            return ExitUsage;
        }
        else
            break;
    }
    // --list ignores any page and runs before the check that a page was given.
    if (list)
        return listPlugin(options.pluginPath);
    if (i >= argc)
    {
        usage(stderr);
        return ExitUsage;
    }
    options.pagePath = argv[i++];
    for (; i < argc; ++i)
        options.pageArgs.push_back(argv[i]);
    // An unreadable page ends with the usage code before any watchdog, library or window is
    // started.
    if (!std::ifstream(options.pagePath))
    {
        std::fprintf(stderr, "lumora-browser: cannot read the page %s\n", options.pagePath.c_str());
        return ExitUsage;
    }

    // The watchdog starts before the Browser, so a plug-in that hangs while loading is also
    // caught.
    startWatchdog(timeout);
    int code = ExitPassed;
    {
        Browser browser(options);
        code = browser.run();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}
