/*
 * Generates a synthetic multi-storey building and writes it out as a tiled, paged scene with a
 * matching construction schedule. BuildingPlan::make first picks a nearly square grid of bays that
 * holds the requested element count. It then lays out slabs, columns, beams, facade walls,
 * windows, partitions, doors, stairs and a roof as boxes, and gives each element a cell level by
 * its size. buildCell turns one cell's elements into box geometry grouped by storey and kind.
 * writeBuilding removes an earlier building's files and writes the cells on worker threads. It
 * then writes an optional whole model, the schedule and element map, and finally the root, so the
 * root appears only after its cells exist.
 */
#include "BuildingGenerator.h"

#include "PagedModel.h"

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace lumora {

namespace {

// Dimensions in metres.
const float kSlabThickness = 0.25f;
const float kBeamDepth = 0.5f;
const float kBeamWidth = 0.3f;
const float kColumnSize = 0.5f;
const float kExteriorWallThickness = 0.3f;
const float kInteriorWallThickness = 0.15f;
const float kWindowSill = 0.9f;
const float kWindowHead = 2.7f;
// The window opening takes this share of a bay's clear width between column faces. In boxesOf it
// sizes the wall holes, and in make it sizes the glass elements.
const float kWindowShare = 0.55f;
const float kWindowThickness = 0.06f;
const float kWindowAlpha = 0.5f;
const float kDoorWidth = 0.9f;
const float kDoorHeight = 2.1f;
const float kDoorThickness = 0.05f;
// Twenty steps at 0.28 m give a 5.6 m run. make uses that run as the stair element's length, and
// boxesOf splits it into the same number of treads.
const int kStairSteps = 20;
const float kStairGoing = 0.28f;
const float kStairWidth = 1.2f;
// Upper floors are poured in zones of up to this many bays on each side, so 7 bays along x give
// zones of 3, 3 and 1 bays.
const int kSlabZoneBays = 3;
// The ground slab reaches past the facade walls' outer faces as a plinth; the roof overhangs them.
const float kGroundSlabThickness = 0.5f;
const float kGroundSlabOverhang = 0.5f;
const float kRoofThickness = 0.35f;
const float kRoofOverhang = 0.4f;
// Percentage of interior grid segments that typicalPartitions keeps, rounded up.
const int kPartitionPercent = 45;

// Tiling: level 0 cells hold three bays; the top level's cells are at least this many building
// radii, so that the home view's block holds the whole building; elements of at least this share of
// the footprint's longer side are building-scale and go to the top; the others go to the finest
// level whose cells are this many times their largest extent.
const int kFineCellBays = 3;
const std::size_t kMinimumLevels = 3;
const float kHomeBlockRadii = 2.7f;
const float kBuildingScale = 0.75f;
const float kCellPerExtent = 1.5f;

// isGeneratedFileName treats these four fixed names, the cell files with kCellExtension, and their
// write temporaries as files of a generated building.
const char* const kSourceModelName = "building.ifc";
const char* const kRootFileName = "building.tbm";
const char* const kWholeFileName = "whole.osgb";
const char* const kScheduleFileName = "schedule.json";
const char* const kElementMapFileName = "elementmap.json";
const char* const kCellExtension = ".osgb";

// Values start at 1 so that a trade indexes kTradeNames, kTradeStart and kTradeDays directly;
// index 0 of those arrays is unused. The trade number is also the second part of a task's
// "storey.trade" key.
enum Trade
{
    TradeSlab = 1,
    TradeColumns,
    TradeBeams,
    TradeFacade,
    TradePartitions,
    TradeStairs,
    TradeRoof
};
const char* const kTradeNames[] = {"", "slab", "columns", "beams", "facade", "partitions", "stairs", "roof"};
// Planned start offset and duration of each trade within a storey, in days (the roof of the top
// storey follows its facade).
const int kTradeStart[] = {0, 0, 4, 6, 10, 12, 9, 20};
// Storeys start twelve days apart, while a storey's own tasks run to day 20, or 25 with the roof,
// so consecutive storeys overlap in time.
const int kTradeDays[] = {0, 4, 3, 4, 10, 8, 3, 5};
const int kStoreyDays = 12;

// Facade walls and windows share one trade, as do partitions and doors, so one schedule task can
// hold elements of two kinds.
int tradeOf(ElementKind kind)
{
    switch (kind)
    {
    case ElementKind::Slab: return TradeSlab;
    case ElementKind::Column: return TradeColumns;
    case ElementKind::Beam: return TradeBeams;
    case ElementKind::ExteriorWall:
    case ElementKind::Window: return TradeFacade;
    case ElementKind::InteriorWall:
    case ElementKind::Door: return TradePartitions;
    case ElementKind::Stair: return TradeStairs;
    case ElementKind::Roof: return TradeRoof;
    }
    return TradeSlab;
}

// Names the per-storey groups in buildCell and the state sets built by stateSetFor.
const char* groupName(ElementKind kind)
{
    switch (kind)
    {
    case ElementKind::Slab: return "Slabs";
    case ElementKind::Column: return "Columns";
    case ElementKind::Beam: return "Beams";
    case ElementKind::ExteriorWall: return "Facade walls";
    case ElementKind::Window: return "Windows";
    case ElementKind::InteriorWall: return "Partitions";
    case ElementKind::Door: return "Doors";
    case ElementKind::Stair: return "Stairs";
    case ElementKind::Roof: return "Roof";
    }
    return "";
}

osg::Vec4 colourOf(ElementKind kind)
{
    switch (kind)
    {
    case ElementKind::Slab: return osg::Vec4(0.72f, 0.72f, 0.70f, 1.0f);
    case ElementKind::Column: return osg::Vec4(0.62f, 0.62f, 0.64f, 1.0f);
    case ElementKind::Beam: return osg::Vec4(0.58f, 0.55f, 0.52f, 1.0f);
    case ElementKind::ExteriorWall: return osg::Vec4(0.86f, 0.78f, 0.64f, 1.0f);
    case ElementKind::Window: return osg::Vec4(0.32f, 0.52f, 0.72f, 1.0f);
    case ElementKind::InteriorWall: return osg::Vec4(0.93f, 0.92f, 0.88f, 1.0f);
    case ElementKind::Door: return osg::Vec4(0.55f, 0.36f, 0.20f, 1.0f);
    case ElementKind::Stair: return osg::Vec4(0.68f, 0.66f, 0.62f, 1.0f);
    case ElementKind::Roof: return osg::Vec4(0.50f, 0.42f, 0.38f, 1.0f);
    }
    return osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f);
}

// A small deterministic generator (the standard distributions differ between libraries).
class Random
{
public:
    // The seed is mixed by a multiply and add; next() then applies three shift-xor steps. The same
    // seed therefore always gives the same sequence, which keeps floor plans and schedules
    // reproducible.
    explicit Random(unsigned int seed) : state(seed * 2654435761u + 0x9E3779B9u) {}
    unsigned int next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Returns a value in [0, n) as the remainder of next(); n must be positive.
    int below(int n) { return static_cast<int>(next() % static_cast<unsigned int>(n)); }

private:
    unsigned int state;
};

// The floor plan shared by every storey: which interior grid segments carry a partition, where
// its door sits, and which bays hold a stair.
struct FloorPlan
{
    // One wall segment between two neighbouring grid points; door chooses the opening position at
    // a third (0) or two thirds (nonzero) of the wall.
    struct Segment
    {
        bool alongX;   // the wall runs along x (on a grid line of constant y)
        int i, j;      // bay index along the wall, grid line index across it
        std::uint8_t door;
    };
    std::vector<Segment> candidates;   // every interior segment, in a seeded random order
    std::vector<Segment> partitions;   // the segments that carry a partition, in layout order
    std::vector<std::pair<int, int> > stairs;
    unsigned long fixed = 0;           // elements of a storey besides partitions, doors and stairs
    unsigned long zones = 0;           // slab pours of a storey

    // Elements one storey holds: the fixed ones, a wall and a door per partition, and one per
    // stair. For 2 x 2 bays with 2 partitions this is 34 + 4 + 1 = 39.
    unsigned long perStorey(unsigned long partitionCount) const
    {
        return fixed + 2 * partitionCount + stairs.size();
    }
    unsigned long typicalPartitions() const
    {
        // Rounds 45 % of the candidates up; 4 candidates give (180 + 99) / 100 = 2.
        return (candidates.size() * kPartitionPercent + 99) / 100;
    }
    // Keeps the first count candidates as partitions.
    void usePartitions(unsigned long count)
    {
        // The candidates are shuffled, so the first count form a seeded random pick, and the min
        // keeps count within the list. Sorting places along-x walls first, then orders by grid
        // line and bay, so every storey adds them in the same order.
        partitions.assign(candidates.begin(), candidates.begin() + std::min<std::size_t>(count, candidates.size()));
        std::sort(partitions.begin(), partitions.end(), [](const Segment& a, const Segment& b) {
            if (a.alongX != b.alongX)
                return a.alongX;
            return a.j != b.j ? a.j < b.j : a.i < b.i;
        });
    }
};

// Builds the plan that every storey shares. The same nx, ny and seed always produce the same plan,
// because the generator is consumed in a fixed order: door sides first, then the shuffle.
FloorPlan makeFloorPlan(int nx, int ny, unsigned int seed)
{
    FloorPlan plan;
    Random random(seed);
    std::vector<std::pair<int, int> > stairBays;
    // The centre bay always holds a stair, and grids of at least 60 bays get a second one near a
    // corner; for 8 x 8 bays these are (4, 4) and (1, 1).
    stairBays.push_back(std::make_pair(nx / 2, ny / 2));
    if (nx * ny >= 60)
        stairBays.push_back(std::make_pair(nx / 5, ny / 5));
    std::sort(stairBays.begin(), stairBays.end());
    stairBays.erase(std::unique(stairBays.begin(), stairBays.end()), stairBays.end());
    plan.stairs = stairBays;

    // Along-x candidates lie on the interior grid lines j = 1 .. ny-1, one per bay, and each draws
    // its door side. There are nx·(ny-1) + ny·(nx-1) candidates in all, for example 4 on a 2 x 2
    // grid.
    for (int j = 1; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            plan.candidates.push_back(FloorPlan::Segment{true, i, j, static_cast<std::uint8_t>(random.below(2))});
    // For along-y segments the fields are stored crosswise: i holds the bay index along y and j
    // the x grid line, following the Segment field comments.
    for (int i = 1; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            plan.candidates.push_back(FloorPlan::Segment{false, j, i, static_cast<std::uint8_t>(random.below(2))});
    // Fisher–Yates shuffle: each position from the end swaps with a seeded pick among the
    // positions up to and including itself.
    for (std::size_t k = plan.candidates.size(); k > 1; --k)
        std::swap(plan.candidates[k - 1], plan.candidates[static_cast<std::size_t>(random.below(static_cast<int>(k)))]);

    // Pour count: ceil(nx / 3) · ceil(ny / 3). For example, 7 x 5 bays give 3 · 2 = 6 zones.
    const unsigned long zones = static_cast<unsigned long>((nx + kSlabZoneBays - 1) / kSlabZoneBays) *
                                static_cast<unsigned long>((ny + kSlabZoneBays - 1) / kSlabZoneBays);
    // Columns stand on every grid point; beams run along every grid line in each bay.
    const unsigned long columns = static_cast<unsigned long>(nx + 1) * static_cast<unsigned long>(ny + 1);
    const unsigned long beams = static_cast<unsigned long>(nx) * (ny + 1) + static_cast<unsigned long>(ny) * (nx + 1);
    const unsigned long perimeter = 2ul * static_cast<unsigned long>(nx + ny);
    // For 2 x 2 bays: 1 zone + 9 columns + 12 beams + 4 walls + 8 windows = 34.
    plan.fixed = zones + columns + beams + 4 + perimeter;   // four facade walls, a window per perimeter bay
    plan.zones = zones;
    plan.usePartitions(plan.typicalPartitions());
    return plan;
}

// Accepts the corners in either order by sorting each axis, so callers may pass a span whose ends
// are reversed.
osg::BoundingBox boxOf(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return osg::BoundingBox(std::min(x0, x1), std::min(y0, y1), std::min(z0, z1), std::max(x0, x1), std::max(y0, y1),
                            std::max(z0, z1));
}

// Boxes of one element's geometry, in model coordinates.
void boxesOf(const Element& e, float storeyHeight, float bay, std::vector<osg::BoundingBox>& boxes)
{
    // The longer horizontal side sets the orientation, and a square box counts as along x. Kinds
    // not listed below are drawn as their single bounding box.
    boxes.clear();
    const osg::BoundingBox& b = e.box;
    const bool alongX = (b.xMax() - b.xMin()) >= (b.yMax() - b.yMin());
    switch (e.kind)
    {
    case ElementKind::ExteriorWall:
    {
        // A storey-high wall along one side of the building, covering the floor slab's edge, with a
        // window opening in each bay: a band below the sills and one above the heads along the
        // whole wall, and piers between the openings.
        const float length = alongX ? b.xMax() - b.xMin() : b.yMax() - b.yMin();
        const float start = alongX ? b.xMin() : b.yMin();
        // Opening count is the wall length in whole bays, at least one. A 16 m wall with an 8 m
        // bay gets 2 openings, a step of 8 m, and openings of 0.55 · 7.5 = 4.125 m.
        const int bays = std::max(1, static_cast<int>(std::lround(length / bay)));
        const float step = length / bays;
        const float opening = kWindowShare * std::max(0.0f, step - kColumnSize);
        const float floor = b.zMin() + kSlabThickness;
        const float sill = floor + kWindowSill;
        // The head is capped at the wall top, so a storey too low for the window head still yields
        // a valid band.
        const float head = std::min(b.zMax(), floor + kWindowHead);
        auto span = [&](float a0, float a1, float z0, float z1) {
            boxes.push_back(alongX ? boxOf(a0, b.yMin(), z0, a1, b.yMax(), z1) : boxOf(b.xMin(), a0, z0, b.xMax(), a1, z1));
        };
        span(start, start + length, b.zMin(), sill);
        span(start, start + length, head, b.zMax());
        float pier = start;
        // Each pier runs from the previous opening's end to the next opening's start. In the 16 m
        // example the piers end at 1.94, 6.06 to 9.94, and 14.06 to 16, so the wall becomes bays +
        // 3 boxes.
        for (int i = 0; i < bays; ++i)
        {
            const float open0 = start + (i + 0.5f) * step - 0.5f * opening;
            span(pier, open0, sill, head);
            pier = open0 + opening;
        }
        span(pier, start + length, sill, head);
        break;
    }
    case ElementKind::InteriorWall:
    {
        // A partition with a door opening at a third or two thirds of its length.
        const float length = alongX ? b.xMax() - b.xMin() : b.yMax() - b.yMin();
        const float start = alongX ? b.xMin() : b.yMin();
        // Must match the door placement in make, which uses the same fractions and formula, so the
        // door leaf fills this hole.
        const float at = e.variant ? 2.0f / 3.0f : 1.0f / 3.0f;
        // For a 7.5 m partition with the door at a third, the opening runs from (7.5 - 0.9) / 3 =
        // 2.2 m to 3.1 m along the wall.
        const float open0 = start + (length - kDoorWidth) * at;
        const float open1 = open0 + kDoorWidth;
        const float head = b.zMin() + kDoorHeight;
        // Three boxes: the wall before the opening, the wall after it, and the lintel above the
        // door head.
        float spans[3][4] = {{start, open0, b.zMin(), b.zMax()},
                             {open1, start + length, b.zMin(), b.zMax()},
                             {open0, open1, head, b.zMax()}};
        for (auto& s : spans)
            boxes.push_back(alongX ? boxOf(s[0], b.yMin(), s[2], s[1], b.yMax(), s[3])
                                   : boxOf(b.xMin(), s[0], s[2], b.xMax(), s[1], s[3]));
        break;
    }
    case ElementKind::Stair:
    {
        // A straight flight along x, each step solid down to the floor.
        const float riser = storeyHeight / kStairSteps;
        for (int s = 0; s < kStairSteps; ++s)
            boxes.push_back(boxOf(b.xMin() + s * kStairGoing, b.yMin(), b.zMin(), b.xMin() + (s + 1) * kStairGoing,
                                  b.yMax(), b.zMin() + (s + 1) * riser));
        break;
    }
    default:
        boxes.push_back(b);
        break;
    }
}

// Geometry arrays shared by every element of one cell with the same number of boxes.
class BoxGeometryCache
{
public:
    // Each call builds a fresh vertex array of 24 vertices per box, 4 per face, in a fixed face
    // order. Normals and triangle indices depend only on the box count, so geometries with equal
    // counts share them.
    osg::ref_ptr<osg::Geometry> make(const std::vector<osg::BoundingBox>& boxes)
    {
        const unsigned int n = static_cast<unsigned int>(boxes.size());
        Shared& shared = sharedFor(n);
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        vertices->reserve(24 * n);
        for (const osg::BoundingBox& b : boxes)
        {
            const float x0 = b.xMin(), y0 = b.yMin(), z0 = b.zMin(), x1 = b.xMax(), y1 = b.yMax(), z1 = b.zMax();
            const osg::Vec3 face[6][4] = {
                {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},   // -x
                {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},   // +x
                {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},   // -y
                {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},   // +y
                {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}},   // -z
                {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}};  // +z
            for (int f = 0; f < 6; ++f)
                for (int v = 0; v < 4; ++v)
                    vertices->push_back(face[f][v]);
        }
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(vertices.get());
        // The normal array and index list are attached to many geometries at once, so they must
        // not be changed for one element.
        geometry->setNormalArray(shared.normals.get(), osg::Array::BIND_PER_VERTEX);
        geometry->addPrimitiveSet(shared.triangles.get());
        return geometry;
    }

private:
    struct Shared
    {
        osg::ref_ptr<osg::Vec3Array> normals;
        osg::ref_ptr<osg::DrawElementsUShort> triangles;
    };

    Shared& sharedFor(unsigned int n)
    {
        // The cache is keyed by box count and lives in one BoxGeometryCache. buildCell makes a new
        // one per call, so worker threads do not share it.
        Shared& shared = byCount[n];
        if (shared.normals.valid())
            return shared;
        const osg::Vec3 normal[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        shared.normals = new osg::Vec3Array;
        shared.triangles = new osg::DrawElementsUShort(GL_TRIANGLES);
        for (unsigned int b = 0; b < n; ++b)
            for (int f = 0; f < 6; ++f)
            {
                for (int v = 0; v < 4; ++v)
                    shared.normals->push_back(normal[f]);
                // Indices are unsigned short, so one element may have at most 2730 boxes (24 ·
                // 2730 = 65520 vertices).
                const unsigned short base = static_cast<unsigned short>(24 * b + 4 * f);
                // Each quad of four vertices becomes two triangles, (0, 1, 2) and (0, 2, 3).
                const unsigned short quad[6] = {0, 1, 2, 0, 2, 3};
                for (unsigned short q : quad)
                    shared.triangles->push_back(static_cast<unsigned short>(base + q));
            }
        return shared;
    }

    std::map<unsigned int, Shared> byCount;
};

// One state set per element type, set on each element's geode as exporters write them: a material,
// and for the windows a translucent one (blended, in the transparent bin).
osg::ref_ptr<osg::StateSet> stateSetFor(ElementKind kind)
{
    osg::ref_ptr<osg::Material> material = new osg::Material;
    osg::Vec4 colour = colourOf(kind);
    // Windows get alpha 0.5 in every material colour, plus alpha blending and the transparent
    // render bin; every other kind stays opaque.
    const bool translucent = kind == ElementKind::Window;
    if (translucent)
        colour.a() = kWindowAlpha;
    material->setAmbient(osg::Material::FRONT_AND_BACK, colour);
    material->setDiffuse(osg::Material::FRONT_AND_BACK, colour);
    material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0.05f, 0.05f, 0.05f, colour.a()));
    osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet;
    stateSet->setName(std::string(groupName(kind)) + " material");
    stateSet->setAttributeAndModes(material.get(), osg::StateAttribute::ON);
    if (translucent)
    {
        stateSet->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), osg::StateAttribute::ON);
        stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    }
    return stateSet;
}

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
long daysFromCivil(int y, int m, int d)
{
    // Months are renumbered from March (March 0, January 10, February 11 of the previous year), so
    // a leap day falls at the end of the shifted year.
    y -= m <= 2;
    // Subtracting 399 before dividing makes the division round down for negative years, so earlier
    // dates still land in the right 400-year era.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

std::string civilFromDays(long z)
{
    // Inverse of daysFromCivil. It returns a zero-padded "YYYY-MM-DD" string, which the schedule
    // uses for all its dates.
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%04ld-%02u-%02u", y, m, d);
    return buffer;
}

std::string quoted(const std::string& text)
{
    // Escapes only double quotes and backslashes; every other character, including non-ASCII
    // bytes, is copied unchanged.
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string storeyName(int storey)
{
    // Storeys are numbered from 1 in names, so storey 0 is "Level 1".
    return "Level " + std::to_string(storey + 1);
}

} // namespace

// Both wall kinds map to "wall", so in names they differ only by element id.
const char* kindName(ElementKind kind)
{
    switch (kind)
    {
    case ElementKind::Slab: return "slab";
    case ElementKind::Column: return "column";
    case ElementKind::Beam: return "beam";
    case ElementKind::ExteriorWall: return "wall";
    case ElementKind::Window: return "Window";
    case ElementKind::InteriorWall: return "wall";
    case ElementKind::Door: return "Door";
    case ElementKind::Stair: return "stair";
    case ElementKind::Roof: return "roof";
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// Layout

BuildingPlan BuildingPlan::make(const BuildingSpec& spec)
{
    // Storey count: a nonzero spec.storeys is taken as asked; otherwise the cube root of half the
    // element count, clamped to 1..120. For example, 2000 elements give cbrt(1000) = 10 storeys.
    BuildingPlan plan;
    plan.spec = spec;
    const unsigned long wanted = spec.elements;
    plan.storeys = spec.storeys > 0
                       ? spec.storeys
                       : std::max(1, std::min(120, static_cast<int>(std::lround(std::cbrt(wanted / 2.0)))));

    // The last element is the roof; the storeys hold the others. The ground slab takes the place of
    // the ground storey's slab pours, so the storeys are filled as if that storey had its pours.
    const unsigned long inStoreys = wanted >= 2 ? wanted - 1 : wanted;
    // The ground storey has one ground slab in place of its zones pours, so it holds zones - 1
    // fewer elements. Adding that back lets the target be split evenly over storeys that all hold
    // equal counts.
    auto asIfPoured = [inStoreys](const FloorPlan& f) { return inStoreys + f.zones - 1; };

    // The smallest nearly square footprint whose storeys, with a typical share of partitions,
    // hold the elements; then as many partitions as make the storeys just hold them, so that the
    // building has the asked number of storeys (small buildings may need fewer).
    int nx = 2, ny = 2;
    FloorPlan floor = makeFloorPlan(nx, ny, spec.seed);
    const unsigned long asked = static_cast<unsigned long>(plan.storeys);
    // Grows ny, then nx, alternately (2x2, 2x3, 3x3, 3x4, ...) until the asked storeys with
    // typical partitions can hold the target. Each step rebuilds the floor plan from the same
    // seed.
    while (floor.perStorey(floor.typicalPartitions()) * asked < asIfPoured(floor))
    {
        if (ny <= nx)
            ++ny;
        else
            ++nx;
        floor = makeFloorPlan(nx, ny, spec.seed);
    }
    const unsigned long target = asIfPoured(floor);
    // Per-storey share of the target, rounded up.
    const unsigned long perTarget = (target + asked - 1) / asked;
    const unsigned long base = floor.perStorey(0);
    // Each partition adds a wall and a door, hence the halving, with +1 rounding up. If base 35
    // and perTarget 40 give 3 partitions, a storey holds 41 elements.
    floor.usePartitions(perTarget > base ? (perTarget - base + 1) / 2 : 0);
    const unsigned long perStorey = floor.perStorey(floor.partitions.size());
    // For 100 elements and 4 asked storeys: 2 x 2 bays suffice, the target is 99, and perTarget 25
    // is below base 35, so there are no partitions. The 35-element storeys then need only ceil(99
    // / 35) = 3 storeys.
    plan.storeys = static_cast<int>(std::min(asked, (target + perStorey - 1) / perStorey));
    plan.baysX = nx;
    plan.baysY = ny;

    const float B = plan.bay;
    const float H = plan.storeyHeight;
    // The grid is centred on the origin in x and y; gx and gy give the grid line positions.
    const float x0 = -0.5f * nx * B;
    const float y0 = -0.5f * ny * B;
    auto gx = [&](int i) { return x0 + i * B; };
    auto gy = [&](int j) { return y0 + j * B; };
    const float halfColumn = 0.5f * kColumnSize;

    // Ids start at 1001 and follow the order in which elements are added, which is also the order
    // of each task's ids.
    std::uint32_t nextId = 1001;
    plan.elements.reserve(wanted);
    unsigned long limit = inStoreys;
    // Silently drops elements once limit is reached, so the last storey may end partway through
    // its element list. The limit first stops at inStoreys, which keeps one slot free for the
    // roof.
    auto add = [&](ElementKind kind, int storey, const osg::BoundingBox& box, std::uint8_t variant) {
        if (plan.elements.size() >= limit)
            return false;
        Element e;
        e.id = nextId++;
        e.kind = kind;
        e.storey = static_cast<std::uint16_t>(storey);
        e.variant = variant;
        e.box = box;
        plan.elements.push_back(e);
        return true;
    };

    const float halfWall = 0.5f * kExteriorWallThickness;
    for (int k = 0; k < plan.storeys && plan.elements.size() < limit; ++k)
    {
        const float floorZ = k * H;
        const float ceilingZ = (k + 1) * H - kSlabThickness;
        const float beamBottom = ceilingZ - kBeamDepth;

        // The ground storey stands on the ground slab, one pour of building size reaching past the
        // facade walls. The floors above: one slab pour per zone of bays, the outer edges ending
        // inside the facade walls.
        if (k == 0)
        {
            // The ground slab is 0.5 m thick below the ground floor and reaches 0.5 m past the
            // walls' outer faces on every side.
            const float reach = halfWall + kGroundSlabOverhang;
            add(ElementKind::Slab, k,
                boxOf(gx(0) - reach, gy(0) - reach, floorZ - kGroundSlabThickness, gx(nx) + reach, gy(ny) + reach, floorZ), 0);
        }
        // With edge at zero, the outer zone slabs end on the outer grid lines, which are the
        // facade walls' centre lines.
        const float edge = 0.0f;
        // Zones start every 3 bays and clip at the grid end; for 7 bays along x they span bays
        // 0-3, 3-6 and 6-7. The k > 0 test skips them on the ground storey.
        for (int zi = 0; zi < nx && k > 0; zi += kSlabZoneBays)
            for (int zj = 0; zj < ny; zj += kSlabZoneBays)
            {
                const int i1 = std::min(nx, zi + kSlabZoneBays), j1 = std::min(ny, zj + kSlabZoneBays);
                add(ElementKind::Slab, k,
                    boxOf(gx(zi) - (zi == 0 ? edge : 0.0f), gy(zj) - (zj == 0 ? edge : 0.0f), floorZ - kSlabThickness,
                          gx(i1) + (i1 == nx ? edge : 0.0f), gy(j1) + (j1 == ny ? edge : 0.0f), floorZ),
                    0);
            }
        // Columns stand on the floor and stop at the beam bottoms; beams run between column faces
        // and reach up to the slab underside.
        for (int i = 0; i <= nx; ++i)
            for (int j = 0; j <= ny; ++j)
                add(ElementKind::Column, k,
                    boxOf(gx(i) - halfColumn, gy(j) - halfColumn, floorZ, gx(i) + halfColumn, gy(j) + halfColumn, beamBottom), 0);
        const float halfBeam = 0.5f * kBeamWidth;
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i < nx; ++i)
                add(ElementKind::Beam, k,
                    boxOf(gx(i) + halfColumn, gy(j) - halfBeam, beamBottom, gx(i + 1) - halfColumn, gy(j) + halfBeam, ceilingZ), 0);
        for (int i = 0; i <= nx; ++i)
            for (int j = 0; j < ny; ++j)
                add(ElementKind::Beam, k,
                    boxOf(gx(i) - halfBeam, gy(j) + halfColumn, beamBottom, gx(i) + halfBeam, gy(j + 1) - halfColumn, ceilingZ), 0);

        // Facade: a storey-high wall along each side (as authoring tools draw them), from the
        // underside of the floor slab, then a window in each bay.
        const float wallBottom = floorZ - kSlabThickness;
        // The first two sides run along x at the y = 0 and y = ny grid lines, the last two along
        // y. The window loop below relies on this order through s < 2.
        const osg::BoundingBox sides[4] = {
            boxOf(gx(0), gy(0) - halfWall, wallBottom, gx(nx), gy(0) + halfWall, ceilingZ),
            boxOf(gx(0), gy(ny) - halfWall, wallBottom, gx(nx), gy(ny) + halfWall, ceilingZ),
            boxOf(gx(0) - halfWall, gy(0), wallBottom, gx(0) + halfWall, gy(ny), ceilingZ),
            boxOf(gx(nx) - halfWall, gy(0), wallBottom, gx(nx) + halfWall, gy(ny), ceilingZ)};
        for (const osg::BoundingBox& side : sides)
            add(ElementKind::ExteriorWall, k, side, 0);
        const float halfGlass = 0.5f * kWindowThickness;
        // The opening is 0.55 · (B - 0.5). boxesOf cuts the same share from each wall step, and
        // since a facade wall spans whole bays its step equals B, so the glass lines up with the
        // holes.
        const float opening = kWindowShare * (B - kColumnSize);
        for (int s = 0; s < 4; ++s)
        {
            const bool alongX = s < 2;
            const osg::Vec3 c = sides[s].center();
            for (int i = 0; i < (alongX ? nx : ny); ++i)
            {
                // Centres the window in its bay, with equal margins of (B - opening) / 2 on both
                // sides.
                const float open0 = (alongX ? gx(i) : gy(i)) + 0.5f * (B - opening);
                const float open1 = open0 + opening;
                add(ElementKind::Window, k,
                    alongX ? boxOf(open0, c.y() - halfGlass, floorZ + kWindowSill, open1, c.y() + halfGlass, floorZ + kWindowHead)
                           : boxOf(c.x() - halfGlass, open0, floorZ + kWindowSill, c.x() + halfGlass, open1, floorZ + kWindowHead),
                    0);
            }
        }

        // Partitions up to the beams, then their doors.
        const float halfPartition = 0.5f * kInteriorWallThickness;
        // All partition walls of a storey are added before any of its doors, so walls get the
        // lower ids.
        std::vector<std::pair<osg::BoundingBox, std::uint8_t> > partitions;
        for (const FloorPlan::Segment& s : floor.partitions)
        {
            if (s.alongX)
                partitions.push_back(std::make_pair(
                    boxOf(gx(s.i) + halfColumn, gy(s.j) - halfPartition, floorZ, gx(s.i + 1) - halfColumn, gy(s.j) + halfPartition, beamBottom),
                    s.door));
            else
                partitions.push_back(std::make_pair(
                    boxOf(gx(s.j) - halfPartition, gy(s.i) + halfColumn, floorZ, gx(s.j) + halfPartition, gy(s.i + 1) - halfColumn, beamBottom),
                    s.door));
        }
        for (const auto& p : partitions)
            add(ElementKind::InteriorWall, k, p.first, p.second);
        const float halfLeaf = 0.5f * kDoorThickness;
        for (const auto& p : partitions)
        {
            const osg::BoundingBox& w = p.first;
            const bool alongX = (w.xMax() - w.xMin()) >= (w.yMax() - w.yMin());
            const float length = alongX ? w.xMax() - w.xMin() : w.yMax() - w.yMin();
            const float start = alongX ? w.xMin() : w.yMin();
            // Uses the same fraction and formula as the InteriorWall case of boxesOf, so the leaf
            // sits in that wall's opening.
            const float open0 = start + (length - kDoorWidth) * (p.second ? 2.0f / 3.0f : 1.0f / 3.0f);
            const osg::Vec3 c = w.center();
            add(ElementKind::Door, k,
                alongX ? boxOf(open0, c.y() - halfLeaf, floorZ, open0 + kDoorWidth, c.y() + halfLeaf, floorZ + kDoorHeight)
                       : boxOf(c.x() - halfLeaf, open0, floorZ, c.x() + halfLeaf, open0 + kDoorWidth, floorZ + kDoorHeight),
                0);
        }

        for (const auto& bayAt : floor.stairs)
        {
            // The flight starts 0.35 m past the column face at the bay's lower corner and runs
            // along x.
            const float sx = gx(bayAt.first) + halfColumn + 0.35f;
            const float sy = gy(bayAt.second) + halfColumn + 0.35f;
            // The stair box rises a full storey height, so it reaches the next floor level.
            add(ElementKind::Stair, k, boxOf(sx, sy, floorZ, sx + kStairSteps * kStairGoing, sy + kStairWidth, floorZ + H), 0);
        }
    }

    // The roof over the top storey, where the next floor slab would be, overhanging the facade.
    limit = wanted;
    if (wanted >= 2 && !plan.elements.empty())
    {
        // The roof sits on the storey of the last element added, at the height where that storey's
        // ceiling slab would be.
        const int top = plan.elements.back().storey;
        const float roofZ = (top + 1) * H - kSlabThickness;
        const float reach = halfWall + kRoofOverhang;
        add(ElementKind::Roof, top, boxOf(gx(0) - reach, gy(0) - reach, roofZ, gx(nx) + reach, gy(ny) + reach, roofZ + kRoofThickness),
            0);
    }

    // Cell levels as a tiler by element size makes them: level 0 of a few bays, each further level
    // twice the one below, up to a top level large enough that the home view (under four radii
    // out) has the whole building in its block of cells; at least three levels.
    const float fine = kFineCellBays * B;
    const osg::BoundingBox all = plan.bounds();
    const float radius = all.valid() ? all.radius() : fine;
    std::vector<float> sizes;
    sizes.push_back(fine);
    // Doubles from 3 bays until there are at least three levels and the top reaches 2.7 building
    // radii. For example, a 24 m fine cell and a 50 m radius give 24, 48, 96 and 192 m.
    while (sizes.size() < kMinimumLevels || sizes.back() < kHomeBlockRadii * radius)
        sizes.push_back(2.0f * sizes.back());
    // The sizes as a reader parses them back from "ranges", so that elements are placed in the
    // cells the keeper computes.
    const std::string ranges = formatRanges(sizes);
    // Only values followed by ';' are read back, so cellSizes holds exactly the values as they
    // were formatted.
    for (std::size_t start = 0, end; (end = ranges.find(';', start)) != std::string::npos; start = end + 1)
        plan.cellSizes.push_back(std::strtof(ranges.substr(start, end - start).c_str(), 0));
    // The footprint uses the full bounds, including the plinth and roof overhangs.
    plan.footprint = all.valid() ? std::max(all.xMax() - all.xMin(), all.yMax() - all.yMin()) : 0.0f;
    for (Element& e : plan.elements)
        e.level = static_cast<std::uint8_t>(plan.levelForBox(e.box));
    return plan;
}

// Doors and windows are named like "Level 2:Door:1234", all other elements like "beam[1234]".
std::string BuildingPlan::nameOf(const Element& e) const
{
    if (e.kind == ElementKind::Door || e.kind == ElementKind::Window)
        return storeyName(e.storey) + ":" + kindName(e.kind) + ":" + std::to_string(e.id);
    return std::string(kindName(e.kind)) + "[" + std::to_string(e.id) + "]";
}

int BuildingPlan::levelForBox(const osg::BoundingBox& box) const
{
    // When topLevel() is zero or less, every element goes to level 0.
    const int top = topLevel();
    if (top <= 0)
        return 0;
    const float horizontal = std::max(box.xMax() - box.xMin(), box.yMax() - box.yMin());
    const float extent = std::max(horizontal, box.zMax() - box.zMin());
    // Elements whose horizontal size reaches three quarters of the footprint, such as slabs
    // spanning the building, the roof and long facade walls, go to the top level.
    if (horizontal >= kBuildingScale * footprint)
        return top;
    // Returns the first level whose cells are at least 1.5 times the element's largest extent; a 3
    // m column needs a cell of at least 4.5 m.
    for (int level = 0; level < top; ++level)
        if (cellSizes[level] >= kCellPerExtent * extent)
            return level;
    return top;
}

// The key has the form "L01+3X-2Y+0Z": the level and the cellIndex of the box centre on each axis
// at that level's size. Cell file names and isCellFileStem follow this form.
std::string BuildingPlan::cellKeyOf(const Element& e) const
{
    const int level = e.level;
    const float s = cellSizes[level];
    const osg::Vec3 c = e.box.center();
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "L%02d%+dX%+dY%+dZ", level, cellIndex(c.x(), s), cellIndex(c.y(), s),
                  cellIndex(c.z(), s));
    return buffer;
}

std::string BuildingPlan::taskOf(const Element& e) const
{
    // The task key is storey number (from 1), a dot, then the trade; for example "3.4" is the
    // facade of the third storey.
    return std::to_string(e.storey + 1) + "." + std::to_string(tradeOf(e.kind));
}

std::map<std::string, std::vector<std::uint32_t> > BuildingPlan::cells() const
{
    std::map<std::string, std::vector<std::uint32_t> > result;
    // Cells hold indices into elements, not element ids. The map is ordered by key, which fixes
    // the order of the cell files.
    for (std::uint32_t i = 0; i < elements.size(); ++i)
        result[cellKeyOf(elements[i])].push_back(i);
    return result;
}

osg::BoundingBox BuildingPlan::bounds() const
{
    osg::BoundingBox all;
    for (const Element& e : elements)
        all.expandBy(e.box);
    return all;
}

osg::Vec3d BuildingPlan::homeCenter() const
{
    const osg::BoundingBox all = bounds();
    return all.valid() ? osg::Vec3d(all.center()) : osg::Vec3d();
}

osg::Vec3d BuildingPlan::homeEye() const
{
    const osg::BoundingBox all = bounds();
    // An empty plan uses a radius of 10 so the eye still sits away from the centre.
    const double radius = all.valid() ? all.radius() : 10.0;
    osg::Vec3d direction(-0.55, -1.0, 0.5);
    direction.normalize();
    // The eye sits 4 radii from the centre, to the −x and −y side and above.
    return homeCenter() + direction * (4.0 * radius);
}

// ---------------------------------------------------------------------------------------------
// Scene graph

osg::ref_ptr<osg::LOD> BuildingPlan::buildCell(const std::string& key, const std::vector<std::uint32_t>& members,
                                               const std::string& sourceFile) const
{
    // These caches live for one call, so cells built on different threads share no geometry or
    // state sets.
    BoxGeometryCache geometries;
    std::map<ElementKind, osg::ref_ptr<osg::StateSet> > stateSets;
    std::vector<osg::BoundingBox> boxes;

    // Children by storey; the doors form a child of their own with a shorter range, so they drop
    // out first as the eye moves away.
    const int level = key.size() > 2 ? std::atoi(key.substr(1, 2).c_str()) : 0;
    // The level is capped at the last size, so a key naming a higher level still finds a size.
    const float size = cellSizes[std::min<std::size_t>(static_cast<std::size_t>(level), cellSizes.size() - 1)];
    struct Bucket
    {
        std::map<ElementKind, std::vector<std::uint32_t> > byKind;
        osg::BoundingBox box;
    };
    std::map<std::pair<int, int>, Bucket> buckets;
    for (std::uint32_t index : members)
    {
        const Element& e = elements[index];
        // One bucket per storey, with doors in a second bucket of their own; the map keeps buckets
        // ordered by storey, then doors last.
        Bucket& bucket = buckets[std::make_pair(static_cast<int>(e.storey), e.kind == ElementKind::Door ? 1 : 0)];
        bucket.byKind[e.kind].push_back(index);
        bucket.box.expandBy(e.box);
    }

    std::vector<CellChild> children;
    for (auto& entry : buckets)
    {
        const int storey = entry.first.first;
        const bool fittings = entry.first.second == 1;
        osg::ref_ptr<osg::Group> sceneRoot = new osg::Group;
        sceneRoot->setName("Scene Root");
        // Each child root records the absolute path of the source model name as a "fileName" user
        // value.
        sceneRoot->setUserValue("fileName", sourceFile);
        for (auto& kindEntry : entry.second.byKind)
        {
            osg::ref_ptr<osg::Group> group = new osg::Group;
            group->setName(storeyName(storey) + " " + groupName(kindEntry.first));
            // The state set for a kind is made once per cell and shared by every geode of that
            // kind.
            osg::ref_ptr<osg::StateSet>& stateSet = stateSets[kindEntry.first];
            if (!stateSet.valid())
                stateSet = stateSetFor(kindEntry.first);
            for (std::uint32_t index : kindEntry.second)
            {
                const Element& e = elements[index];
                boxesOf(e, storeyHeight, bay, boxes);
                osg::ref_ptr<osg::Geode> geode = new osg::Geode;
                geode->setName(nameOf(e));
                geode->setStateSet(stateSet.get());
                geode->addDrawable(geometries.make(boxes).get());
                group->addChild(geode.get());
            }
            sceneRoot->addChild(group.get());
        }
        CellChild child;
        child.node = sceneRoot;
        child.center = entry.second.box.center();
        child.minRange = 0.0f;
        // Fittings drop out beyond 1.5 cell sizes, everything else beyond 3.
        child.maxRange = (fittings ? 1.5f : 3.0f) * size;
        children.push_back(child);
    }
    return makeCell(key, children);
}

osg::ref_ptr<osg::PagedLOD> BuildingPlan::buildRoot(const std::vector<std::string>& cellFiles) const
{
    const osg::BoundingBox all = bounds();
    const float radius = all.valid() ? all.radius() : 1.0f;
    // An empty plan gets a radius of 1 and the origin as centre.
    osg::ref_ptr<osg::PagedLOD> root = makePagedRoot(cellFiles, cellSizes, all.valid() ? all.center() : osg::Vec3(), radius);
    root->setName("building");
    root->setUserValue("home_eye", homeEye());
    root->setUserValue("home_center", homeCenter());
    root->setUserValue("home_up", osg::Vec3d(0.0, 0.0, 1.0));
    // "center" repeats the home centre, and "radius" the bounds radius used for the root.
    root->setUserValue("center", homeCenter());
    root->setUserValue("radius", static_cast<double>(radius));
    return root;
}

osg::ref_ptr<osg::Group> BuildingPlan::buildWhole(const std::vector<osg::ref_ptr<osg::LOD> >& cells) const
{
    osg::ref_ptr<osg::Group> whole = new osg::Group;
    whole->setName("building");
    // Flattens each cell's LOD into a plain group, so all children are always drawn; cells not
    // kept (null) are skipped.
    for (const osg::ref_ptr<osg::LOD>& cell : cells)
    {
        if (!cell.valid())
            continue;
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setName(cell->getName());
        // Adds the same child nodes the cell LOD holds, without copying them, so each node gets a
        // second parent.
        for (unsigned int i = 0; i < cell->getNumChildren(); ++i)
            group->addChild(cell->getChild(i));
        whole->addChild(group.get());
    }
    return whole;
}

// ---------------------------------------------------------------------------------------------
// Schedule and element map

namespace {

struct TaskRecord
{
    int storey = 0;
    int trade = 0;
    std::vector<std::uint32_t> ids;
};

// Declared here because storeyDays below takes the map this function returns.
std::map<std::pair<int, int>, TaskRecord> tasksOf(const BuildingPlan& plan);

// Planned days of a storey: to the end of its facade, or of its roof when it carries the roof.
long storeyDays(const std::map<std::pair<int, int>, TaskRecord>& tasks, int storey)
{
    // A storey with a roof task ends at day 20 + 5 = 25, any other at the end of its facade, day
    // 10 + 10 = 20.
    const bool roofed = tasks.count(std::make_pair(storey, static_cast<int>(TradeRoof))) != 0;
    const int last = roofed ? TradeRoof : TradeFacade;
    return kTradeStart[last] + kTradeDays[last];
}

std::map<std::pair<int, int>, TaskRecord> tasksOf(const BuildingPlan& plan)
{
    std::map<std::pair<int, int>, TaskRecord> tasks;
    for (const Element& e : plan.elements)
    {
        // The map orders tasks by storey, then trade, so every later loop sees each storey's
        // trades together and in trade order.
        TaskRecord& task = tasks[std::make_pair(static_cast<int>(e.storey), tradeOf(e.kind))];
        task.storey = e.storey;
        task.trade = tradeOf(e.kind);
        task.ids.push_back(e.id);
    }
    return tasks;
}

} // namespace

std::string BuildingPlan::scheduleJson() const
{
    const long base = daysFromCivil(2017, 3, 1);
    // Seeded from spec.seed, so the same spec gives the same actual dates. Each draw follows task
    // order, so a change in the task list shifts every later draw.
    Random random(spec.seed * 7919u + 13u);
    const std::map<std::pair<int, int>, TaskRecord> tasks = tasksOf(*this);
    // Storeys up to about 60 % of the building have been built; the next one is under way.
    const int builtStoreys = static_cast<int>(std::ceil(0.6 * storeys));

    std::string out = "[\n";
    bool first = true;
    int lastStorey = -1;
    for (const auto& entry : tasks)
    {
        const TaskRecord& task = entry.second;
        const long storeyStart = base + static_cast<long>(task.storey) * kStoreyDays;
        // A summary row is emitted before the first task of each storey, with the storey's planned
        // span.
        if (task.storey != lastStorey)
        {
            lastStorey = task.storey;
            out += std::string(first ? "" : ",\n") + "  {\"wbs\": " + quoted(std::to_string(task.storey + 1)) +
                   ", \"name\": " + quoted(storeyName(task.storey)) + ", \"summary\": true, \"type\": \"施工\"" +
                   ", \"startP\": " + quoted(civilFromDays(storeyStart)) +
                   ", \"finishP\": " + quoted(civilFromDays(storeyStart + storeyDays(tasks, task.storey))) + "}";
            first = false;
        }
        // Planned dates are the base date plus storey · 12 plus the trade offset; third-storey
        // beams start at 2 · 12 + 6 = 30 days past base.
        const long startP = storeyStart + kTradeStart[task.trade];
        const long finishP = startP + kTradeDays[task.trade];
        const std::string notes = std::to_string(task.ids.size()) + (task.ids.size() == 1 ? " element" : " elements");
        std::string line = "  {\"wbs\": " + quoted(std::to_string(task.storey + 1) + "." + std::to_string(task.trade)) +
                           ", \"name\": " + quoted(storeyName(task.storey) + " " + kTradeNames[task.trade]) +
                           ", \"type\": \"施工\", \"notes\": " + quoted(notes) +
                           ", \"startP\": " + quoted(civilFromDays(startP)) + ", \"finishP\": " + quoted(civilFromDays(finishP));
        if (task.storey < builtStoreys)
        {
            // The actual start lags the plan by 0 to 2 days. The actual finish moves by -1 to +4
            // days but is kept at least a day after the actual start.
            const long startA = startP + random.below(3);
            const long finishA = std::max(startA + 1, finishP + random.below(6) - 1);
            line += ", \"startA\": " + quoted(civilFromDays(startA)) + ", \"finishA\": " + quoted(civilFromDays(finishA));
        }
        else if (task.storey == builtStoreys)
        {
            line += ", \"startA\": " + quoted(civilFromDays(startP + random.below(3)));
        }
        // Every task line can begin with ",\n" because a summary row always precedes it.
        out += ",\n" + line + "}";
    }
    out += "\n]\n";
    return out;
}

std::string BuildingPlan::elementMapJson() const
{
    // The keys match taskOf and the schedule's "wbs" values, so each task maps to the ids of its
    // elements.
    const std::map<std::pair<int, int>, TaskRecord> tasks = tasksOf(*this);
    std::string out = "{\n";
    bool first = true;
    for (const auto& entry : tasks)
    {
        const TaskRecord& task = entry.second;
        out += std::string(first ? "" : ",\n") + "  " +
               quoted(std::to_string(task.storey + 1) + "." + std::to_string(task.trade)) + ": [";
        first = false;
        for (std::size_t i = 0; i < task.ids.size(); ++i)
        {
            if (i)
                out += ", ";
            out += std::to_string(task.ids[i]);
        }
        out += "]";
    }
    out += "\n}\n";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

bool isCellFileStem(const std::string& stem)
{
    // L%02d%+dX%+dY%+dZ
    std::size_t i = 0;
    // Consumes a run of digits starting at i and returns whether it found at least one.
    auto digits = [&]() {
        const std::size_t from = i;
        while (i < stem.size() && std::isdigit(static_cast<unsigned char>(stem[i])))
            ++i;
        return i > from;
    };
    // Exactly two level digits: the sign check below rejects a third digit at position 3.
    if (stem.size() < 3 || stem[0] != 'L' || !std::isdigit(static_cast<unsigned char>(stem[1])) ||
        !std::isdigit(static_cast<unsigned char>(stem[2])))
        return false;
    i = 3;
    // Each axis needs a sign, at least one digit and its letter, so "L01+3X-2Y+0Z" passes and
    // "L01+3X-2Y" does not.
    for (char axis : {'X', 'Y', 'Z'})
    {
        if (i >= stem.size() || (stem[i] != '+' && stem[i] != '-'))
            return false;
        ++i;
        if (!digits() || i >= stem.size() || stem[i] != axis)
            return false;
        ++i;
    }
    return i == stem.size();
}

// "name.part-PID-N.ext" -> "name.ext": the temporary a write left behind.
std::string withoutTemporaryPart(const std::string& fileName)
{
    // For example, "L00+0X+0Y+0Z.part-4711-2.osgb" becomes "L00+0X+0Y+0Z.osgb". The last dot must
    // come after ".part-", and the text between them must be digits and dashes only.
    const std::string::size_type part = fileName.find(".part-");
    if (part == std::string::npos)
        return fileName;
    const std::string::size_type ext = fileName.rfind('.');
    if (ext == std::string::npos || ext <= part)
        return fileName;
    const std::string middle = fileName.substr(part + 6, ext - part - 6);
    if (middle.empty() || middle.find_first_not_of("0123456789-") != std::string::npos)
        return fileName;
    return fileName.substr(0, part) + fileName.substr(ext);
}

} // namespace

bool isGeneratedFileName(const std::string& fileName)
{
    const std::string name = withoutTemporaryPart(fileName);
    // Temporaries are checked by the name they would have once written, so leftovers count as
    // generated files too.
    if (name == kRootFileName || name == kWholeFileName || name == kScheduleFileName || name == kElementMapFileName)
        return true;
    const std::string ext = kCellExtension;
    // A cell file needs the extension and a stem of the cell key form; the bare extension alone is
    // rejected by the size test.
    return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0 &&
           isCellFileStem(name.substr(0, name.size() - ext.size()));
}

bool writeBuilding(const BuildingSpec& spec, const std::string& dir, BuildingReport& report, std::string& error,
                   unsigned int threads)
{
    // All other options keep their defaults, so this form writes no whole model and reports no
    // progress.
    WriteOptions options;
    options.threads = threads;
    return writeBuilding(spec, dir, options, report, error);
}

bool writeBuilding(const BuildingSpec& spec, const std::string& dir, const WriteOptions& options, BuildingReport& report,
                   std::string& error)
{
    // Forwards progress only when a callback is set; this lambda is called only from the calling
    // thread.
    auto progress = [&](const std::string& stage, std::size_t done, std::size_t total) {
        if (options.progress)
            options.progress(stage, done, total);
    };
    std::error_code ec;
    // The error code is ignored here, and the directory test alone decides, so a folder that
    // already exists is accepted.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir))
    {
        error = "cannot create the directory " + dir;
        return false;
    }
    const std::string absoluteDir = std::filesystem::absolute(dir).lexically_normal().string();
    // The source model path is stored in every cell's child roots.
    const std::string sourceFile = osgDB::concatPaths(absoluteDir, kSourceModelName);

    // An earlier building's files go first, its root before its cells, so that the folder never
    // holds a root over missing cells nor cells of two buildings.
    unsigned int removed = 0;
    {
        std::vector<std::filesystem::path> stale;
        // An iteration error ends the scan quietly, and only the files found until then are
        // removed.
        for (std::filesystem::directory_iterator it(absoluteDir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && isGeneratedFileName(it->path().filename().string()))
                stale.push_back(it->path());
        // Puts the root name first, keeping the other files in order, so the root is removed
        // before any of its cells.
        std::stable_partition(stale.begin(), stale.end(),
                              [](const std::filesystem::path& p) { return p.filename() == kRootFileName; });
        for (const std::filesystem::path& path : stale)
        {
            // A failed remove counts only if the file still exists, so a file that vanished
            // meanwhile is not an error.
            if (!std::filesystem::remove(path, ec) && std::filesystem::exists(path))
            {
                error = "cannot remove " + path.string() + " of an earlier building";
                return false;
            }
            ++removed;
        }
    }

    progress("laying out", 0, spec.elements);
    const BuildingPlan plan = BuildingPlan::make(spec);
    const std::map<std::string, std::vector<std::uint32_t> > cells = plan.cells();
    progress("laying out", plan.elements.size(), spec.elements);

    // Pointers into the map stay valid while cells is unchanged, and position i of work matches
    // cellFiles[i] and kept[i].
    std::vector<const std::pair<const std::string, std::vector<std::uint32_t> >*> work;
    std::vector<std::string> cellFiles;
    for (const auto& cell : cells)
    {
        work.push_back(&cell);
        cellFiles.push_back(cell.first + kCellExtension);
    }
    // kept stays empty unless a whole model is wanted, so cells are otherwise released once
    // written.
    std::vector<osg::ref_ptr<osg::LOD> > kept(options.whole ? work.size() : 0);

    unsigned int threads = options.threads;
    // Zero threads means the hardware count clamped to 1..4; a hardware count of 0 still gives one
    // thread.
    if (threads == 0)
        threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next(0);
    std::atomic<std::size_t> written(0);
    std::mutex mutex;   // the first error and the progress calls
    std::string firstError;
    auto worker = [&]() {
        for (;;)
        {
            // Each index is taken by one worker only, so cells are built and written without
            // further locking.
            const std::size_t i = next++;
            if (i >= work.size())
                return;
            osg::ref_ptr<osg::LOD> cell = plan.buildCell(work[i]->first, work[i]->second, sourceFile);
            std::string cellError;
            if (!writeNodeAtomically(*cell, osgDB::concatPaths(absoluteDir, cellFiles[i]), &cellError))
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (firstError.empty())
                    firstError = cellError;
                // Pushes the counter past the end, so the other workers stop after their current
                // cell.
                next = work.size();
                return;
            }
            if (options.whole)
                kept[i] = cell;
            const std::size_t done = ++written;
            if (options.progress)
            {
                // The lock keeps progress calls from worker threads one at a time.
                std::lock_guard<std::mutex> lock(mutex);
                options.progress("cells", done, work.size());
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    // The calling thread also works, so threads - 1 extra threads are started.
    worker();
    for (std::thread& t : pool)
        t.join();
    if (!firstError.empty())
    {
        error = firstError;
        return false;
    }

    std::string wholeFile;
    if (options.whole)
    {
        progress("whole model", 0, 1);
        wholeFile = osgDB::concatPaths(absoluteDir, kWholeFileName);
        osg::ref_ptr<osg::Group> whole = plan.buildWhole(kept);
        // Releases the kept cells once the whole model holds their children.
        kept.clear();
        if (!writeNodeAtomically(*whole, wholeFile, &error))
            return false;
        progress("whole model", 1, 1);
    }

    // The root last: a reader never sees a root whose cells are not there yet.
    const std::string rootFile = osgDB::concatPaths(absoluteDir, kRootFileName);
    osg::ref_ptr<osg::PagedLOD> root = plan.buildRoot(cellFiles);
    // The schedule and element map are written before the root; the first failure stops the rest
    // and leaves its message in error.
    if (!writeTextAtomically(plan.scheduleJson(), osgDB::concatPaths(absoluteDir, kScheduleFileName), &error) ||
        !writeTextAtomically(plan.elementMapJson(), osgDB::concatPaths(absoluteDir, kElementMapFileName), &error) ||
        !writeNodeAtomically(*root, rootFile, &error))
        return false;

    // report is reset and filled only on success; every earlier failure leaves it untouched.
    report = BuildingReport();
    report.elements = plan.elements.size();
    report.storeys = plan.storeys;
    report.baysX = plan.baysX;
    report.baysY = plan.baysY;
    report.cellFiles = static_cast<unsigned int>(cells.size());
    report.cellSizes = plan.cellSizes;
    report.cellsPerLevel.assign(plan.cellSizes.size(), 0);
    for (const auto& cell : cells)
    {
        // The level is read from the two digits after 'L' in each cell key, and only levels within
        // range are counted.
        const int level = std::atoi(cell.first.substr(1, 2).c_str());
        if (level >= 0 && static_cast<std::size_t>(level) < report.cellsPerLevel.size())
            ++report.cellsPerLevel[level];
    }
    // Task count matches the rows the schedule and element map hold per storey and trade, not
    // counting summary rows.
    report.tasks = static_cast<unsigned int>(tasksOf(plan).size());
    report.removedFiles = removed;
    report.rootFile = rootFile;
    report.wholeFile = wholeFile;
    return true;
}

std::string summaryLine(const BuildingReport& report)
{
    std::string cellsText;
    // Cell counts per level are joined with " + ", for example "12 + 4 + 1".
    for (std::size_t level = 0; level < report.cellsPerLevel.size(); ++level)
        cellsText += (level ? " + " : "") + std::to_string(report.cellsPerLevel[level]);
    return "lumora-building: " + std::to_string(report.elements) + " elements on " + std::to_string(report.storeys) +
           " storeys (" + std::to_string(report.baysX) + " x " + std::to_string(report.baysY) + " bays), " +
           std::to_string(report.cellFiles) + " cells (" + cellsText + ", ranges " + formatRanges(report.cellSizes) +
           "), " + std::to_string(report.tasks) + " tasks -> " + report.rootFile +
           (report.wholeFile.empty() ? std::string() : " and " + report.wholeFile);
}

} // namespace lumora
