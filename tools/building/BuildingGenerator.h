#ifndef LUMORA_BUILDING_BUILDINGGENERATOR_H
#define LUMORA_BUILDING_BUILDINGGENERATOR_H

#include <osg/BoundingBox>
#include <osg/Group>
#include <osg/LOD>
#include <osg/PagedLOD>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A sample building for the viewer, the tests and the benchmarks: a multi-storey frame building
// (a ground slab, floor slabs, columns, beams, facade walls with windows, partitions with doors,
// stairs, a roof), one geode per
// element named with its id, tiled into paged cells on levels chosen by element size, with a
// construction schedule and an element map that lists the element ids of each task.
namespace lumora {

enum class ElementKind : std::uint8_t
{
    Slab,
    Column,
    Beam,
    ExteriorWall,
    Window,
    InteriorWall,
    Door,
    Stair,
    Roof
};
const int kElementKindCount = 9;

// Changes whenever the generated layout or tiling changes, so that stored fixtures are made again.
const int kLayoutVersion = 3;

// "slab", "column", ... (the prefix of bracketed element names).
const char* kindName(ElementKind kind);

struct BuildingSpec
{
    unsigned long elements = 2000;
    int storeys = 0;          // 0: chosen from the number of elements
    unsigned int seed = 1;
};

struct Element
{
    std::uint32_t id = 0;
    ElementKind kind = ElementKind::Slab;
    std::uint16_t storey = 0;   // 0 is the ground storey ("Level 1")
    std::uint8_t variant = 0;   // door position in a partition
    std::uint8_t level = 0;     // cell level, from the element's size
    osg::BoundingBox box;       // overall extent; the geometry follows from kind and box
};

class BuildingPlan
{
public:
    // Lays the building out: the footprint grows until the storeys hold the asked number of
    // elements, and the elements are laid storey by storey in construction order up to that
    // number exactly (the top storey may be incomplete, as on a site). The first element is the
    // ground slab, one pour of building size under the ground storey (in place of that storey's
    // slab pours); the last is the roof over the top storey, of building size too.
    static BuildingPlan make(const BuildingSpec& spec);

    // Element names: bracketed ids for most kinds ("wall[1001]"), colon fields for doors and
    // windows ("Level 2:Door:4711").
    std::string nameOf(const Element& element) const;
    // Cell level of an element, chosen by its size: building-scale elements (a horizontal extent of
    // at least three quarters of the footprint's longer side) on the top level, whose cells are
    // large enough for the home view's block to hold the whole building; every other element on the
    // finest level whose cells are at least 1.5 times its largest extent.
    int levelOf(const Element& element) const { return element.level; }
    int levelForBox(const osg::BoundingBox& box) const;
    int topLevel() const { return static_cast<int>(cellSizes.size()) - 1; }
    std::string cellKeyOf(const Element& element) const;
    // Construction task of an element: "<storey>.<trade>", storeys counted from 1.
    std::string taskOf(const Element& element) const;

    // Cell key -> indices into elements, in key order.
    std::map<std::string, std::vector<std::uint32_t> > cells() const;

    // One cell file's root: an LOD named key with one child per storey and trade group, each a
    // "Scene Root" group carrying the "fileName" of the source model.
    osg::ref_ptr<osg::LOD> buildCell(const std::string& key, const std::vector<std::uint32_t>& members,
                                     const std::string& sourceFile) const;
    // The paged root over the given cell files, with "ranges" and the home view user values.
    osg::ref_ptr<osg::PagedLOD> buildRoot(const std::vector<std::string>& cellFiles) const;
    // The whole building as one model: a plain group per cell, named as the cell, holding the cell's
    // children without its LOD ranges, so every element is drawn from any distance.
    osg::ref_ptr<osg::Group> buildWhole(const std::vector<osg::ref_ptr<osg::LOD> >& cells) const;

    std::string scheduleJson() const;
    std::string elementMapJson() const;

    osg::BoundingBox bounds() const;
    osg::Vec3d homeEye() const;
    osg::Vec3d homeCenter() const;

    BuildingSpec spec;
    int storeys = 0;
    int baysX = 0;
    int baysY = 0;
    float bay = 7.2f;
    float storeyHeight = 3.6f;
    std::vector<float> cellSizes;    // by level, as "ranges" gives them back
    float footprint = 0.0f;          // the longer horizontal side of the building's bounds
    std::vector<Element> elements;
};

struct BuildingReport
{
    unsigned long elements = 0;
    int storeys = 0;
    int baysX = 0;
    int baysY = 0;
    unsigned int cellFiles = 0;
    std::vector<unsigned int> cellsPerLevel;
    std::vector<float> cellSizes;
    unsigned int tasks = 0;
    unsigned int removedFiles = 0;   // of an earlier building
    std::string rootFile;
    std::string wholeFile;           // "" when not written
};

struct WriteOptions
{
    unsigned int threads = 0;   // 0: a few, by the machine's cores
    bool whole = false;         // also write dir/whole.osgb
    // Called from the writing thread as the work goes on: what is done, how much of how many.
    std::function<void(const std::string& stage, std::size_t done, std::size_t total)> progress;
};

// The files of the output folder that belong to a generated building: its root, cell files (and
// their temporaries), whole model, schedule and element map. Others are left alone.
bool isGeneratedFileName(const std::string& fileName);

// Writes dir/building.tbm, its cell files beside it, dir/schedule.json and dir/elementmap.json (and
// dir/whole.osgb when asked). The generated files of an earlier building in dir are removed first,
// so the folder holds this building only. Every file is written under a temporary name and renamed
// when complete; the root is written last.
bool writeBuilding(const BuildingSpec& spec, const std::string& dir, const WriteOptions& options, BuildingReport& report,
                   std::string& error);
bool writeBuilding(const BuildingSpec& spec, const std::string& dir, BuildingReport& report, std::string& error,
                   unsigned int threads = 0);

std::string summaryLine(const BuildingReport& report);

} // namespace lumora

#endif
