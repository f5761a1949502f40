#include "model/ReaderWriterTBM.h"

#include "cache/MemoryStream.h"
#include "model/NativeRootCheck.h"
#include "model/RoomKeeper.h"

#include <OpenThreads/ScopedLock>
#include <osg/Notify>
#include <osg/observer_ptr>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgDB/fstream>

#include <atomic>
#include <cstdio>
#include <istream>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* const kNativeExtension = "osgb";

// Options of one file read or write: a shallow clone of the caller's, with the file's directory
// first on the path list so that cell files are found relative to the model file.
osg::ref_ptr<osgDB::Options> localOptions(const osgDB::Options* options, const std::string& fileName)
{
    osg::ref_ptr<osgDB::Options> local = options ? options->cloneOptions() : new osgDB::Options;
    local->getDatabasePathList().push_front(osgDB::getFilePath(fileName));
    local->setPluginStringData("fileType", "Binary");
    return local;
}

// True when the native binary plug-in library is (or already was) loaded.
bool loadNativeLibrary()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    return registry->loadLibrary(registry->createLibraryNameForExtension(kNativeExtension)) != osgDB::Registry::NOT_LOADED;
}

// Reaches the lock the registry holds while it changes or searches its reader-writer list.
struct RegistryLists : public osgDB::Registry
{
    static OpenThreads::ReentrantMutex& pluginMutex(osgDB::Registry& registry)
    {
        return registry.*(&RegistryLists::_pluginMutex);
    }
};

// The registry's answer for the native extension, and the reader-writer list it was given for:
// while the list holds the same reader-writers in the same order, the registry's search would
// give the same answer again.
struct NativeChoice
{
    osg::observer_ptr<osgDB::ReaderWriter> readerWriter;
    std::vector<const osgDB::ReaderWriter*> list;
};

std::mutex g_nativeChoiceMutex;
std::shared_ptr<const NativeChoice> g_nativeChoice;

// The registry's reader-writer for the native extension, searched for while the list cannot
// change, and the list it was found in.
osg::ref_ptr<osgDB::ReaderWriter> searchNative(osgDB::Registry& registry, std::vector<const osgDB::ReaderWriter*>& list)
{
    OpenThreads::ScopedLock<OpenThreads::ReentrantMutex> lock(RegistryLists::pluginMutex(registry));
    osg::ref_ptr<osgDB::ReaderWriter> rw = registry.getReaderWriterForExtension(kNativeExtension);
    list.clear();
    for (const osg::ref_ptr<osgDB::ReaderWriter>& listed : registry.getReaderWriterList())
        list.push_back(listed.get());
    return rw;
}

bool isListUnchanged(osgDB::Registry& registry, const std::vector<const osgDB::ReaderWriter*>& list)
{
    OpenThreads::ScopedLock<OpenThreads::ReentrantMutex> lock(RegistryLists::pluginMutex(registry));
    const osgDB::Registry::ReaderWriterList& current = registry.getReaderWriterList();
    if (current.size() != list.size())
        return false;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (current[i].get() != list[i])
            return false;
    return true;
}

// The native binary reader-writer. Once registered its library is loaded, and asking the registry
// to load it again would search the library path on every read; only while it is missing is the
// library loaded as asked. notHandled tells a library that cannot be loaded (null result). The
// registry's search asks every reader-writer before it whether it takes the extension; its answer
// is used again while the reader-writer lives and the registry's list is as it was.
osg::ref_ptr<osgDB::ReaderWriter> nativeReaderWriter(bool& notHandled)
{
    notHandled = false;
    osgDB::Registry* registry = osgDB::Registry::instance();
    std::shared_ptr<const NativeChoice> last;
    {
        std::lock_guard<std::mutex> lock(g_nativeChoiceMutex);
        last = g_nativeChoice;
    }
    osg::ref_ptr<osgDB::ReaderWriter> rw;
    if (last && last->readerWriter.lock(rw) && isListUnchanged(*registry, last->list))
        return rw;

    std::vector<const osgDB::ReaderWriter*> list;
    rw = searchNative(*registry, list);
    if (!rw.valid())
    {
        if (!loadNativeLibrary())
        {
            notHandled = true;
            return 0;
        }
        rw = searchNative(*registry, list);
    }
    if (rw.valid())
    {
        std::shared_ptr<NativeChoice> choice = std::make_shared<NativeChoice>();
        choice->readerWriter = rw.get();
        choice->list.swap(list);
        std::lock_guard<std::mutex> lock(g_nativeChoiceMutex);
        g_nativeChoice = choice;
    }
    return rw;
}

