#include "ServerFileCache.h"

#include "EntryCheck.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <atomic>
#include <cstdio>
#include <exception>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace bim {

namespace {

// Splits a server path at "/" (and "\", which osgDB also treats as a separator) and resolves
// "." and ".." the way a web client does; a ".." at the root goes nowhere.
std::vector<std::string> resolvedSegments(const std::string& path)
{
    std::vector<std::string> segments;
    std::string segment;
    auto flush = [&]() {
        if (segment == "..")
        {
            if (!segments.empty())
                segments.pop_back();
        }
        else if (!segment.empty() && segment != ".")
            segments.push_back(segment);
        segment.clear();
    };
    for (char c : path)
    {
        if (c == '/' || c == '\\')
            flush();
        else
            segment += c;
    }
    flush();
    return segments;
}

std::string temporaryNameFor(const std::string& entry)
{
    static std::atomic<unsigned long> counter(0);
    const std::string directory = osgDB::getFilePath(entry);
    const std::string simple = osgDB::getSimpleFileName(entry);
    const std::string extension = osgDB::getFileExtension(simple);
    std::ostringstream name;
    name << directory << "/." << osgDB::getNameLessExtension(simple) << ".part-" << getpid() << "-"
         << counter.fetch_add(1);
    if (!extension.empty())
        name << "." << extension;
    return name.str();
}

} // namespace

std::string serverCacheEntryPath(const std::string& address)
{
    if (!osgDB::containsServerAddress(address))
        return std::string();
    const std::string host = osgDB::getServerAddress(address);
    // No host name begins with a dot; refusing them keeps "." and ".." out and leaves names such
    // as the check-record folder free.
    if (host.empty() || host[0] == '.' || host.find_first_of("/\\") != std::string::npos)
        return std::string();

    std::vector<std::string> segments = resolvedSegments(osgDB::getServerFileName(address));
    if (segments.empty())
        return std::string();

    std::string& last = segments.back();
    if (osgDB::getLowerCaseFileExtension(last) == "zip")
        last = osgDB::getNameLessExtension(last) + ".osgb";

    std::string entry = host;
    for (const std::string& s : segments)
        entry += "/" + s;
    return entry;
}

ServerFileCache::ServerFileCache(const std::string& path) : osgDB::FileCache(path)
{
}

ServerFileCache::~ServerFileCache()
{
}

bool ServerFileCache::isFileAppropriateForFileCache(const std::string& originalFileName) const
{
    return !serverCacheEntryPath(originalFileName).empty();
}

std::string ServerFileCache::pathBelowRoot(const std::string& relative) const
{
    const std::string& root = getFileCachePath();
    if (!root.empty() && (root.back() == '/' || root.back() == '\\'))
        return root + relative;
    return root + "/" + relative;
}

std::string ServerFileCache::createCacheFileName(const std::string& originalFileName) const
{
    const std::string entry = serverCacheEntryPath(originalFileName);
    return entry.empty() ? std::string() : pathBelowRoot(entry);
}

std::string ServerFileCache::checkRecordFileName(const std::string& originalFileName) const
{
    const std::string entry = serverCacheEntryPath(originalFileName);
    return entry.empty() ? std::string() : pathBelowRoot(std::string(kCheckFolder) + "/" + entry + ".check");
}

bool ServerFileCache::existsInCache(const std::string& originalFileName) const
{
    const std::string entry = createCacheFileName(originalFileName);
    if (entry.empty())
        return false;
    // Cheap test only: the full comparison of the content waits for the read.
    std::uint64_t size = 0;
    EntryCheck recorded;
    return entrySize(entry, size) && readEntryCheck(checkRecordFileName(originalFileName), recorded)
        && recorded.size == size && !isCachedFileBlackListed(originalFileName);
}

ServerFileCache::ReadResult ServerFileCache::parseEntry(Kind kind, const std::string& entry, const std::string& bytes,
                                                        const osgDB::Options* options) const
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (osgDB::ReaderWriter* rw = registry->getReaderWriterForExtension(osgDB::getLowerCaseFileExtension(entry)))
    {
        // As a file read would: references in the entry are relative to the entry's folder.
        osg::ref_ptr<osgDB::Options> local =
            options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
        local->getDatabasePathList().push_front(osgDB::getFilePath(entry));

        std::istringstream stream(bytes);
        ReadResult result;
        switch (kind)
        {
        case OBJECT: result = rw->readObject(stream, local.get()); break;
        case IMAGE: result = rw->readImage(stream, local.get()); break;
        case HEIGHTFIELD: result = rw->readHeightField(stream, local.get()); break;
        case NODE: result = rw->readNode(stream, local.get()); break;
        case SHADER: result = rw->readShader(stream, local.get()); break;
        }
        if (result.status() != ReadResult::NOT_IMPLEMENTED && result.status() != ReadResult::FILE_NOT_HANDLED)
            return result;
    }

    // A format that reads only from files: the registry reads the entry (already checked).
    switch (kind)
    {
    case OBJECT: return registry->readObject(entry, options, false);
    case IMAGE: return registry->readImage(entry, options);
    case HEIGHTFIELD: return registry->readHeightField(entry, options);
    case NODE: return registry->readNode(entry, options, false);
    case SHADER: return registry->readShader(entry, options);
    }
    return ReadResult(ReadResult::FILE_NOT_HANDLED);
}

