/*
 * Turns a TileModel into one osg::Geometry. compileTile lays out one vertex per grid point outside
 * the masks, relative to the tile centre, with its local up direction as the normal, and appends
 * an optional skirt; tessellateSurface then triangulates the grid quads. All steps share a
 * TileCompileData, whose indices map each grid point (row * numCols + col) to its vertex, or -1
 * for a dropped point. With normal recalculation on, face normals are summed per vertex,
 * optionally across neighbour edges, and then normalised.
 */
#include "TileModelCompiler.h"

#include <algorithm>
#include <cmath>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

// A quad cell [i, i+1] x [j, j+1] overlaps or touches a mask extent.
bool touchesMask(const TileModel& model, int i, int j)
{
    // Bounds are inclusive: with a mask xMin of 2, the cell i = 1, spanning columns 1 to 2,
    // touches the mask and is not drawn.
    for (const MaskExtent& mask : model.masks)
        if (i <= mask.xMax && i + 1 >= mask.xMin && j <= mask.yMax && j + 1 >= mask.yMin)
            return true;
    return false;
}

// Bounds are strict, so grid points on a mask's border keep their vertex.
bool insideMask(const TileModel& model, unsigned col, unsigned row)
{
    for (const MaskExtent& mask : model.masks)
        if (col > mask.xMin && col < mask.xMax && row > mask.yMin && row < mask.yMax)
            return true;
    return false;
}

// The corners of a grid quad at column i, row j, in the order of the diagonal rule:
// 00, 10, 01, 11, where the orientation flag swaps the quad's two rows.
struct QuadCorners
{
    int col[4];
    int row[4];
};

// With the flag set, i = 0, j = 0 gives rows 1, 1, 0, 0, so corner 00 lies at row 1.
QuadCorners quadCorners(int i, int j, bool swapOrientation)
{
    const int row0 = swapOrientation ? j + 1 : j;
    const int row1 = swapOrientation ? j : j + 1;
    return QuadCorners{{i, i + 1, i, i + 1}, {row0, row0, row1, row1}};
}

// The two triangles of a quad as corner numbers (0 = 00, 1 = 10, 2 = 01, 3 = 11): the diagonal
// joins the pair of opposite corners whose elevations differ least.
void quadTriangles(const float e[4], int triangles[2][3])
{
    // Example: elevations 0, 5, 1, 0.5 give |0 - 0.5| = 0.5 against |1 - 5| = 4, so the diagonal
    // joins 00 and 11. A tie takes the 01 to 10 diagonal.
    if (std::fabs(e[0] - e[3]) < std::fabs(e[2] - e[1]))
    {
        const int t[2][3] = {{2, 0, 3}, {0, 1, 3}};
        std::copy(&t[0][0], &t[0][0] + 6, &triangles[0][0]);
    }
    else
    {
        const int t[2][3] = {{2, 0, 1}, {2, 1, 3}};
        std::copy(&t[0][0], &t[0][0] + 6, &triangles[0][0]);
    }
}

// The result is unnormalised: its length is twice the triangle's area, so larger triangles weigh
// more when normals are summed.
osg::Vec3f cross(const osg::Vec3f& a, const osg::Vec3f& b, const osg::Vec3f& c)
{
    return (b - a) ^ (c - a);
}

