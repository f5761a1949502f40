#ifndef BIM_CACHE_ZIPARCHIVE_H
#define BIM_CACHE_ZIPARCHIVE_H

#include <bim/Export.h>

#include <osgDB/Archive>

#include <cstdint>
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
    static osg::ref_ptr<ZipArchive> openBytes(std::string bytes, const std::string& name, std::string* error = 0);

    const char* className() const override { return "ZipArchive"; }

    void close() override;
    std::string getArchiveFileName() const override { return _name; }
    // "": a zip archive records no master file.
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

    // The archive read as a model: its master file when it records one; else its model entries
    // (osgb, osgt, tbm) that read: the one that reads, or a group of all of them in archive
    // order. When none reads, an error whose message says why (also given as a NOTICE).
    ReadResult readModel(const osgDB::Options* options) const;
    // The first image entry (jpg, jpeg, png) that reads, in archive order; when none reads, an
    // error whose message says why.
    ReadResult readFirstImage(const osgDB::Options* options) const;

    // The entry a reference made from inside the archive resolves to, or "" when it is not in it.
    std::string findEntry(const std::string& reference, const std::string& fromDirectory) const;
    // The uncompressed bytes of an entry, inflated once into bytes; false, with the reason in
    // error, when it is missing, damaged, larger than zipEntryLimit() or memory runs out.
    // (Reads of entries through readNode, readImage... give the reason as a NOTICE and in the
    // result's message.)
    bool readEntryBytes(const std::string& entry, std::string& bytes, std::string* error = 0) const;

protected:
    ZipArchive();
    ~ZipArchive() override;

private:
    bool openSource(struct zip* archive, const std::string& name);

    enum Kind { OBJECT, IMAGE, HEIGHTFIELD, NODE, SHADER };
    ReadResult readEntry(Kind kind, const std::string& filename, const osgDB::Options* options) const;
    ReadResult readEntryQuietly(Kind kind, const std::string& filename, const osgDB::Options* options) const;
    ReadResult nothingRead(const std::string& what, const std::vector<std::string>& refused) const;
    bool readEntryBytesOrSay(const std::string& entry, std::string& bytes, std::string& why) const;

    mutable std::mutex _mutex;      // libzip handles are not thread-safe
    struct zip* _zip;
    std::string _bytes;             // backs _zip when opened from bytes
    std::string _name;
    std::vector<std::string> _files;                // regular entries, archive order, normalised
    std::map<std::string, unsigned long long> _index;  // normalised name -> libzip index
};

// Entries of an archive are read only in the formats the system writes and documents: osgb,
// osgt and tbm models, jpg, jpeg and png images; any other entry (an ".rgb" image, an ".ive"
// model...) fails its read with a message saying so. Nothing else of OpenSceneGraph's readers
// is handed bytes from an archive.
BIM_EXPORT bool isReadFromArchive(const std::string& entry);

// The most bytes one entry may inflate to: a bound against archives that expand a small file
// into gigabytes. setZipEntryLimit sets it (0 returns to the default); otherwise the environment
// variable LUMORA_ZIP_ENTRY_LIMIT_MB, in MiB, else kDefaultZipEntryLimitMiB. A variable set to
// anything else than a number of MiB gives the default and a warning (once).
const unsigned kDefaultZipEntryLimitMiB = 512;
BIM_EXPORT std::uint64_t zipEntryLimit();
BIM_EXPORT void setZipEntryLimit(std::uint64_t bytes);
// The warning about LUMORA_ZIP_ENTRY_LIMIT_MB, naming the variable and the default used; "" when
// the variable is unset, empty or a sound number of MiB.
BIM_EXPORT std::string zipEntryLimitWarning();

// An entry name as stored in the archive: "\" as "/", no leading "./" or "/".
BIM_EXPORT std::string normaliseArchivePath(const std::string& path);

} // namespace bim

#endif
