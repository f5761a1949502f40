#include "ZipArchive.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <zip.h>

#include <algorithm>
#include <exception>
#include <set>
#include <sstream>

namespace bim {

namespace {

// Entries above this size are refused rather than trusted: a forged size would otherwise
// decide how much memory is taken.
const zip_uint64_t kMaxEntryBytes = zip_uint64_t(1) << 31;

bool isNativeModelExtension(const std::string& extension)
{
    static const std::set<std::string> native = {"osgb", "osgt", "osgx", "osg", "ive", "tbm"};
    return native.count(extension) != 0;
}

// Serves references made from an entry of the archive out of the archive, and everything else
// as the registry would have served it for the read's own options.
class ArchiveEntryReadCallback : public osgDB::ReadFileCallback
{
public:
    typedef osgDB::ReaderWriter::ReadResult ReadResult;

    ArchiveEntryReadCallback(const ZipArchive* archive, const std::string& directory, const osgDB::Options* outer)
        : _archive(const_cast<ZipArchive*>(archive)), _directory(directory), _outer(outer)
    {
    }

    ReadResult readObject(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readObject(entry, options);
        return osgDB::Registry::instance()->readObject(file, _outer.get());
    }
    ReadResult readImage(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readImage(entry, options);
        return osgDB::Registry::instance()->readImage(file, _outer.get());
    }
    ReadResult readHeightField(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readHeightField(entry, options);
        return osgDB::Registry::instance()->readHeightField(file, _outer.get());
    }
    ReadResult readNode(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readNode(entry, options);
        return osgDB::Registry::instance()->readNode(file, _outer.get());
    }
    ReadResult readShader(const std::string& file, const osgDB::Options* options) override
    {
        std::string entry;
        if (osg::ref_ptr<ZipArchive> archive = inside(file, entry))
            return archive->readShader(entry, options);
        return osgDB::Registry::instance()->readShader(file, _outer.get());
    }

protected:
    ~ArchiveEntryReadCallback() override {}

private:
    osg::ref_ptr<ZipArchive> inside(const std::string& file, std::string& entry) const
    {
        osg::ref_ptr<ZipArchive> archive;
        if (!_archive.lock(archive))
            return 0;
        entry = archive->findEntry(file, _directory);
        return entry.empty() ? 0 : archive.get();
    }

    osg::observer_ptr<ZipArchive> _archive;
    std::string _directory;
    osg::ref_ptr<const osgDB::Options> _outer;
};

} // namespace

std::string normaliseArchivePath(const std::string& path)
{
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    for (;;)
    {
        if (result.compare(0, 2, "./") == 0)
            result.erase(0, 2);
        else if (!result.empty() && result[0] == '/')
            result.erase(0, 1);
        else
            break;
    }
    return result;
}

ZipArchive::ZipArchive() : _zip(0)
{
}

ZipArchive::~ZipArchive()
{
    close();
}

osg::ref_ptr<ZipArchive> ZipArchive::openFile(const std::string& path, std::string* error)
{
    int code = 0;
    struct zip* handle = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!handle)
    {
        if (error)
        {
            zip_error_t e;
            zip_error_init_with_code(&e, code);
            *error = std::string("cannot open zip archive ") + path + ": " + zip_error_strerror(&e);
            zip_error_fini(&e);
        }
        return 0;
    }
    osg::ref_ptr<ZipArchive> archive = new ZipArchive;
    archive->openSource(handle, path);
    return archive;
}

osg::ref_ptr<ZipArchive> ZipArchive::openBytes(const std::string& bytes, const std::string& name, std::string* error)
{
    osg::ref_ptr<ZipArchive> archive = new ZipArchive;
    archive->_bytes = bytes;

    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* source = zip_source_buffer_create(archive->_bytes.data(), archive->_bytes.size(), 0, &e);
    struct zip* handle = source ? zip_open_from_source(source, ZIP_RDONLY, &e) : 0;
    if (!handle)
    {
        if (error)
            *error = std::string("cannot open zip archive ") + name + ": " + zip_error_strerror(&e);
        if (source)
            zip_source_free(source);
        zip_error_fini(&e);
        return 0;
    }
    zip_error_fini(&e);
    archive->openSource(handle, name);
    return archive;
}

