#ifndef BIM_CACHE_ZIPARCHIVE_H
#define BIM_CACHE_ZIPARCHIVE_H

#include <bim/Export.h>

#include <osgDB/Archive>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct zip;

namespace bim {

// A read-only zip archive, opened from a file or from bytes fetched over the network, whose
// entries are read through the registry's reader-writers without being unpacked to disk.
//
// References that a model inside the archive makes to other files (textures, paged cells) are
// looked up inside the archive first: relative to the model's own folder, then from the
// archive's root, then by simple file name when exactly one entry has it; anything not found
// there is read as usual through the registry.
class BIM_EXPORT ZipArchive : public osgDB::Archive
{
public:
    typedef osgDB::ReaderWriter::ReadResult ReadResult;
    typedef osgDB::ReaderWriter::WriteResult WriteResult;

    // Null with a message in error when the file is not a readable zip archive.
    static osg::ref_ptr<ZipArchive> openFile(const std::string& path, std::string* error = 0);
    static osg::ref_ptr<ZipArchive> openBytes(const std::string& bytes, const std::string& name,
                                              std::string* error = 0);

    const char* className() const override { return "ZipArchive"; }

    void close() override;
    std::string getArchiveFileName() const override { return _name; }
    // The model entry: the first entry of a native model format (osgb, osgt, osgx, osg, ive, tbm)
    // in archive order, else the first entry.
    std::string getMasterFileName() const override;
    bool fileExists(const std::string& filename) const override;
    osgDB::FileType getFileType(const std::string& filename) const override;
    bool getFileNames(FileNameList& fileNames) const override;

    ReadResult readObject(const std::string& filename, const osgDB::Options* options = NULL) const override;
    ReadResult readImage(const std::string& filename, const osgDB::Options* options = NULL) const override;
    ReadResult readHeightField(const std::string& filename, const osgDB::Options* options = NULL) const override;
    ReadResult readNode(const std::string& filename, const osgDB::Options* options = NULL) const override;
    ReadResult readShader(const std::string& filename, const osgDB::Options* options = NULL) const override;

    WriteResult writeObject(const osg::Object&, const std::string&, const osgDB::Options* = NULL) const override;
    WriteResult writeImage(const osg::Image&, const std::string&, const osgDB::Options* = NULL) const override;
    WriteResult writeHeightField(const osg::HeightField&, const std::string&, const osgDB::Options* = NULL) const override;
    WriteResult writeNode(const osg::Node&, const std::string&, const osgDB::Options* = NULL) const override;
    WriteResult writeShader(const osg::Shader&, const std::string&, const osgDB::Options* = NULL) const override;

    // The archive's model: the native model entries in order, then any other entry that some
    // reader-writer reads as a node.
    ReadResult readModel(const osgDB::Options* options) const;
    // The first entry that some reader-writer reads as an image.
    ReadResult readFirstImage(const osgDB::Options* options) const;

    // The entry a reference made from inside the archive resolves to, or "" when it is not in it.
    std::string findEntry(const std::string& reference, const std::string& fromDirectory) const;
    // The uncompressed bytes of an entry; false when it is missing or cannot be read.
    bool readEntryBytes(const std::string& entry, std::string& bytes) const;

protected:
    ZipArchive();
    ~ZipArchive() override;

private:
    bool openSource(struct zip* archive, const std::string& name);

    enum Kind { OBJECT, IMAGE, HEIGHTFIELD, NODE, SHADER };
    ReadResult readEntry(Kind kind, const std::string& filename, const osgDB::Options* options) const;

    mutable std::mutex _mutex;      // libzip handles are not thread-safe
    struct zip* _zip;
    std::string _bytes;             // backs _zip when opened from bytes
    std::string _name;
    std::vector<std::string> _files;                // regular entries, archive order, normalised
    std::map<std::string, unsigned long long> _index;  // normalised name -> libzip index
};

// An entry name as stored in the archive: "\" as "/", no leading "./" or "/".
BIM_EXPORT std::string normaliseArchivePath(const std::string& path);

} // namespace bim

#endif
