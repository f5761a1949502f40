#include "TerraviaStandIn.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

// Answers the pseudo file ".Terravia" with a new globe plug-in object.
class ReaderWriterTerravia : public osgDB::ReaderWriter
{
public:
    ReaderWriterTerravia() { supportsExtension("terravia", "Terravia globe plug-in object"); }

    const char* className() const override { return "Terravia globe plug-in"; }

    ReadResult readObject(const std::string& file, const osgDB::Options*) const override
    {
        if (!acceptsExtension(osgDB::getLowerCaseFileExtension(file)))
            return ReadResult::FILE_NOT_HANDLED;
        return ReadResult(new TerraviaStandIn);
    }
};

REGISTER_OSGPLUGIN(terravia, ReaderWriterTerravia)