bool ZipArchive::openSource(struct zip* archive, const std::string& name)
{
    _zip = archive;
    _name = name;
    const zip_int64_t count = zip_get_num_entries(_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* raw = zip_get_name(_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        const std::string entry = normaliseArchivePath(raw);
        if (entry.empty() || entry.back() == '/' || _index.count(entry))
            continue;
        _index[entry] = zip_uint64_t(i);
        _files.push_back(entry);
    }
    return true;
}

void ZipArchive::close()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_zip)
    {
        zip_discard(_zip);
        _zip = 0;
    }
}

std::string ZipArchive::getMasterFileName() const
{
    for (const std::string& entry : _files)
        if (isNativeModelExtension(osgDB::getLowerCaseFileExtension(entry)))
            return entry;
    return _files.empty() ? std::string() : _files.front();
}

bool ZipArchive::fileExists(const std::string& filename) const
{
    return _index.count(normaliseArchivePath(filename)) != 0;
}

osgDB::FileType ZipArchive::getFileType(const std::string& filename) const
{
    const std::string name = normaliseArchivePath(filename);
    if (_index.count(name))
        return osgDB::REGULAR_FILE;
    const std::string prefix = name.empty() || name.back() == '/' ? name : name + "/";
    for (const std::string& entry : _files)
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return osgDB::DIRECTORY;
    return osgDB::FILE_NOT_FOUND;
}

bool ZipArchive::getFileNames(FileNameList& fileNames) const
{
    fileNames.insert(fileNames.end(), _files.begin(), _files.end());
    return true;
}

std::string ZipArchive::findEntry(const std::string& reference, const std::string& fromDirectory) const
{
    const std::string name = normaliseArchivePath(reference);
    if (name.empty())
        return std::string();
    if (!fromDirectory.empty())
    {
        const std::string relative = normaliseArchivePath(fromDirectory + "/" + name);
        if (_index.count(relative))
            return relative;
    }
    if (_index.count(name))
        return name;

    const std::string simple = osgDB::getSimpleFileName(name);
    std::string match;
    for (const std::string& entry : _files)
    {
        if (osgDB::getSimpleFileName(entry) != simple)
            continue;
        if (!match.empty())
            return std::string();   // ambiguous: leave it to the registry
        match = entry;
    }
    return match;
}

bool ZipArchive::readEntryBytes(const std::string& entry, std::string& bytes) const
{
    auto found = _index.find(normaliseArchivePath(entry));
    if (found == _index.end())
        return false;

    std::lock_guard<std::mutex> lock(_mutex);
    if (!_zip)
        return false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(_zip, found->second, 0, &stat) != 0)
        return false;
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxEntryBytes)
    {
        OSG_WARN << "ZipArchive: entry " << entry << " of " << _name << " is too large" << std::endl;
        return false;
    }
    zip_file_t* file = zip_fopen_index(_zip, found->second, 0);
    if (!file)
        return false;

    bytes.clear();
    if (stat.valid & ZIP_STAT_SIZE)
        bytes.reserve(size_t(std::min<zip_uint64_t>(stat.size, zip_uint64_t(64) << 20)));
    char buffer[65536];
    bool ok = true;
    for (;;)
    {
        const zip_int64_t n = zip_fread(file, buffer, sizeof(buffer));
        if (n < 0)
        {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (bytes.size() + size_t(n) > kMaxEntryBytes)
        {
            ok = false;
            break;
        }
        bytes.append(buffer, size_t(n));
    }
    zip_fclose(file);
    if (!ok)
        OSG_WARN << "ZipArchive: entry " << entry << " of " << _name << " cannot be read" << std::endl;
    return ok;
}

