/*
 * Builds satellite tile host names and request URLs from one shared host pattern. The pattern is a
 * function-local static guarded by a mutex, so setting and reading it may happen on different
 * threads. satelliteTileRequest calls satelliteTileHost, which copies the pattern under the lock
 * and then substitutes the mirror digit outside it.
 */
#include "SatelliteTileHosts.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

namespace bim {

namespace {

std::mutex& patternMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& patternValue()
{
    // The environment is read only once, when the first accessor call initialises this static;
    // later changes to the variable are not seen.
    static std::string pattern = [] {
        const char* fromEnvironment = std::getenv("LUMORA_SATELLITE_TILE_HOSTS");
        return std::string(fromEnvironment && *fromEnvironment ? fromEnvironment : "mt{n}.google.com");
    }();
    return pattern;
}

} // namespace

void setSatelliteTileHostPattern(const std::string& pattern)
{
    std::lock_guard<std::mutex> lock(patternMutex());
    patternValue() = pattern;
}

std::string satelliteTileHostPattern()
{
    std::lock_guard<std::mutex> lock(patternMutex());
    return patternValue();
}

std::string satelliteTileHost(unsigned mirror)
{
    std::string host = satelliteTileHostPattern();
    // Only the last decimal digit of mirror is used: mirror 12 gives "2", mirror 3 gives "3".
    const std::string digit(1, static_cast<char>('0' + mirror % 10));
    for (std::string::size_type at = host.find("{n}"); at != std::string::npos; at = host.find("{n}", at + 1))
        host.replace(at, 3, digit);
    return host;
}

std::string satelliteTileRequest(unsigned mirror, unsigned x, unsigned y, unsigned level)
{
    std::ostringstream request;
    request << "http://" << satelliteTileHost(mirror)
            << "/vt/lyrs=s@999,h@900000000&hl=zh-CN&gl=CN&src=app&x=" << x << "&y=" << y << "&z=" << level;
    return request.str();
}

} // namespace bim
