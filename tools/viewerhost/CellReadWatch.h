#ifndef LUMORA_VIEWERHOST_CELLREADWATCH_H
#define LUMORA_VIEWERHOST_CELLREADWATCH_H

#include <osgDB/Callbacks>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// Keeps the model files (the model itself, the cells a paged model reads while it is shown) whose
// read gave nothing, each with the reason its reader gave. Installed as the registry's read
// callback in front of the one there before, to which every read is handed on unchanged. A cell
// read through the "nodemark" loader ("name.nodemark") and the read of its file ("name") are one
// file.
//
// The database pager's threads call the watch until the engine that owns the pager is gone: hold
// it (and uninstall it) beyond the engine's life.
class CellReadWatch : public osgDB::ReadFileCallback
{
public:
    // Puts a watch in front of the registry's current read callback and returns it.
    static osg::ref_ptr<CellReadWatch> install();

    osgDB::ReaderWriter::ReadResult readNode(const std::string& filename, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult openArchive(const std::string& filename, osgDB::ReaderWriter::ArchiveStatus status,
                                                unsigned int indexBlockSizeHint, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readObject(const std::string& filename, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readImage(const std::string& filename, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readHeightField(const std::string& filename, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readShader(const std::string& filename, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readScript(const std::string& filename, const osgDB::Options* options) override;

    // Distinct files whose read gave no node since the watch was installed or last cleared, in
    // the order they first failed (without a ".nodemark" extension).
    std::vector<std::string> failedFiles() const;
    std::size_t failedCount() const;
    // The first line of the message the reader of this file gave when it failed, or "".
    std::string reasonFor(const std::string& filename) const;
    // Forgets the failures seen so far.
    void clear();

    // Puts the callback that was there before back in the registry.
    void uninstall();

    // The file a read names, without the extension of the "nodemark" loader.
    static std::string fileOf(const std::string& filename);

protected:
    ~CellReadWatch() override {}

private:
    explicit CellReadWatch(osgDB::ReadFileCallback* next) : _next(next) {}

    osg::ref_ptr<osgDB::ReadFileCallback> _next;
    mutable std::mutex _mutex;
    std::vector<std::string> _failed;
    std::map<std::string, std::string> _reasons;
};

#endif