ZipArchive::ReadResult ZipArchive::readEntry(Kind kind, const std::string& filename, const osgDB::Options* options) const
{
    const std::string entry = normaliseArchivePath(filename);
    if (!_index.count(entry))
        return ReadResult(ReadResult::FILE_NOT_FOUND);

    osgDB::ReaderWriter* rw =
        osgDB::Registry::instance()->getReaderWriterForExtension(osgDB::getLowerCaseFileExtension(entry));
    if (!rw)
        return ReadResult(ReadResult::FILE_NOT_HANDLED);

    std::string bytes;
    if (!readEntryBytes(entry, bytes))
        return ReadResult("ZipArchive: cannot read " + entry + " in " + _name);

    // References from inside this entry resolve inside the archive first.
    osg::ref_ptr<osgDB::Options> local =
        options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    local->setReadFileCallback(new ArchiveEntryReadCallback(this, osgDB::getFilePath(entry), options));

    std::istringstream stream(bytes);
    try
    {
        switch (kind)
        {
        case OBJECT: return rw->readObject(stream, local.get());
        case IMAGE:
        {
            ReadResult result = rw->readImage(stream, local.get());
            if (result.validImage() && result.getImage()->getFileName().empty())
                result.getImage()->setFileName(entry);
            return result;
        }
        case HEIGHTFIELD: return rw->readHeightField(stream, local.get());
        case NODE: return rw->readNode(stream, local.get());
        case SHADER: return rw->readShader(stream, local.get());
        }
    }
    catch (const std::exception& e)
    {
        return ReadResult("ZipArchive: " + entry + " in " + _name + " is damaged (" + e.what() + ")");
    }
    catch (...)
    {
        return ReadResult("ZipArchive: " + entry + " in " + _name + " is damaged");
    }
    return ReadResult(ReadResult::FILE_NOT_HANDLED);
}

ZipArchive::ReadResult ZipArchive::readObject(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(OBJECT, filename, options);
}

ZipArchive::ReadResult ZipArchive::readImage(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(IMAGE, filename, options);
}

ZipArchive::ReadResult ZipArchive::readHeightField(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(HEIGHTFIELD, filename, options);
}

ZipArchive::ReadResult ZipArchive::readNode(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(NODE, filename, options);
}

ZipArchive::ReadResult ZipArchive::readShader(const std::string& filename, const osgDB::Options* options) const
{
    return readEntry(SHADER, filename, options);
}

ZipArchive::WriteResult ZipArchive::writeObject(const osg::Object&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::WriteResult ZipArchive::writeImage(const osg::Image&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::WriteResult ZipArchive::writeHeightField(const osg::HeightField&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::WriteResult ZipArchive::writeNode(const osg::Node&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::WriteResult ZipArchive::writeShader(const osg::Shader&, const std::string&, const osgDB::Options*) const
{
    return WriteResult(WriteResult::FILE_NOT_HANDLED);
}

ZipArchive::ReadResult ZipArchive::readModel(const osgDB::Options* options) const
{
    std::vector<std::string> order;
    for (const std::string& entry : _files)
        if (isNativeModelExtension(osgDB::getLowerCaseFileExtension(entry)))
            order.push_back(entry);
    for (const std::string& entry : _files)
        if (!isNativeModelExtension(osgDB::getLowerCaseFileExtension(entry)))
            order.push_back(entry);

    ReadResult failure("ZipArchive: no model in " + _name);
    for (const std::string& entry : order)
    {
        ReadResult result = readNode(entry, options);
        if (result.validNode())
            return result;
        if (result.status() == ReadResult::ERROR_IN_READING_FILE)
            failure = result;
    }
    return failure;
}

ZipArchive::ReadResult ZipArchive::readFirstImage(const osgDB::Options* options) const
{
    for (const std::string& entry : _files)
    {
        if (isNativeModelExtension(osgDB::getLowerCaseFileExtension(entry)))
            continue;
        ReadResult result = readImage(entry, options);
        if (result.validImage())
            return result;
    }
    return ReadResult("ZipArchive: no image in " + _name);
}

} // namespace bim
