#ifndef BIM_MYREADFILECALLBACK_H
#define BIM_MYREADFILECALLBACK_H

#include <bim/Export.h>

#include <osg/Image>
#include <osgDB/Callbacks>

#include <map>
#include <mutex>
#include <string>

// The registry's read-file callback: installed once per process, when the engine library loads
// (and again by osgMainApp::setCachePath when someone took it away), and never replaced by the
// engine while it is in place, since osgDB calls it through a plain pointer. It leaves the
// registry when the library unloads. Every registry read of the process passes through it; a
// failed fetch of a server address goes out once per read (ServerReadOnce). Images that fail
// locally because no reader took them or the file is not there are tried again, by simple file
// name, on each server address of the registry's data-file path list in order: for each one,
// the image kept in serverImages under that address (status FILE_LOADED_FROM_CACHE), else a read
// from the server; the first address that gives an image wins. Images fetched that way stay in
// serverImages for the life of the callback. The other reads go to the registry's
// implementation unchanged.
class BIM_EXPORT MyReadFileCallback : public osgDB::ReadFileCallback
{
public:
    typedef osgDB::ReaderWriter::ReadResult ReadResult;

    MyReadFileCallback();
    // Copies take over the image map.
    MyReadFileCallback(const MyReadFileCallback& other);
    MyReadFileCallback& operator=(const MyReadFileCallback& other);

    ReadResult openArchive(const std::string& filename, osgDB::ReaderWriter::ArchiveStatus status,
                           unsigned int indexBlockSizeHint, const osgDB::Options* options) override;
    ReadResult readObject(const std::string& filename, const osgDB::Options* options) override;
    ReadResult readImage(const std::string& filename, const osgDB::Options* options) override;
    ReadResult readHeightField(const std::string& filename, const osgDB::Options* options) override;
    ReadResult readNode(const std::string& filename, const osgDB::Options* options) override;
    ReadResult readShader(const std::string& filename, const osgDB::Options* options) override;

    // Test hook: callbacks alive in the process now.
    static long liveCount();

    // Images fetched from server addresses, by full address. Guarded by serverImagesMutex.
    std::map<std::string, osg::ref_ptr<osg::Image> > serverImages;
    std::mutex serverImagesMutex;

protected:
    ~MyReadFileCallback() override;
};

#endif
