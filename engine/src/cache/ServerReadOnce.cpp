/*
 * Replaces the registry's curl reader-writer with a ServerReaderWriter that downloads server
 * addresses through fetchFromServer and parses the bytes from memory, using the reader-writer of
 * the address's extension or, failing that, of the reply's content type. Local names, compressed
 * addresses, archive writes and stream reads are forwarded to the wrapped curl reader-writer. Each
 * thread keeps a stack of ScopeFrames that ServerReadScope pushes and pops. While a scope is open,
 * once() answers a repeated failed fetch of the same kind, name and options from the innermost
 * frame instead of fetching again. installServerReadOnce swaps the wrapper in at most once, and
 * removeServerReadOnce takes it out without restoring curl.
 */
#include "ServerReadOnce.h"

#include "MemoryStream.h"
#include "ServerFetch.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace bim {

namespace {

typedef osgDB::ReaderWriter::ReadResult ReadResult;

// ARCHIVE stands for openArchive in READ mode; the other kinds match the read calls of
// osgDB::ReaderWriter.
enum ReadKind { OBJECT, IMAGE, HEIGHTFIELD, NODE, SHADER, ARCHIVE };

// The key of a failed fetch is the ReadKind as an int, the name as passed, and the options by
// address, so the same name read with another options object is fetched again.
typedef std::tuple<int, std::string, const osgDB::Options*> FetchKey;

// The failed fetches of each registry read open on this thread, innermost last.
struct ScopeFrame
{
    std::map<FetchKey, ReadResult> failed;
};

// Thread-local, so one thread's frames never answer another thread's reads; each pager thread has
// its own stack.
thread_local std::vector<ScopeFrame> t_scopes;

// A failed read of a server address: curl fetched it (or tried), whatever the status says (a
// reader that cannot take the fetched bytes answers "not handled").
bool failedFetch(const std::string& fileName, const ReadResult& result)
{
    // A local name never counts, so failed reads of files on disk are not remembered and are tried
    // again on each call.
    return !result.success() && osgDB::containsServerAddress(fileName);
}

class ServerReaderWriter : public osgDB::ReaderWriter
{
public:
    explicit ServerReaderWriter(osgDB::ReaderWriter* curl)
        : _curl(curl)
    {
        // Copying curl's protocols, extensions and options makes the registry send the same names
        // and protocols to the wrapper that it sent to curl.
        for (const auto& entry : curl->supportedProtocols())
            supportsProtocol(entry.first, entry.second);
        for (const auto& entry : curl->supportedExtensions())
            supportsExtension(entry.first, entry.second);
        for (const auto& entry : curl->supportedOptions())
            supportsOption(entry.first, entry.second);
    }

    osgDB::ReaderWriter* curl() const { return _curl.get(); }

    const char* className() const override { return _curl->className(); }
    bool acceptsExtension(const std::string& extension) const override { return _curl->acceptsExtension(extension); }
    Features supportedFeatures() const override { return _curl->supportedFeatures(); }
    // For a server address, existence costs a fetch of its own and is true only when the transfer
    // completed with status 200 or 0; every other name goes to curl.
    bool fileExists(const std::string& filename, const osgDB::Options* options) const override
    {
        if (!osgDB::containsServerAddress(filename))
            return _curl->fileExists(filename, options);
        const ServerReply reply = fetchFromServer(filename, options, true);
        return reply.transferred && (reply.status == 200 || reply.status == 0);
    }

    ReadResult openArchive(const std::string& fileName, ArchiveStatus status, unsigned int blockSizeHint,
                           const osgDB::Options* options) const override
    {
        // Only archives opened for reading go through once(); other archive modes go straight to
        // curl.
        if (status != READ)
            return _curl->openArchive(fileName, status, blockSizeHint, options);
        return once(ARCHIVE, fileName, options);
    }
    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(OBJECT, fileName, options);
    }
    ReadResult readImage(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(IMAGE, fileName, options);
    }
    ReadResult readHeightField(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(HEIGHTFIELD, fileName, options);
    }
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(NODE, fileName, options);
    }
    ReadResult readShader(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(SHADER, fileName, options);
    }

    // Stream reads have no address to fetch, so curl handles them unchanged.
    ReadResult openArchive(std::istream& fin, const osgDB::Options* options) const override
    {
        return _curl->openArchive(fin, options);
    }
    ReadResult readObject(std::istream& fin, const osgDB::Options* options) const override
    {
        return _curl->readObject(fin, options);
    }
    ReadResult readImage(std::istream& fin, const osgDB::Options* options) const override
    {
        return _curl->readImage(fin, options);
    }
    ReadResult readHeightField(std::istream& fin, const osgDB::Options* options) const override
    {
        return _curl->readHeightField(fin, options);
    }
    ReadResult readNode(std::istream& fin, const osgDB::Options* options) const override
    {
        return _curl->readNode(fin, options);
    }
    ReadResult readShader(std::istream& fin, const osgDB::Options* options) const override
    {
        return _curl->readShader(fin, options);
    }