ServerFileCache::ReadResult ServerFileCache::readEntry(Kind kind, const std::string& originalFileName,
                                                       const osgDB::Options* options, bool buildKdTreeIfRequired) const
{
    const std::string entry = createCacheFileName(originalFileName);
    if (entry.empty() || osgDB::fileType(entry) != osgDB::REGULAR_FILE)
        return ReadResult(ReadResult::FILE_NOT_FOUND);

    const std::string record = checkRecordFileName(originalFileName);
    ReadResult result;
    std::string failure;
    EntryCheck recorded;
    std::string bytes;
    if (!readEntryCheck(record, recorded))
        failure = "no check record";
    else if (!readFileBytes(entry, bytes) || entryCheckOf(bytes) != recorded)
        failure = "content differs from what was written";
    else try
    {
        result = parseEntry(kind, entry, bytes, options);
        if (!result.getObject())
            failure = result.message().empty() ? std::string("no object in it") : result.message();
        else if (buildKdTreeIfRequired)
            osgDB::Registry::instance()->_buildKdTreeIfRequired(result, options);
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    catch (...)
    {
        failure = "unknown exception";
    }
    if (failure.empty())
        return result;

    // A damaged entry would hide the source for good: drop it so the next read goes to the source.
    OSG_NOTICE << "file cache: entry " << entry << " of " << originalFileName << " cannot be read ("
               << failure << "), removed" << std::endl;
    std::remove(entry.c_str());
    std::remove(record.c_str());
    return ReadResult("file cache: unreadable entry " + entry);
}

template <class Write>
ServerFileCache::WriteResult ServerFileCache::writeEntry(const std::string& originalFileName, Write write) const
{
    const std::string entry = createCacheFileName(originalFileName);
    if (entry.empty())
        return WriteResult(WriteResult::FILE_NOT_HANDLED);

    const std::string record = checkRecordFileName(originalFileName);
    for (const std::string& file : {entry, record})
    {
        const std::string directory = osgDB::getFilePath(file);
        if (osgDB::fileType(directory) != osgDB::DIRECTORY && !osgDB::makeDirectory(directory))
        {
            OSG_NOTICE << "Could not create cache directory: " << directory << std::endl;
            return WriteResult(WriteResult::ERROR_IN_WRITING_FILE);
        }
    }

    const std::string temporary = temporaryNameFor(entry);
    const std::string temporaryRecord = temporaryNameFor(record);
    WriteResult result(WriteResult::ERROR_IN_WRITING_FILE);
    try
    {
        result = write(temporary);
    }
    catch (const std::exception& e)
    {
        result = WriteResult(std::string("file cache: ") + e.what());
    }
    catch (...)
    {
        result = WriteResult(std::string("file cache: unknown exception"));
    }

    // The record goes in first: a crash between the two renames leaves a record that does not
    // match the entry, which the next read treats as a damaged entry.
    EntryCheck check;
    if (result.success() && !computeEntryCheck(temporary, check))
        result = WriteResult("file cache: cannot read back " + temporary);
    if (result.success() && (!writeEntryCheck(temporaryRecord, check)
                             || std::rename(temporaryRecord.c_str(), record.c_str()) != 0))
        result = WriteResult("file cache: cannot write " + record);
    if (result.success() && std::rename(temporary.c_str(), entry.c_str()) != 0)
        result = WriteResult("file cache: cannot rename " + temporary + " to " + entry);
    if (!result.success())
    {
        std::remove(temporary.c_str());
        std::remove(temporaryRecord.c_str());
        OSG_INFO << "file cache: " << originalFileName << " not written to " << entry << std::endl;
        return result;
    }
    removeFileFromBlackListed(originalFileName);
    return result;
}

ServerFileCache::ReadResult ServerFileCache::readImage(const std::string& originalFileName,
                                                       const osgDB::Options* options) const
{
    return readEntry(IMAGE, originalFileName, options, false);
}

ServerFileCache::WriteResult ServerFileCache::writeImage(const osg::Image& image, const std::string& originalFileName,
                                                         const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeImage(image, file, options);
    });
}

ServerFileCache::ReadResult ServerFileCache::readObject(const std::string& originalFileName,
                                                        const osgDB::Options* options) const
{
    return readEntry(OBJECT, originalFileName, options, true);
}

ServerFileCache::WriteResult ServerFileCache::writeObject(const osg::Object& object, const std::string& originalFileName,
                                                          const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeObject(object, file, options);
    });
}

ServerFileCache::ReadResult ServerFileCache::readHeightField(const std::string& originalFileName,
                                                             const osgDB::Options* options) const
{
    return readEntry(HEIGHTFIELD, originalFileName, options, false);
}

ServerFileCache::WriteResult ServerFileCache::writeHeightField(const osg::HeightField& hf,
                                                               const std::string& originalFileName,
                                                               const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeHeightField(hf, file, options);
    });
}

ServerFileCache::ReadResult ServerFileCache::readNode(const std::string& originalFileName,
                                                      const osgDB::Options* options, bool buildKdTreeIfRequired) const
{
    return readEntry(NODE, originalFileName, options, buildKdTreeIfRequired);
}

ServerFileCache::WriteResult ServerFileCache::writeNode(const osg::Node& node, const std::string& originalFileName,
                                                        const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeNode(node, file, options);
    });
}

ServerFileCache::ReadResult ServerFileCache::readShader(const std::string& originalFileName,
                                                        const osgDB::Options* options) const
{
    return readEntry(SHADER, originalFileName, options, false);
}

ServerFileCache::WriteResult ServerFileCache::writeShader(const osg::Shader& shader, const std::string& originalFileName,
                                                          const osgDB::Options* options) const
{
    return writeEntry(originalFileName, [&](const std::string& file) {
        return osgDB::Registry::instance()->writeShader(shader, file, options);
    });
}

} // namespace bim