// The rest of a stream. False when nothing could be read from it (a stream that failed to open,
// a folder): the native reader then gives its own answer for it.
bool readRest(std::istream& in, std::string& bytes)
{
    bytes.clear();
    if (!in.good())
        return false;
    // A file stream tells its size: the bytes go into one piece of memory.
    const std::istream::pos_type start = in.tellg();
    if (start != std::istream::pos_type(-1) && in.seekg(0, std::ios::end))
    {
        const std::istream::pos_type end = in.tellg();
        if (end != std::istream::pos_type(-1) && end >= start && end - start < (std::streamoff(1) << 31))
            bytes.reserve(static_cast<std::size_t>(end - start));
    }
    in.clear();
    if (start != std::istream::pos_type(-1))
        in.seekg(start);
    char chunk[65536];
    while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0)
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    return !(bytes.empty() && in.bad());
}

// A name beside fileName that no other write of this process uses at the same time.
std::string temporaryNameFor(const std::string& fileName)
{
    static std::atomic<unsigned long> counter(0);
    return fileName + ".tmp-" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(++counter);
}

} // namespace

ReaderWriterTBM::ReaderWriterTBM()
{
    supportsExtension("tbm", "Tavrin BIM format");
}

ReaderWriterTBM::~ReaderWriterTBM() {}

const char* ReaderWriterTBM::className() const
{
    return "TBM Reader/Wirter";
}

bool ReaderWriterTBM::acceptsExtension(const std::string& extension) const
{
    return osgDB::equalCaseInsensitive(extension, "tbm");
}

osgDB::ReaderWriter::ReadResult ReaderWriterTBM::readObject(std::istream& fin, const osgDB::Options* options) const
{
    return readNode(fin, options);
}

osgDB::ReaderWriter::ReadResult ReaderWriterTBM::readObject(const std::string& fileName, const osgDB::Options* options) const
{
    return readNode(fileName, options);
}

osgDB::ReaderWriter::ReadResult ReaderWriterTBM::readNode(const std::string& fileName, const osgDB::Options* options) const
{
    const std::string ext = osgDB::getLowerCaseFileExtension(fileName);
    if (!acceptsExtension(ext))
        return ReadResult::FILE_NOT_HANDLED;

    OSG_NOTICE << "tbm plugin load file2" << std::endl;
    const std::string found = osgDB::findDataFile(fileName, options);
    OSG_NOTICE << "tbm plugin load file2  file " << fileName << " fileName " << found << std::endl;
    if (found.empty())
        return ReadResult::FILE_NOT_FOUND;

    OSG_NOTICE << "tbm plugin load file3" << std::endl;
    // A stream that failed to open goes on: the native reader's refusal is the answer.
    osgDB::ifstream fin(found.c_str(), std::ios::in | std::ios::binary);
    osg::ref_ptr<osgDB::Options> local = localOptions(options, found);
    return readNode(fin, local.get());
}

osgDB::ReaderWriter::ReadResult ReaderWriterTBM::readNode(std::istream& fin, const osgDB::Options* options) const
{
    bool notHandled = false;
    const osg::ref_ptr<osgDB::ReaderWriter> rw = nativeReaderWriter(notHandled);
    if (notHandled)
        return ReadResult::FILE_NOT_HANDLED;
    if (!rw)
        return ReadResult::FILE_NOT_FOUND;

    OSG_NOTICE << "tbm plugin form stream load file1" << std::endl;
    // The native reader trusts counts and lengths in the stream: a damaged root could make it take
    // gigabytes or read on for a very long time. The root is small; it is checked first, and only
    // a root whose counts and lengths fit its bytes is handed on.
    std::string bytes;
    if (!readRest(fin, bytes))
    {
        try
        {
            return rw->readNode(fin, options);  // a stream that failed: the native reader's answer
        }
        catch (const std::exception&)
        {
            return ReadResult::ERROR_IN_READING_FILE;
        }
    }
    const std::string damage = checkNativeRoot(bytes.data(), bytes.size());
    if (!damage.empty())
    {
        OSG_WARN << "tbm plugin: the model root is damaged: " << damage << "; it is not read" << std::endl;
        return ReadResult::ERROR_IN_READING_FILE;
    }
    bim::MemoryInputStream checked(bytes);
    ReadResult result(ReadResult::ERROR_IN_READING_FILE);
    // Whatever the check does not reach may still make the native reader throw.
    try
    {
        result = rw->readNode(checked, options);
    }
    catch (const std::bad_alloc&)
    {
        OSG_WARN << "tbm plugin: the model stream is damaged (allocation failed while reading)" << std::endl;
        return ReadResult::ERROR_IN_READING_FILE;
    }
    catch (const std::exception& e)
    {
        OSG_WARN << "tbm plugin: the model stream is damaged (" << e.what() << ")" << std::endl;
        return ReadResult::ERROR_IN_READING_FILE;
    }
    if (result.status() != ReadResult::FILE_LOADED && result.status() != ReadResult::FILE_LOADED_FROM_CACHE)
        return result;

    OSG_NOTICE << "tbm plugin form stream load file2" << std::endl;
    // The root just read is ours alone: the keeper takes its lists over instead of copying them.
    const ReadResult::ReadStatus status = result.status();
    osg::ref_ptr<osg::Node> root = result.takeNode();
    osg::ref_ptr<RoomKeeper> keeper = adoptAsRoomKeeper(root);
    if (!keeper.valid())
        return ReadResult::FILE_NOT_HANDLED;

    OSG_NOTICE << "tbm plugin form stream load file3" << std::endl;
    return ReadResult(keeper.get(), status);
}

