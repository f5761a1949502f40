/*
 * Guards the registry's data-file path list with one process-wide mutex. Appends and snapshot
 * copies take the mutex directly, and the registry's own file searches take it through a find-file
 * callback that installLockedFileSearch puts on the registry. appendServerAddress reinstalls that
 * callback before each append, so a callback that was removed comes back before the list grows.
 */
#include "ServerAddressList.h"

#include <osgDB/Callbacks>
#include <osgDB/Registry>

namespace bim {

namespace {

// osgDB's own file searches (findDataFile from every reader-writer and the pager) read the
// data-file path list by reference. Running them under serverAddressMutex keeps them from
// walking the list while appendServerAddress changes it.
class LockedFindFileCallback : public osgDB::FindFileCallback
{
public:
    std::string findDataFile(const std::string& filename, const osgDB::Options* options,
                             osgDB::CaseSensitivity caseSensitivity) override
    {
        std::lock_guard<std::mutex> lock(serverAddressMutex());
        // Calls the registry's default search directly instead of findDataFile, which would hand
        // the call back to this callback again.
        return osgDB::Registry::instance()->findDataFileImplementation(filename, options, caseSensitivity);
    }

protected:
    ~LockedFindFileCallback() override {}
};

} // namespace

std::mutex& serverAddressMutex()
{
    static std::mutex mutex;
    return mutex;
}

void installLockedFileSearch()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (!registry)
        return;
    // A callback of another type is left in place and only logged, so its searches run without the
    // lock.
    if (!registry->getFindFileCallback())
        registry->setFindFileCallback(new LockedFindFileCallback);
    else if (!dynamic_cast<LockedFindFileCallback*>(registry->getFindFileCallback()))
        OSG_INFO << "addServerAddress: the registry has a find-file callback of its own; "
                    "its searches are not ordered with the address list" << std::endl;
}

void removeLockedFileSearch()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (registry && dynamic_cast<LockedFindFileCallback*>(registry->getFindFileCallback()))
        registry->setFindFileCallback(0);
}

void appendServerAddress(const std::string& address)
{
    installLockedFileSearch();
    std::lock_guard<std::mutex> lock(serverAddressMutex());
    osgDB::Registry::instance()->getDataFilePathList().push_back(address);
}

osgDB::FilePathList dataFilePathListSnapshot()
{
    std::lock_guard<std::mutex> lock(serverAddressMutex());
    // The copy is made while the lock is held, so callers can iterate it freely afterwards.
    return osgDB::Registry::instance()->getDataFilePathList();
}

} // namespace bim