// Adds the triangles formed with one neighbour along the tile's edge to the normals of the
// tile's own edge vertices.
void normalizeEdge(TileCompileData& data, TileModel::Side side, bool swapOrientation)
{
    const TileModel& model = *data.model;
    const osg::HeightField* neighbor = model.neighbors[side].get();
    const osg::HeightField* own = model.elevation.get();
    // Neighbour grids of another size are skipped, since the index mapping below assumes equal
    // sizes.
    if (!neighbor || !own || neighbor->getNumColumns() != own->getNumColumns() ||
        neighbor->getNumRows() != own->getNumRows())
        return;

    const int cols = int(data.numCols);
    const int rows = int(data.numRows);
    // The neighbour's sample that lies at the tile's grid position (c, r) on or beyond its edge.
    auto neighborHeight = [&](int c, int r) {
        // The tile's edge column 0 and the west neighbour's column cols - 1 are the same samples.
        // With cols 17, tile column -1 reads neighbour column 15 and column 0 reads column 16.
        int nc = c, nr = r;
        switch (side)
        {
        case TileModel::WEST: nc = c + cols - 1; break;
        case TileModel::EAST: nc = c - (cols - 1); break;
        case TileModel::NORTH: nr = r - (rows - 1); break;
        case TileModel::SOUTH: nr = r + rows - 1; break;
        }
        return neighbor->getHeight(unsigned(nc), unsigned(nr));
    };
    auto onTileEdge = [&](int c, int r) { return c >= 0 && c < cols && r >= 0 && r < rows; };

    const bool alongColumns = side == TileModel::WEST || side == TileModel::EAST;
    const int count = alongColumns ? rows - 1 : cols - 1;
    // Chooses the strip of quads straddling the edge: west uses columns -1 to 0, east cols - 1 to
    // cols, north rows rows - 1 to rows, south rows -1 to 0.
    const int fixed = side == TileModel::WEST ? -1 : side == TileModel::EAST ? cols - 1
                    : side == TileModel::NORTH ? rows - 1 : -1;
    for (int k = 0; k < count; ++k)
    {
        const int i = alongColumns ? fixed : k;
        const int j = alongColumns ? k : fixed;
        const QuadCorners q = quadCorners(i, j, swapOrientation);

        osg::Vec3f position[4];
        float elevation[4];
        int vertex[4];
        bool droppedEdgeVertex = false;
        for (int n = 0; n < 4; ++n)
        {
            // All four heights come from the neighbour, including the shared edge samples. Points
            // outside the tile are placed through the locator at coordinates below 0 or above 1,
            // relative to the same centre as the surface vertices.
            elevation[n] = neighborHeight(q.col[n], q.row[n]);
            position[n] = osg::Vec3f(model.locator->toWorld(double(q.col[n]) / (cols - 1), double(q.row[n]) / (rows - 1),
                                                            elevation[n]) - data.centre);
            vertex[n] = -1;
            if (onTileEdge(q.col[n], q.row[n]))
            {
                vertex[n] = data.indices[q.row[n] * cols + q.col[n]];
                droppedEdgeVertex = droppedEdgeVertex || vertex[n] < 0;
            }
        }
        if (droppedEdgeVertex)
            continue;

        int triangles[2][3];
        quadTriangles(elevation, triangles);
        for (const int* t : triangles)
        {
            const osg::Vec3f n = cross(position[t[0]], position[t[1]], position[t[2]]);
            // Only the tile's own edge vertices gain the neighbour triangles' normals; corners
            // outside the tile have vertex -1.
            for (int corner = 0; corner < 3; ++corner)
                if (vertex[t[corner]] >= 0)
                    (*data.normals)[vertex[t[corner]]] += n;
        }
    }
}

} // namespace

void tessellateSurface(TileCompileData& data, bool swapOrientation, bool normalizeEdges, bool recalculateNormals)
{
    const TileModel& model = *data.model;
    const bool recalculate = recalculateNormals && model.elevation.valid();
    osg::Vec3Array& verts = *data.surfaceVerts;
    osg::Vec3Array& normals = *data.normals;

    if (recalculate)
    {
        // Zeroes the front of the normals array, at most one normal per grid point, before the
        // sums.
        const size_t zeroed = std::min(size_t(data.numRows) * data.numCols, normals.size());
        std::fill(normals.begin(), normals.begin() + zeroed, osg::Vec3f());
    }

    // Indices are stored as GLushort, so a tile must keep fewer than 65536 vertices.
    osg::ref_ptr<osg::DrawElementsUShort> elements = new osg::DrawElementsUShort(GL_TRIANGLES);
    const int cols = int(data.numCols);
    for (int j = 0; j + 1 < int(data.numRows); ++j)
    {
        for (int i = 0; i + 1 < cols; ++i)
        {
            const QuadCorners q = quadCorners(i, j, swapOrientation);
            int vertex[4];
            bool valid = true;
            for (int n = 0; n < 4; ++n)
            {
                vertex[n] = data.indices[q.row[n] * cols + q.col[n]];
                valid = valid && vertex[n] >= 0;
            }
            // The hole reaches one cell past each mask border: with xMin 2 and xMax 4, only column
            // 3 is dropped, but cells from column 1 to 5 stay empty.
            if (!valid || touchesMask(model, i, j))
                continue;

            float elevation[4];
            for (int n = 0; n < 4; ++n)
                elevation[n] = (*data.elevations)[vertex[n]];
            int triangles[2][3];
            quadTriangles(elevation, triangles);
            for (const int* t : triangles)
            {
                const int a = vertex[t[0]], b = vertex[t[1]], c = vertex[t[2]];
                elements->push_back(GLushort(a));
                elements->push_back(GLushort(b));
                elements->push_back(GLushort(c));
                if (recalculate)
                {
                    const osg::Vec3f n = cross(verts[a], verts[b], verts[c]);
                    normals[a] += n;
                    normals[b] += n;
                    normals[c] += n;
                }
            }
        }
    }

    if (recalculate)
    {
        if (normalizeEdges)
            for (int side = TileModel::WEST; side <= TileModel::SOUTH; ++side)
                normalizeEdge(data, TileModel::Side(side), swapOrientation);
        // Runs over every normal, skirt copies included; zero-length sums are left as they are.
        for (osg::Vec3f& n : normals)
        {
            const float length = n.length();
            if (length > 0.0f)
                n *= 1.0f / length;
        }
    }

    data.surface->insertPrimitiveSet(0, elements.get());
}