osgDB::ReaderWriter::WriteResult ReaderWriterTBM::writeObject(const osg::Object& object, std::ostream& fout,
                                                              const osgDB::Options* options) const
{
    const osg::Node* node = dynamic_cast<const osg::Node*>(&object);
    if (!node)
        return WriteResult::FILE_NOT_HANDLED;
    return writeNode(*node, fout, options);
}

osgDB::ReaderWriter::WriteResult ReaderWriterTBM::writeObject(const osg::Object& object, const std::string& fileName,
                                                              const osgDB::Options* options) const
{
    const osg::Node* node = dynamic_cast<const osg::Node*>(&object);
    if (!node)
        return WriteResult::FILE_NOT_HANDLED;
    return writeNode(*node, fileName, options);
}

osgDB::ReaderWriter::WriteResult ReaderWriterTBM::writeNode(const osg::Node& node, const std::string& fileName,
                                                            const osgDB::Options* options) const
{
    const std::string ext = osgDB::getLowerCaseFileExtension(fileName);
    if (!acceptsExtension(ext))
        return WriteResult::FILE_NOT_HANDLED;

    // Written beside the target and renamed over it only when complete: a write that cannot
    // proceed leaves an existing file as it was.
    const std::string temporary = temporaryNameFor(fileName);
    WriteResult result(WriteResult::ERROR_IN_WRITING_FILE);
    {
        osgDB::ofstream fout(temporary.c_str(), std::ios::out | std::ios::binary);
        if (fout.fail())
        {
            std::remove(temporary.c_str());
            return WriteResult::ERROR_IN_WRITING_FILE;
        }
        osg::ref_ptr<osgDB::Options> local = localOptions(options, fileName);
        result = writeNode(node, fout, local.get());
        fout.close();
        if (result.success() && fout.fail())
            result = WriteResult(WriteResult::ERROR_IN_WRITING_FILE);
    }
    if (!result.success())
    {
        std::remove(temporary.c_str());
        return result;
    }
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        return WriteResult::ERROR_IN_WRITING_FILE;
    }
    return result;
}

osgDB::ReaderWriter::WriteResult ReaderWriterTBM::writeNode(const osg::Node& node, std::ostream& fout,
                                                            const osgDB::Options* options) const
{
    bool notHandled = false;
    const osg::ref_ptr<osgDB::ReaderWriter> rw = nativeReaderWriter(notHandled);
    if (!rw)
        return WriteResult::FILE_NOT_HANDLED;
    return rw->writeNode(node, fout, options);
}

// Registered with osgDB when the engine library is loaded, removed when it is unloaded.
static osgDB::RegisterReaderWriterProxy<ReaderWriterTBM> g_readerWriterTBMProxy;

namespace {

// The registry offers every file read to its reader-writers in list order, and the registration
// appends this one at the end, behind every reader-writer loaded before the engine library: each
// ".tbm" read went through all of them first. It moves up to just behind the native-format
// reader-writer and the reader-writers for server addresses, which keep their place before it:
// ".osgb" reads (every cell's) still never reach it, and a ".tbm" address is still fetched by the
// network reader-writer without this one trying it as a local file first.
void moveBehindNativeAndNetworkReaders(osgDB::ReaderWriter* self)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (!registry || !self)
        return;
    OpenThreads::ScopedLock<OpenThreads::ReentrantMutex> lock(RegistryLists::pluginMutex(*registry));
    osgDB::Registry::ReaderWriterList& list = registry->getReaderWriterList();
    osgDB::Registry::ReaderWriterList::iterator own = list.begin();
    while (own != list.end() && own->get() != self)
        ++own;
    if (own == list.end())
        return;
    osgDB::Registry::ReaderWriterList::iterator place = list.end();
    for (osgDB::Registry::ReaderWriterList::iterator it = list.begin(); it != own; ++it)
        if ((*it)->acceptsExtension(kNativeExtension) || (*it)->acceptsProtocol("http"))
            place = it + 1;
    if (place == list.end() || place == own)
        return;
    const osg::ref_ptr<osgDB::ReaderWriter> kept = *own;
    list.erase(own);
    list.insert(place, kept);
}

struct MoveUpInRegistry
{
    MoveUpInRegistry() { moveBehindNativeAndNetworkReaders(g_readerWriterTBMProxy.get()); }
} g_moveUpInRegistry;

} // namespace
