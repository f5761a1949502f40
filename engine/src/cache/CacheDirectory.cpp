/*
 * Chooses the file-cache folder: base + "cache", replaced by the OSG_FILE_CACHE value when one is
 * given, with a fallback folder when the result has fewer than three characters. The fallback is a
 * process-wide setting guarded by one mutex; while it is empty, the default is worked out afresh
 * on each call.
 */
#include "CacheDirectory.h"

#include <cstdlib>
#include <mutex>

#include <pwd.h>
#include <unistd.h>

namespace bim {

namespace {

// Function-local statics are built on first call, so the setting works even when called from other
// statics' constructors.
std::mutex& settingMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& fallbackSetting()
{
    static std::string directory;
    return directory;
}

// An absolute HOME wins; else the user's password entry, read into a 4096-byte buffer; empty when
// neither gives an absolute path.
std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    struct passwd entry;
    struct passwd* found = 0;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

} // namespace

std::string defaultFallbackCacheDirectory()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // The base directory specification ignores relative values.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/lumora";
    const std::string home = homeDirectory();
    if (!home.empty())
        return home + "/.cache/lumora";
    // Relative, so it resolves against the working directory.
    return ".cache/lumora";
}

std::string fallbackCacheDirectory()
{
    {
        std::lock_guard<std::mutex> lock(settingMutex());
        // Only the copy is made under the lock; the default is computed after it is released.
        if (!fallbackSetting().empty())
            return fallbackSetting();
    }
    return defaultFallbackCacheDirectory();
}

void setFallbackCacheDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(settingMutex());
    fallbackSetting() = directory;
}

std::string cacheDirectoryFor(const std::string& base, const char* fileCacheVariable)
{
    std::string directory = base + "cache";
    if (fileCacheVariable)
        directory = fileCacheVariable;
    // E.g. OSG_FILE_CACHE set to "" or "/c" gives fewer than three characters, so the fallback;
    // base "/opt/app/" with the variable unset gives "/opt/app/cache".
    if (directory.size() < 3)
        directory = fallbackCacheDirectory();
    return directory;
}

std::string cacheDirectoryFor(const std::string& base)
{
    return cacheDirectoryFor(base, std::getenv("OSG_FILE_CACHE"));
}

} // namespace bim
