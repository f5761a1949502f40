#include "ServerReadOnce.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace bim {

namespace {

typedef osgDB::ReaderWriter::ReadResult ReadResult;

enum ReadKind { OBJECT, IMAGE, HEIGHTFIELD, NODE, SHADER, ARCHIVE };

typedef std::tuple<int, std::string, const osgDB::Options*> FetchKey;

// The failed fetches of each registry read open on this thread, innermost last.
struct ScopeFrame
{
    std::map<FetchKey, ReadResult> failed;
};

thread_local std::vector<ScopeFrame> t_scopes;

// A failed read of a server address: curl fetched it (or tried), whatever the status says (a
// reader that cannot take the fetched bytes answers "not handled").
bool failedFetch(const std::string& fileName, const ReadResult& result)
{
    return !result.success() && osgDB::containsServerAddress(fileName);
}

class ServerReaderWriter : public osgDB::ReaderWriter
{
public:
    explicit ServerReaderWriter(osgDB::ReaderWriter* curl)
        : _curl(curl)
    {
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
    bool fileExists(const std::string& filename, const osgDB::Options* options) const override
    {
        return _curl->fileExists(filename, options);
    }

    ReadResult openArchive(const std::string& fileName, ArchiveStatus status, unsigned int blockSizeHint,
                           const osgDB::Options* options) const override
    {
        if (status != READ)
            return _curl->openArchive(fileName, status, blockSizeHint, options);
        return once(ARCHIVE, fileName, options,
                    [&] { return _curl->openArchive(fileName, status, blockSizeHint, options); });
    }
    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(OBJECT, fileName, options, [&] { return _curl->readObject(fileName, options); });
    }
    ReadResult readImage(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(IMAGE, fileName, options, [&] { return _curl->readImage(fileName, options); });
    }
    ReadResult readHeightField(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(HEIGHTFIELD, fileName, options, [&] { return _curl->readHeightField(fileName, options); });
    }
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(NODE, fileName, options, [&] { return _curl->readNode(fileName, options); });
    }
    ReadResult readShader(const std::string& fileName, const osgDB::Options* options) const override
    {
        return once(SHADER, fileName, options, [&] { return _curl->readShader(fileName, options); });
    }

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
    template <class Fetch>
    ReadResult once(ReadKind kind, const std::string& fileName, const osgDB::Options* options, Fetch fetch) const
    {
        if (t_scopes.empty())
            return fetch();
        const FetchKey key(kind, fileName, options);
        {
            ScopeFrame& frame = t_scopes.back();
            auto found = frame.failed.find(key);
            if (found != frame.failed.end())
                return found->second;
        }
        ReadResult result = fetch();
        // The fetch may have opened and closed scopes of its own; this read's frame is still last.
        if (failedFetch(fileName, result) && !t_scopes.empty())
            t_scopes.back().failed[key] = result;
        return result;
    }

    osg::ref_ptr<osgDB::ReaderWriter> _curl;
};

osg::ref_ptr<ServerReaderWriter>& installed()
{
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
    osgDB::ReaderWriter* curl = registry->getReaderWriterForExtension("curl");
    if (!curl)
        return;
    osg::ref_ptr<osgDB::ReaderWriter> keep = curl;
    installed() = new ServerReaderWriter(curl);
    registry->removeReaderWriter(curl);
    registry->addReaderWriter(installed().get());
}

void removeServerReadOnce()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<ServerReaderWriter> standIn = installed();
    installed() = 0;
    if (!registry || !standIn.valid())
        return;
    // Curl is not put back: at the process's end its library may already have been finalised
    // (it was loaded after this one), and the registry would then release it after unloading it.
    registry->removeReaderWriter(standIn.get());
}

} // namespace bim
