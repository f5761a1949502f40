#ifndef BIM_GLOBE_MP_MPTERRAINENGINENODE_H
#define BIM_GLOBE_MP_MPTERRAINENGINENODE_H

#include "MPTerrainEngineOptions.h"
#include "TileModelCompiler.h"

#include <osg/Group>
#include <osgDB/Options>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The "mp" terrain engine's node: the engine's options, set up once from the map's terrain
// options, and the compiler that turns terrain tiles into geometry with them.
class MPTerrainEngineNode : public osg::Group
{
public:
    explicit MPTerrainEngineNode(const TerrainOptions& options = TerrainOptions())
        : _options(options), _compiler(new TileModelCompiler(_options)) {}

    const MPTerrainEngineOptions& getTerrainOptions() const { return _options; }
    const TileModelCompiler& getCompiler() const { return *_compiler; }

    // Where the read options carry the map's terrain options for the engine driver.
    static const char* terrainOptionsTag() { return "osgEarth::TerrainOptions"; }

private:
    MPTerrainEngineOptions _options;
    osg::ref_ptr<TileModelCompiler> _compiler;
};

} // namespace MPTerrainEngine
} // namespace Drivers
} // namespace osgEarth

#endif
