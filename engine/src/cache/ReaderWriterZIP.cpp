// The "zip" reader-writer: a zip archive read as a model or an image, from a local file or from
// a server address (fetched by the registry's curl reader-writer, which hands the bytes back to
// the stream readers below). Read as a model, an archive gives its master file when it records
// one (a zip records none), else the one model in it, else a group of all its models. A path
// through the archive ("archive.zip/models/inner.osgb") reads that entry: "zip" is one of the
// registry's archive extensions, so the registry opens the archive (openArchive below) and reads
// the entry from it. Registered with the osgDB registry when the engine library loads.
//
// A read that fails says why in its result's message (an entry over the inflate limit, an
// archive holding only formats not read from archives, a damaged archive...), and as a NOTICE.
#include "ZipArchive.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <iterator>
#include <new>

namespace bim {

namespace {

class ReaderWriterZIP : public osgDB::ReaderWriter
{
public:
    ReaderWriterZIP()
    {
        supportsExtension("zip", "Zip archive holding a model or images");
    }

    const char* className() const override { return "Zip archive reader"; }

    ReadResult openArchive(const std::string& file, ArchiveStatus status, unsigned int,
                           const osgDB::Options* options) const override
    {
        return guarded(file, [&]() {
            if (status != READ)
                return ReadResult(ReadResult::FILE_NOT_HANDLED);
            osg::ref_ptr<ZipArchive> archive;
            ReadResult failure = openLocal(file, options, archive);
            if (!archive.valid())
                return failure;
            return ReadResult(archive.get(), ReadResult::FILE_LOADED);
        });
    }

    ReadResult openArchive(std::istream& stream, const osgDB::Options* options) const override
    {
        const std::string name = streamName(options);
        return guarded(name, [&]() {
            std::string error;
            osg::ref_ptr<ZipArchive> archive = ZipArchive::openBytes(readAll(stream), name, &error);
            if (!archive.valid())
                return said(ReadResult(error));
            return ReadResult(archive.get(), ReadResult::FILE_LOADED);
        });
    }

    ReadResult readNode(const std::string& file, const osgDB::Options* options) const override
    {
        return guarded(file, [&]() {
            if (!acceptsExtension(osgDB::getLowerCaseFileExtension(file)))
                return ReadResult(ReadResult::FILE_NOT_HANDLED);
            if (osgDB::containsServerAddress(file))
                return fetch(file, options, &osgDB::ReaderWriter::readNode);
            osg::ref_ptr<ZipArchive> archive;
            ReadResult failure = openLocal(file, options, archive);
            return archive.valid() ? archive->readModel(options) : failure;
        });
    }

    ReadResult readImage(const std::string& file, const osgDB::Options* options) const override
    {
        return guarded(file, [&]() {
            if (!acceptsExtension(osgDB::getLowerCaseFileExtension(file)))
                return ReadResult(ReadResult::FILE_NOT_HANDLED);
            if (osgDB::containsServerAddress(file))
                return fetch(file, options, &osgDB::ReaderWriter::readImage);
            osg::ref_ptr<ZipArchive> archive;
            ReadResult failure = openLocal(file, options, archive);
            return archive.valid() ? archive->readFirstImage(options) : failure;
        });
    }

    ReadResult readObject(const std::string& file, const osgDB::Options* options) const override
    {
        ReadResult node = readNode(file, options);
        if (node.validNode() || node.status() == ReadResult::FILE_NOT_HANDLED)
            return node;
        ReadResult image = readImage(file, options);
        return image.validImage() ? image : node;
    }

    ReadResult readNode(std::istream& stream, const osgDB::Options* options) const override
    {
        const std::string name = streamName(options);
        return guarded(name, [&]() {
            std::string error;
            osg::ref_ptr<ZipArchive> archive = ZipArchive::openBytes(readAll(stream), name, &error);
            return archive.valid() ? archive->readModel(options) : said(ReadResult(error));
        });
    }

    ReadResult readImage(std::istream& stream, const osgDB::Options* options) const override
    {
        const std::string name = streamName(options);
        return guarded(name, [&]() {
            std::string error;
            osg::ref_ptr<ZipArchive> archive = ZipArchive::openBytes(readAll(stream), name, &error);
            return archive.valid() ? archive->readFirstImage(options) : said(ReadResult(error));
        });
    }

    ReadResult readObject(std::istream& stream, const osgDB::Options* options) const override
    {
        const std::string name = streamName(options);
        return guarded(name, [&]() {
            std::string error;
            osg::ref_ptr<ZipArchive> archive = ZipArchive::openBytes(readAll(stream), name, &error);
            if (!archive.valid())
                return said(ReadResult(error));
            ReadResult node = archive->readModel(options);
            if (node.validNode())
                return node;
            ReadResult image = archive->readFirstImage(options);
            return image.validImage() ? image : node;
        });
    }

private:
    // Nothing an archive holds may end the process: what a read throws (memory running out on a
    // forged archive included) becomes a failed read that says so.
    template <class Read> static ReadResult guarded(const std::string& file, Read read)
    {
        try
        {
            return read();
        }
        catch (const std::bad_alloc&)
        {
            return said(ReadResult("Zip archive reader: not enough memory to read " + file));
        }
        catch (const std::exception& e)
        {
            return said(ReadResult("Zip archive reader: cannot read " + file + " (" + e.what() + ")"));
        }
        catch (...)
        {
            return said(ReadResult("Zip archive reader: cannot read " + file));
        }
    }

    // A failure no entry read has said yet (the archive itself did not open): said as a NOTICE.
    static ReadResult said(const ReadResult& failure)
    {
        OSG_NOTICE << failure.message() << std::endl;
        return failure;
    }

    // The name a streamed archive goes by in messages: the address the curl reader-writer
    // fetched it from, when it says so in the options.
    static std::string streamName(const osgDB::Options* options)
    {
        const std::string address = options ? options->getPluginStringData("filename") : std::string();
        return address.empty() ? std::string("stream") : address;
    }

    static std::string readAll(std::istream& stream)
    {
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }

    // Opens a local archive; on failure archive stays null and the result says why.
    ReadResult openLocal(const std::string& file, const osgDB::Options* options, osg::ref_ptr<ZipArchive>& archive) const
    {
        if (!acceptsExtension(osgDB::getLowerCaseFileExtension(file)) || osgDB::containsServerAddress(file))
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        const std::string path = osgDB::findDataFile(file, options);
        if (path.empty())
            return ReadResult(ReadResult::FILE_NOT_FOUND);
        std::string error;
        archive = ZipArchive::openFile(path, &error);
        if (!archive.valid())
            return said(ReadResult(error));
        return ReadResult(ReadResult::FILE_LOADED);
    }

    // A server address goes to the curl reader-writer, which downloads the archive and hands it
    // to this reader-writer's stream readers.
    typedef ReadResult (osgDB::ReaderWriter::*ReadFunction)(const std::string&, const osgDB::Options*) const;
    ReadResult fetch(const std::string& file, const osgDB::Options* options, ReadFunction read) const
    {
        osgDB::ReaderWriter* curl = osgDB::Registry::instance()->getReaderWriterForExtension("curl");
        if (!curl)
            return ReadResult("Warning: Could not find the .curl plugin to read from server.");
        return (curl->*read)(file, options);
    }
};

// Added to the registry when the engine library loads, removed when it unloads.
osgDB::RegisterReaderWriterProxy<ReaderWriterZIP> readerWriterZipProxy;

} // namespace

} // namespace bim
