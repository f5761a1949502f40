#ifndef BIM_GLOBE_MP_TILEMODELCOMPILER_H
#define BIM_GLOBE_MP_TILEMODELCOMPILER_H

#include "MPTerrainEngineOptions.h"

#include <osg/Array>
#include <osg/Geometry>
#include <osg/Referenced>
#include <osg/Shape>
#include <osg/Vec3d>

#include <vector>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// Places a tile's samples: normalised tile coordinates (0 to 1 across the tile; outside that
// range for samples beyond its edges) and a height give a world position.
class TileLocator : public osg::Referenced
{
public:
    virtual osg::Vec3d toWorld(double nx, double ny, double height) const = 0;
};

// A flat tile from (xMin, yMin) to (xMax, yMax), heights along z.
class PlanarTileLocator : public TileLocator
{
public:
    PlanarTileLocator(double xMin, double yMin, double xMax, double yMax)
        : _xMin(xMin), _yMin(yMin), _xMax(xMax), _yMax(yMax) {}
    osg::Vec3d toWorld(double nx, double ny, double height) const override
    {
        return osg::Vec3d(_xMin + nx * (_xMax - _xMin), _yMin + ny * (_yMax - _yMin), height);
    }

private:
    double _xMin, _yMin, _xMax, _yMax;
};

// An area of a terrain mask, in grid units of the tile (columns, rows).
struct MaskExtent
{
    double xMin, yMin, xMax, yMax;
};

// What a tile compile is given: its locator, its elevation height field (null for a tile
// without elevation data), the height fields of its neighbours that the elevation data holds,
// and the masks over it. A tile without elevation data has gridSize x gridSize samples.
struct TileModel : public osg::Referenced
{
    enum Side { WEST = 0, EAST = 1, NORTH = 2, SOUTH = 3 };

    osg::ref_ptr<const TileLocator> locator;
    osg::ref_ptr<osg::HeightField> elevation;
    osg::ref_ptr<osg::HeightField> neighbors[4];
    std::vector<MaskExtent> masks;
    unsigned gridSize = 17;
};

// The arrays of one tile compile. Grid points are numbered row by row (row 0 is the south edge);
// indices maps a grid point to its vertex, -1 when the point was dropped (inside a mask).
// Skirt vertices and normals follow the grid's in the same arrays.
struct TileCompileData
{
    const TileModel* model = 0;
    unsigned numRows = 0;
    unsigned numCols = 0;
    osg::Vec3d centre;
    osg::ref_ptr<osg::Vec3Array> surfaceVerts;
    osg::ref_ptr<osg::Vec3Array> normals;
    osg::ref_ptr<osg::FloatArray> elevations;
    std::vector<int> indices;
    unsigned numGridVerts = 0;
    osg::ref_ptr<osg::Geometry> surface;
};

// Builds the tile's triangle list (inserted as the surface's first primitive set) and, when
// recalculateNormals is true and the tile has an elevation height field, recomputes the
// normals from the triangles (and, with normalizeEdges, from the triangles formed with the
// neighbours along the edges). Otherwise the normals are left exactly as they are.
void tessellateSurface(TileCompileData& data, bool swapOrientation, bool normalizeEdges, bool recalculateNormals);

// Compiles terrain tiles into geometry with the engine's options, read afresh at each compile.
class TileModelCompiler : public osg::Referenced
{
public:
    TileModelCompiler(const MPTerrainEngineOptions& options, bool swapOrientation = false)
        : _options(options), _swapOrientation(swapOrientation) {}

    // The tile's surface: vertices relative to the tile centre, one normal per vertex, triangles
    // first, skirt vertices after the grid's.
    osg::ref_ptr<osg::Geometry> compileTile(const TileModel& model) const;

private:
    const MPTerrainEngineOptions& _options;
    bool _swapOrientation;
};

} // namespace MPTerrainEngine
} // namespace Drivers
} // namespace osgEarth

#endif
