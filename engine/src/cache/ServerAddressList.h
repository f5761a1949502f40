#ifndef BIM_CACHE_SERVERADDRESSLIST_H
#define BIM_CACHE_SERVERADDRESSLIST_H

#include <bim/Export.h>

#include <osgDB/Options>

#include <mutex>
#include <string>

// The registry's data-file path list doubles as the list of image servers: addServerAddress
// appends to it on the page's thread while the database-pager threads search it. Every use of
// the list in this library goes through these functions, which hold serverAddressMutex.
namespace bim {

// The one mutex of the engine library that orders appends to the list with the copies taken of it.
BIM_EXPORT std::mutex& serverAddressMutex();

// Appends address to the end of the registry's data-file path list (duplicates stay).
BIM_EXPORT void appendServerAddress(const std::string& address);

// Puts the registry's own file searches (osgDB::findDataFile, which reads the list by reference)
// under serverAddressMutex through a find-file callback. Done when the engine library loads,
// before any pager thread exists; appendServerAddress puts it back if it was taken away.
BIM_EXPORT void installLockedFileSearch();

// Takes that find-file callback off the registry again (when the library unloads).
BIM_EXPORT void removeLockedFileSearch();

// A copy of the registry's data-file path list taken under the lock.
BIM_EXPORT osgDB::FilePathList dataFilePathListSnapshot();

} // namespace bim

#endif