protected:
    ~ServerReaderWriter() override {}

private:
    ReadResult once(ReadKind kind, const std::string& fileName, const osgDB::Options* options) const
    {
        // Without an open ServerReadScope there is no frame, and every call fetches.
        if (t_scopes.empty())
            return read(kind, fileName, options);
        const FetchKey key(kind, fileName, options);
        {
            // The reference to the last frame is held only inside this block. The read below may
            // open nested scopes that grow t_scopes and move its frames, so after that read the
            // frame is looked up again through back().
            ScopeFrame& frame = t_scopes.back();
            auto found = frame.failed.find(key);
            if (found != frame.failed.end())
                return found->second;
        }
        ReadResult result = read(kind, fileName, options);
        // The read may have opened and closed scopes of its own; this read's frame is still last.
        if (failedFetch(fileName, result) && !t_scopes.empty())
            t_scopes.back().failed[key] = result;
        return result;
    }

    // What curl's reader-writer does with an address, with a bounded download: fetch the bytes,
    // then hand them to the reader-writer of the address's extension (or of the answer's type).
    ReadResult read(ReadKind kind, const std::string& fileName, const osgDB::Options* options) const
    {
        std::string address = fileName;
        std::string extension = osgDB::getFileExtension(address);
        if (extension == "curl")
        {
            address = osgDB::getNameLessExtension(address);
            extension = osgDB::getFileExtension(address);
        }
        if (!osgDB::containsServerAddress(address))
        {
            // A name relative to a server folder the options name first.
            if (options && !options->getDatabasePathList().empty() &&
                osgDB::containsServerAddress(options->getDatabasePathList().front()))
                return read(kind, options->getDatabasePathList().front() + "/" + address, options);
            return readByCurl(kind, fileName, options);
        }
        // Compressed addresses stay with curl, which inflates them (no bound on their download).
        if (extension == "gz" || extension == "osgz" || extension == "ivez")
            return readByCurl(kind, fileName, options);

        // Bytes the extension's reader-writer cannot take from a stream are not fetched: a
        // pseudo-loader ("cell.osgb.nodemark") reads its name without the extension itself.
        osgDB::ReaderWriter* extensionReader = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
        // The check against this keeps the wrapper, which answers curl's extensions too, from
        // probing itself. Answering NOT_IMPLEMENTED before any fetch lets the registry try other
        // reader-writers without a download.
        if (extensionReader && extensionReader != this && !readsStreams(*extensionReader, kind))
            return ReadResult(ReadResult::NOT_IMPLEMENTED);

        const ServerReply reply = fetchFromServer(address, options);
        // Why a read failed goes into its result (the registry reports it): pager threads do not
        // write to OpenSceneGraph's one shared log stream.
        if (!reply.transferred)
        {
            ReadResult result(ReadResult::FILE_NOT_HANDLED);
            result.message() = reply.error;
            return result;
        }
        // Status 404 gives FILE_NOT_FOUND with "error code = 404", and 503 gives
        // ERROR_IN_READING_FILE. Statuses below 400 fall through, and the body is parsed.
        if (reply.status >= 400)
        {
            ReadResult result(reply.status < 500 ? ReadResult::FILE_NOT_FOUND : ReadResult::ERROR_IN_READING_FILE);
            result.message() = "error code = " + std::to_string(reply.status);
            return result;
        }

        // The extension's reader-writer wins; the content type of the reply is consulted only when
        // the extension has no reader-writer.
        osgDB::ReaderWriter* reader = extensionReader;
        if (!reader && !reply.contentType.empty())
            reader = osgDB::Registry::instance()->getReaderWriterForMimeType(reply.contentType);
        if (!reader)
        {
            ReadResult result(ReadResult::FILE_NOT_HANDLED);
            result.message() = "no reader-writer for " + address;
            return result;
        }

        // A shallow clone leaves the caller's options untouched. The address's folder goes first
        // on the database path so that relative references inside the file resolve on the same
        // server, and the plugin strings give stream readers the file name that a stream alone
        // does not carry.
        osg::ref_ptr<osgDB::Options> local =
            options ? options->cloneOptions(osg::CopyOp::SHALLOW_COPY) : new osgDB::Options;
        local->getDatabasePathList().push_front(osgDB::getFilePath(address));
        local->setPluginStringData("STREAM_FILENAME", osgDB::getSimpleFileName(address));
        local->setPluginStringData("filename", address);
        // The reply body is parsed from memory; nothing is written to disk.
        MemoryInputStream bytes(reply.body);
        switch (kind)
        {
        case OBJECT: return reader->readObject(bytes, local.get());
        case IMAGE: return reader->readImage(bytes, local.get());
        case HEIGHTFIELD: return reader->readHeightField(bytes, local.get());
        case NODE: return reader->readNode(bytes, local.get());
        case SHADER: return reader->readShader(bytes, local.get());
        case ARCHIVE: return reader->openArchive(bytes, local.get());
        }
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }

    // Whether reader implements the stream read of kind, asked once per reader-writer with a
    // stream that holds nothing.
    static bool readsStreams(const osgDB::ReaderWriter& reader, ReadKind kind)
    {
        // The answers are shared by all threads under this mutex. The lock is not held during the
        // probe, so two threads may probe the same reader-writer at once, and both store the same
        // answer.
        static std::mutex mutex;
        static std::map<std::tuple<const osgDB::ReaderWriter*, std::string, int>, bool> known;
        // The key holds the class name as well as the address, so a reader-writer of another class
        // created later at the same address is probed again.
        const auto key = std::make_tuple(&reader, std::string(reader.className()), int(kind));
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = known.find(key);
            if (found != known.end())
                return found->second;
        }
        std::istringstream nothing;
        // The bad stream gives a reader-writer nothing to parse: one that implements the read
        // fails with some other status, while the osgDB::ReaderWriter base answers
        // NOT_IMPLEMENTED.
        nothing.setstate(std::ios::badbit);
        ReadResult probe;
        switch (kind)
        {
        case OBJECT: probe = reader.readObject(nothing); break;
        case IMAGE: probe = reader.readImage(nothing); break;
        case HEIGHTFIELD: probe = reader.readHeightField(nothing); break;
        case NODE: probe = reader.readNode(nothing); break;
        case SHADER: probe = reader.readShader(nothing); break;
        case ARCHIVE: probe = reader.openArchive(nothing); break;
        }
        const bool reads = probe.status() != ReadResult::NOT_IMPLEMENTED;
        std::lock_guard<std::mutex> lock(mutex);
        known[key] = reads;
        return reads;
    }

    ReadResult readByCurl(ReadKind kind, const std::string& fileName, const osgDB::Options* options) const
    {
        switch (kind)
        {
        case OBJECT: return _curl->readObject(fileName, options);
        case IMAGE: return _curl->readImage(fileName, options);
        case HEIGHTFIELD: return _curl->readHeightField(fileName, options);
        case NODE: return _curl->readNode(fileName, options);
        case SHADER: return _curl->readShader(fileName, options);
        case ARCHIVE: return _curl->openArchive(fileName, READ, 4096, options);
        }
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }

    osg::ref_ptr<osgDB::ReaderWriter> _curl;
};

