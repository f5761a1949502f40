// The "mp" terrain engine driver: osgEarth finds it through the osgDB registry.
#include "MPTerrainEngineNode.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

namespace {

class MPTerrainEngineDriver : public osgDB::ReaderWriter
{
public:
    MPTerrainEngineDriver()
    {
        supportsExtension("osgearth_engine_mp", "osgEarth MP Terrain Engine");
        supportsExtension("osgearth_engine_mp_tile", "osgEarth MP Terrain Engine");
        supportsExtension("osgearth_engine_mp_standalone_tile", "osgEarth MP Terrain Engine");
    }

    const char* className() const override { return "osgEarth MP Terrain Engine"; }

    ReadResult readObject(const std::string& fileName, const osgDB::Options*) const override
    {
        if (osgDB::getLowerCaseFileExtension(fileName) != "osgearth_engine_mp")
            return ReadResult::FILE_NOT_HANDLED;
        // osgEarth sets the engine up for its map afterwards (TerrainEngineNodeFactory).
        return new MPTerrainEngineNode;
    }
};

osgDB::RegisterReaderWriterProxy<MPTerrainEngineDriver> g_mpTerrainEngineDriverProxy;

} // namespace
