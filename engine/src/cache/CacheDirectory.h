#ifndef BIM_CACHE_CACHEDIRECTORY_H
#define BIM_CACHE_CACHEDIRECTORY_H

#include <bim/Export.h>

#include <string>

// Where the engine's file cache lives.
//
//   cache directory = base + "cache"
//   OSG_FILE_CACHE set (even to an empty text): its value instead
//   a result shorter than three characters: the fallback directory
//
// The fallback directory is a setting: by default "lumora" under the user's cache directory
// ($XDG_CACHE_HOME when it is an absolute path, else ~/.cache).
namespace bim {

// The cache directory for base, reading OSG_FILE_CACHE from the environment.
BIM_EXPORT std::string cacheDirectoryFor(const std::string& base);

// The same rules with the environment given: fileCacheVariable is null when OSG_FILE_CACHE is unset.
BIM_EXPORT std::string cacheDirectoryFor(const std::string& base, const char* fileCacheVariable);

// The fallback directory: the one set, else the default below.
BIM_EXPORT std::string fallbackCacheDirectory();
// Sets the fallback directory; an empty text returns to the default.
BIM_EXPORT void setFallbackCacheDirectory(const std::string& directory);
// $XDG_CACHE_HOME/lumora, else $HOME/.cache/lumora, else the password entry's home + /.cache/lumora.
BIM_EXPORT std::string defaultFallbackCacheDirectory();

} // namespace bim

#endif