osg::ref_ptr<osg::Geometry> TileModelCompiler::compileTile(const TileModel& model) const
{
    TileCompileData data;
    data.model = &model;
    // Without elevation the grid is gridSize square and flat at height 0.
    data.numCols = model.elevation.valid() ? model.elevation->getNumColumns() : model.gridSize;
    data.numRows = model.elevation.valid() ? model.elevation->getNumRows() : model.gridSize;
    // Vertices are stored relative to the tile's centre at height 0, so float positions keep their
    // precision far from the world origin.
    data.centre = model.locator->toWorld(0.5, 0.5, 0.0);
    data.surfaceVerts = new osg::Vec3Array;
    data.normals = new osg::Vec3Array;
    data.elevations = new osg::FloatArray;
    data.surface = new osg::Geometry;
    data.indices.assign(size_t(data.numRows) * data.numCols, -1);

    // The surface grid: one vertex per kept grid point, its normal the local up direction.
    for (unsigned row = 0; row < data.numRows; ++row)
    {
        for (unsigned col = 0; col < data.numCols; ++col)
        {
            if (insideMask(model, col, row))
                continue;
            // Normalised grid coordinates need at least two rows and two columns; with one, the
            // divisor is zero.
            const double nx = double(col) / (data.numCols - 1);
            const double ny = double(row) / (data.numRows - 1);
            const float height = model.elevation.valid() ? model.elevation->getHeight(col, row) : 0.0f;
            const osg::Vec3d world = model.locator->toWorld(nx, ny, height);
            osg::Vec3d up = model.locator->toWorld(nx, ny, height + 1.0) - world;
            up.normalize();
            data.indices[row * data.numCols + col] = int(data.surfaceVerts->size());
            data.surfaceVerts->push_back(osg::Vec3f(world - data.centre));
            data.normals->push_back(osg::Vec3f(up));
            data.elevations->push_back(height);
        }
    }
    // Vertices appended after this count are skirt copies, not grid points.
    data.numGridVerts = data.surfaceVerts->size();

    // The skirt: each kept vertex of the perimeter again, lowered, with a copy of its normal.
    const float skirtRatio = _options.heightFieldSkirtRatio().value();
    if (skirtRatio > 0.0f)
    {
        // The tile width is measured across the middle row at height 0. A width of 1000 with a
        // ratio of 0.05 gives a skirt 50 units deep.
        const double tileWidth = (model.locator->toWorld(1.0, 0.5, 0.0) - model.locator->toWorld(0.0, 0.5, 0.0)).length();
        const float skirtHeight = float(tileWidth * skirtRatio);
        std::vector<unsigned> perimeter;
        // Walks the perimeter once, each corner once: row 0 by rising column, then the last
        // column, the last row backwards, and column 0 backwards. A 3 x 3 grid gives 0, 1, 2, 5,
        // 8, 7, 6, 3.
        for (unsigned col = 0; col < data.numCols; ++col)
            perimeter.push_back(col);
        for (unsigned row = 1; row < data.numRows; ++row)
            perimeter.push_back(row * data.numCols + data.numCols - 1);
        for (int col = int(data.numCols) - 2; col >= 0; --col)
            perimeter.push_back((data.numRows - 1) * data.numCols + unsigned(col));
        for (int row = int(data.numRows) - 2; row > 0; --row)
            perimeter.push_back(unsigned(row) * data.numCols);
        for (unsigned point : perimeter)
        {
            const int vertex = data.indices[point];
            if (vertex < 0)
                continue;
            const osg::Vec3f normal = (*data.normals)[vertex];
            // Each skirt vertex hangs below its edge vertex along that vertex's normal, which at
            // this point is still the local up.
            data.surfaceVerts->push_back((*data.surfaceVerts)[vertex] - normal * skirtHeight);
            data.normals->push_back(normal);
        }
    }

    // Runs after the skirt is appended, so the normals array it normalises already holds the
    // skirt's normals.
    tessellateSurface(data, _swapOrientation, _options.normalizeEdges().value(), _options.recalculateNormals().value());

    data.surface->setVertexArray(data.surfaceVerts.get());
    data.surface->setNormalArray(data.normals.get(), osg::Array::BIND_PER_VERTEX);
    return data.surface;
}

} // namespace MPTerrainEngine
} // namespace Drivers
} // namespace osgEarth
