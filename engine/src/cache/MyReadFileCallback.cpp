/*
 * A read-file callback that runs each registry read inside a ServerReadScope. Image reads get a
 * second chance from the server entries of the data file path list. Images fetched from a server
 * are kept per callback in a map keyed by full address, guarded by a mutex that copying and
 * assignment also take. A process-wide atomic counts live instances.
 */
#include <bim/MyReadFileCallback.h>

#include "ServerAddressList.h"
#include "ServerReadOnce.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <atomic>

namespace {

// Incremented by every constructor, copies included, and decremented by the destructor.
std::atomic<long> liveCallbacks{0};

} // namespace

long MyReadFileCallback::liveCount()
{
    return liveCallbacks.load();
}

MyReadFileCallback::MyReadFileCallback()
{
    ++liveCallbacks;
}

MyReadFileCallback::MyReadFileCallback(const MyReadFileCallback& other)
    : osg::Referenced(), osgDB::ReadFileCallback(other)
{
    ++liveCallbacks;
    // The source's mutex is locked while its map is copied; the new object keeps its own mutex.
    std::lock_guard<std::mutex> lock(const_cast<MyReadFileCallback&>(other).serverImagesMutex);
    serverImages = other.serverImages;
}

MyReadFileCallback& MyReadFileCallback::operator=(const MyReadFileCallback& other)
{
    if (this == &other)
        return *this;
    // Copies under the source's lock, then swaps under this object's lock, never holding both, so
    // two threads assigning in opposite directions cannot deadlock; the old map ends up in images
    // and is destroyed after the lock is released.
    std::map<std::string, osg::ref_ptr<osg::Image> > images;
    {
        std::lock_guard<std::mutex> lock(const_cast<MyReadFileCallback&>(other).serverImagesMutex);
        images = other.serverImages;
    }
    std::lock_guard<std::mutex> lock(serverImagesMutex);
    serverImages.swap(images);
    return *this;
}

MyReadFileCallback::~MyReadFileCallback()
{
    --liveCallbacks;
}

MyReadFileCallback::ReadResult MyReadFileCallback::openArchive(const std::string& filename,
                                                               osgDB::ReaderWriter::ArchiveStatus status,
                                                               unsigned int indexBlockSizeHint,
                                                               const osgDB::Options* options)
{
    // The scope spans only the registry call and ends when it returns.
    bim::ServerReadScope scope;
    return osgDB::Registry::instance()->openArchiveImplementation(filename, status, indexBlockSizeHint, options);
}

MyReadFileCallback::ReadResult MyReadFileCallback::readObject(const std::string& filename, const osgDB::Options* options)
{
    bim::ServerReadScope scope;
    return osgDB::Registry::instance()->readObjectImplementation(filename, options);
}

MyReadFileCallback::ReadResult MyReadFileCallback::readHeightField(const std::string& filename,
                                                                   const osgDB::Options* options)
{
    bim::ServerReadScope scope;
    return osgDB::Registry::instance()->readHeightFieldImplementation(filename, options);
}

MyReadFileCallback::ReadResult MyReadFileCallback::readNode(const std::string& filename, const osgDB::Options* options)
{
    bim::ServerReadScope scope;
    return osgDB::Registry::instance()->readNodeImplementation(filename, options);
}

MyReadFileCallback::ReadResult MyReadFileCallback::readShader(const std::string& filename, const osgDB::Options* options)
{
    bim::ServerReadScope scope;
    return osgDB::Registry::instance()->readShaderImplementation(filename, options);
}

MyReadFileCallback::ReadResult MyReadFileCallback::readImage(const std::string& filename, const osgDB::Options* options)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    ReadResult local;
    {
        // The scope closes before the server loop, so the fetches below run outside it.
        bim::ServerReadScope scope;
        local = registry->readImageImplementation(filename, options);
    }
    // Only not-handled and not-found fall through to the servers; any other failure, or a success,
    // is returned as is.
    if (local.status() != ReadResult::FILE_NOT_HANDLED && local.status() != ReadResult::FILE_NOT_FOUND)
        return local;

    // Each server entry in list order: the address is the entry, then "/" unless it ends with
    // one, then the simple file name; an image fetched from it before comes from the map, else
    // it is read from the server. The first entry that gives an image wins.
    for (const std::string& entry : bim::dataFilePathListSnapshot())
    {
        // Entries that are not server addresses are skipped, so address is never empty below.
        if (!osgDB::containsServerAddress(entry))
            continue;
        std::string address = entry;
        if (address.back() != '/')
            address += "/";
        address += osgDB::getSimpleFileName(filename);

        {
            std::lock_guard<std::mutex> lock(serverImagesMutex);
            auto found = serverImages.find(address);
            if (found != serverImages.end())
                return ReadResult(found->second.get(), ReadResult::FILE_LOADED_FROM_CACHE);
        }

        osgDB::ReaderWriter* rw = registry->getReaderWriterForProtocolAndExtension(
            osgDB::getServerProtocol(address), osgDB::getFileExtension(address));
        // A missing reader-writer ends the search here without trying the remaining entries.
        if (!rw)
            return ReadResult("Warning: Could not find the .curl plugin to read from server.");

        // The network read runs without the lock: two threads may fetch one address at once,
        // and the later one's image replaces the earlier in the map.
        ReadResult remote = rw->readImage(address, options);
        if (remote.validImage())
        {
            osg::ref_ptr<osg::Image> image = remote.getImage();
            // Marks the image as an external file, so writers refer to it instead of embedding its
            // pixels.
            image->setWriteHint(osg::Image::EXTERNAL_FILE);
            std::lock_guard<std::mutex> lock(serverImagesMutex);
            serverImages[address] = image;
            return remote;
        }
    }
    // No server gave an image: the caller gets the local not-found or not-handled result.
    return local;
}
