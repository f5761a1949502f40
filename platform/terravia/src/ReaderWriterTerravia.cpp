#include "TerraviaStandIn.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <OpenThreads/ScopedLock>

#include <vector>

// Answers the pseudo file ".Terravia" with a new globe plug-in object. The globe library owns the
// objects it hands out (callers keep only weak references), so each one stays alive as long as
// the library is registered.
class ReaderWriterTerravia : public osgDB::ReaderWriter
{
public:
    ReaderWriterTerravia() { supportsExtension("terravia", "Terravia globe plug-in object"); }

    const char* className() const override { return "Terravia globe plug-in"; }

    ReadResult readObject(const std::string& file, const osgDB::Options*) const override
    {
        if (!acceptsExtension(osgDB::getLowerCaseFileExtension(file)))
            return ReadResult::FILE_NOT_HANDLED;
        osg::ref_ptr<Terravia> globe = new TerraviaStandIn;
        {
            OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_madeMutex);
            _made.push_back(globe);
        }
        return ReadResult(globe.get());
    }

private:
    mutable OpenThreads::Mutex _madeMutex;
    mutable std::vector<osg::ref_ptr<Terravia> > _made;
};

REGISTER_OSGPLUGIN(terravia, ReaderWriterTerravia)
