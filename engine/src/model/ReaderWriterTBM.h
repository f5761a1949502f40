#ifndef BIM_MODEL_READERWRITERTBM_H
#define BIM_MODEL_READERWRITERTBM_H

#include <osgDB/ReaderWriter>

// The "tbm" model format: OpenSceneGraph's native binary stream under its own extension. Every
// model read is turned into a RoomKeeper so that its cells page in around the view point.
class ReaderWriterTBM : public osgDB::ReaderWriter
{
public:
    ReaderWriterTBM();

    virtual const char* className() const;
    virtual bool acceptsExtension(const std::string& extension) const;

    virtual ReadResult readObject(std::istream& fin, const osgDB::Options* options) const;
    virtual ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const;
    virtual ReadResult readNode(std::istream& fin, const osgDB::Options* options) const;
    virtual ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const;

    virtual WriteResult writeObject(const osg::Object& object, std::ostream& fout, const osgDB::Options* options) const;
    virtual WriteResult writeObject(const osg::Object& object, const std::string& fileName, const osgDB::Options* options) const;
    virtual WriteResult writeNode(const osg::Node& node, std::ostream& fout, const osgDB::Options* options) const;
    virtual WriteResult writeNode(const osg::Node& node, const std::string& fileName, const osgDB::Options* options) const;

protected:
    virtual ~ReaderWriterTBM();
};

#endif
