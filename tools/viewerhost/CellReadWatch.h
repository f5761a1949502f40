#ifndef LUMORA_VIEWERHOST_CELLREADWATCH_H
#define LUMORA_VIEWERHOST_CELLREADWATCH_H

#include <osgDB/Callbacks>

#include <mutex>
#include <set>
#include <string>

// Counts the model files (the cells a paged model reads while it is shown) that gave nothing.
// Installed as the registry's read callback in front of the one there before, to which every
// read is handed on unchanged.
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

    // Distinct files whose read gave no node, and the first of them.
    std::size_t failedCount() const;
    std::string firstFailed() const;

    // Puts the callback that was there before back in the registry.
    void uninstall();

protected:
    ~CellReadWatch() override {}

private:
    explicit CellReadWatch(osgDB::ReadFileCallback* next) : _next(next) {}

    osg::ref_ptr<osgDB::ReadFileCallback> _next;
    mutable std::mutex _mutex;
    std::set<std::string> _failed;
    std::string _first;
};

#endif
