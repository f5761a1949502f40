#ifndef BIM_GLOBE_MP_MPTERRAINENGINENODE_H
#define BIM_GLOBE_MP_MPTERRAINENGINENODE_H

#include "MPTerrainEngineOptions.h"
#include "TileModelCompiler.h"

#include <osgEarth/TerrainEngineNode>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The "mp" terrain engine's node: the engine's options, set up from the map's terrain options
// when osgEarth initialises the engine for a map, and the compiler that turns terrain tiles
// into geometry with them.
class MPTerrainEngineNode : public TerrainEngineNode
{
public:
    MPTerrainEngineNode() : _compiler(new TileModelCompiler(_terrainOptions)) {}

    const MPTerrainEngineOptions& getTerrainOptions() const override { return _terrainOptions; }
    const TileModelCompiler& getCompiler() const { return *_compiler; }

protected:
    void preInitialize(const Map* map, const TerrainOptions& options) override
    {
        TerrainEngineNode::preInitialize(map, options);
        _terrainOptions = MPTerrainEngineOptions(options);
    }

private:
    MPTerrainEngineOptions _terrainOptions;
    osg::ref_ptr<TileModelCompiler> _compiler;
};

} // namespace MPTerrainEngine
} // namespace Drivers
} // namespace osgEarth

#endif