osg::ref_ptr<ServerReaderWriter>& installed()
{
    // Holds the installed wrapper; valid() marks it as installed, so installServerReadOnce does
    // its swap only once.
    static osg::ref_ptr<ServerReaderWriter> standIn;
    return standIn;
}

} // namespace

ServerReadScope::ServerReadScope()
{
    t_scopes.emplace_back();
}

ServerReadScope::~ServerReadScope()
{
    t_scopes.pop_back();
}

void installServerReadOnce()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (!registry || installed().valid())
        return;
    // Asking for the "curl" extension may make the registry load curl's plugin; when none is
    // found, nothing is installed and reads go on as before.
    osgDB::ReaderWriter* curl = registry->getReaderWriterForExtension("curl");
    if (!curl)
        return;
    // keep holds curl through the swap, while removeReaderWriter drops the registry's own
    // reference.
    osg::ref_ptr<osgDB::ReaderWriter> keep = curl;
    installed() = new ServerReaderWriter(curl);
    registry->removeReaderWriter(curl);
    registry->addReaderWriter(installed().get());
}

void removeServerReadOnce()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // installed() is cleared before the registry is touched, so a second call finds nothing to
    // remove. The local standIn keeps the wrapper, and curl with it, alive until this function
    // returns.
    osg::ref_ptr<ServerReaderWriter> standIn = installed();
    installed() = 0;
    if (!registry || !standIn.valid())
        return;
    // Curl is not put back: at the process's end its library may already have been finalised
    // (it was loaded after this one), and the registry would then release it after unloading it.
    registry->removeReaderWriter(standIn.get());
}

} // namespace bim
