// The sample-building generator: exact element counts, element names and ids, the paged files it
// writes, and a schedule and element map that match the model.
#include <gtest/gtest.h>

#include "model/RoomKeeper.h"
#include "ScratchDirectory.h"

#include <BuildingGenerator.h>
#include <PagedModel.h>

#include <json/json.h>
#include <osg/Geode>
#include <osg/LOD>
#include <osg/Material>
#include <osg/ValueObject>
#include <osgDB/ReadFile>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace {

// A file that cannot be opened gives the empty string.
std::string contents(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The progress playback's element id rule: the text between the last "[" and the last "]", else
// the text after the last ":", else none.
int playbackId(const std::string& name)
{
    // "wall[1001]" has '[' at 4 and ']' at 9, so the id is "1001". "Level 2:Door:4711" has no
    // brackets, so the text after the last ':' gives 4711. The check close > open + 1 rejects an
    // empty "[]". atoi yields 0 for text with no leading digits.
    const std::string::size_type open = name.rfind('['), close = name.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open + 1)
        return std::atoi(name.substr(open + 1, close - open - 1).c_str());
    // The colon rule is only reached when the bracket rule did not apply, so "a:b[7]" gives 7.
    const std::string::size_type colon = name.rfind(':');
    if (colon != std::string::npos)
        return std::atoi(name.substr(colon + 1).c_str());
    return -1;
}

// TRAVERSE_ALL_CHILDREN visits every child of an LOD, not only the one in range, so geodes at
// every range are named. Duplicates are kept so that repeats can be counted.
class GeodeNames : public osg::NodeVisitor
{
public:
    GeodeNames() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override { names.push_back(geode.getName()); }
    std::vector<std::string> names;
};

// A building written once for the file tests of this program.
class WrittenBuilding : public ::testing::Test
{
protected:
    // The building is written once for the whole suite. dir is heap-allocated here and freed in
    // TearDownTestSuite.
    static void SetUpTestSuite()
    {
        dir = new std::string(scratchDirectory("building_2000"));
        spec.elements = 2000;
        spec.seed = 7;
        std::string error;
        ok = lumora::writeBuilding(spec, *dir, report, error, 2);
        // A failed ASSERT here only returns from the set-up and leaves ok false. Each test's SetUp
        // then stops on ok before reading missing files.
        ASSERT_TRUE(ok) << error;
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override { ASSERT_TRUE(ok); }

    // The tests share these statics and only read them.
    static std::string* dir;
    static lumora::BuildingSpec spec;
    static lumora::BuildingReport report;
    static bool ok;
};
std::string* WrittenBuilding::dir = nullptr;
lumora::BuildingSpec WrittenBuilding::spec;
lumora::BuildingReport WrittenBuilding::report;
bool WrittenBuilding::ok = false;

} // namespace

// storeys 0 leaves the storey count to the plan. expectedStoreys 0 skips that check, and 2000
// elements are expected to give 10 storeys.
TEST(BuildingPlan, HoldsExactlyTheAskedNumberOfElements)
{
    struct Case
    {
        unsigned long elements;
        int storeys;
        int expectedStoreys;   // 0: whatever the size gives
    } cases[] = {
        {1, 0, 0}, {300, 0, 0}, {2000, 0, 10}, {2000, 3, 3}, {12345, 0, 0}, {50000, 40, 40},
    };
    for (const Case& c : cases)
    {
        lumora::BuildingSpec spec;
        spec.elements = c.elements;
        spec.storeys = c.storeys;
        const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
        EXPECT_EQ(c.elements, plan.elements.size()) << c.elements << " elements";
        if (c.expectedStoreys)
            EXPECT_EQ(c.expectedStoreys, plan.storeys) << c.elements << " elements";
        int top = 0;
        for (std::size_t i = 0; i < plan.elements.size(); ++i)
        {
            // Ids are 1001 plus the index, so the element at index 5 has id 1006.
            ASSERT_EQ(1001u + i, plan.elements[i].id) << "ids run from 1001 in construction order";
            top = std::max(top, int(plan.elements[i].storey));
        }
        // The highest storey used must be storeys - 1. For example, a plan of 10 storeys must have
        // an element on storey 9.
        EXPECT_EQ(plan.storeys - 1, top) << c.elements << " elements: every storey holds elements";
    }
}

TEST(BuildingPlan, ElementsAreNamedWithTheirIds)
{
    lumora::BuildingSpec spec;
    spec.elements = 2000;
    const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
    std::map<lumora::ElementKind, int> kinds;
    std::set<std::string> names;
    for (const lumora::Element& e : plan.elements)
    {
        ++kinds[e.kind];
        const std::string name = plan.nameOf(e);
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_EQ(int(e.id), playbackId(name)) << name;
        // Doors and windows use the colon form with a 1-based level, so storey 1 is "Level 2".
        // Every other kind puts its id in brackets. playbackId must recover the id from both
        // forms.
        const bool colon = e.kind == lumora::ElementKind::Door || e.kind == lumora::ElementKind::Window;
        if (colon)
            EXPECT_EQ("Level " + std::to_string(e.storey + 1) + ":" + lumora::kindName(e.kind) + ":" + std::to_string(e.id), name);
        else
            EXPECT_EQ(std::string(lumora::kindName(e.kind)) + "[" + std::to_string(e.id) + "]", name);
        EXPECT_TRUE(e.box.valid()) << name;
    }
    // With 2000 elements, every one of the kElementKindCount kinds must occur at least once.
    EXPECT_EQ(std::size_t(lumora::kElementKindCount), kinds.size())
        << "walls, slabs, columns, beams, doors, windows, stairs, roof";
    // Lone elements built in lambdas pin the exact text of both forms without depending on a
    // generated plan.
    EXPECT_EQ("wall[1001]", plan.nameOf([] { lumora::Element e; e.id = 1001; e.kind = lumora::ElementKind::ExteriorWall; return e; }()));
    EXPECT_EQ("Level 2:Door:4711", plan.nameOf([] { lumora::Element e; e.id = 4711; e.storey = 1; e.kind = lumora::ElementKind::Door; return e; }()));
}

TEST(BuildingPlan, ElementsLieInTheCellsTheKeeperLooksThemUpIn)
{
    lumora::BuildingSpec spec;
    spec.elements = 5000;
    const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
    // The tests below need at least three levels of cell sizes.
    ASSERT_GE(plan.cellSizes.size(), 3u);
    for (const lumora::Element& e : plan.elements)
    {
        const int level = plan.levelOf(e);
        ASSERT_LT(level, int(plan.cellSizes.size())) << plan.nameOf(e);
        const float s = plan.cellSizes[level];
        const osg::Vec3 c = e.box.center();
        // The plan's key for an element must equal the name rebuilt from its level and the cell
        // indices of its box centre, using that level's cell size.
        ASSERT_EQ(makeCellName(level, cellIndexOf(c.x(), s), cellIndexOf(c.y(), s), cellIndexOf(c.z(), s)), plan.cellKeyOf(e))
            << plan.nameOf(e);
    }

    // From the home view the block of top-level cells holds the whole top level, so the building
    // shows as soon as the model is loaded.
    const osg::Vec3d eye = plan.homeEye();
    const int top = plan.topLevel();
    const float coarse = plan.cellSizes[top];
    char prefix[8];
    // Cell names start with "L" and a two-digit level. For example, top level 3 gives the prefix
    // "L03", and only the first three characters are compared.
    std::snprintf(prefix, sizeof(prefix), "L%02d", top);
    int topCells = 0;
    for (const auto& cell : plan.cells())
    {
        if (cell.first.compare(0, 3, prefix) != 0)
            continue;
        ++topCells;
        int x = 0, y = 0, z = 0;
        // The rest of a name such as "L03+1X-2Y+0Z" reads as x = 1, y = -2, z = 0, since %d
        // accepts the sign.
        ASSERT_EQ(3, std::sscanf(cell.first.c_str() + 3, "%dX%dY%dZ", &x, &y, &z));
        // Each top-level cell must be within one cell of the eye's cell on every axis, which puts
        // it inside the 3 x 3 x 3 block around the eye.
        EXPECT_LE(std::abs(x - cellIndexOf(eye.x(), coarse)), 1) << cell.first;
        EXPECT_LE(std::abs(y - cellIndexOf(eye.y(), coarse)), 1) << cell.first;
        EXPECT_LE(std::abs(z - cellIndexOf(eye.z(), coarse)), 1) << cell.first;
    }
    EXPECT_GT(topCells, 0) << "nothing on the top level to see from the home view";
}

// Elements go to levels by their size, as a tiler puts them: the storey-high facade walls along
// the building's sides, the ground slab and the roof on the top level, the slab pours on the level
// above the bay-sized parts. The 3 x 3 x 3 block of every level holds a bounded number of elements
// whatever the building's size: the top level a few walls per storey, the ground slab and the roof,
// the others what their fixed cell size holds.
TEST(BuildingPlan, LevelsFollowTheElementsSizeAndEveryBlockStaysBounded)
{
    struct Figures
    {
        int storeys = 0;
        std::size_t levels = 0;
        std::map<int, std::size_t> blockMax;   // level -> most elements in one 3 x 3 x 3 block
        std::map<int, std::set<lumora::ElementKind> > kinds;
    };
    // Elements are first counted per cell, keyed by (level, x, y, z). Then, for every occupied
    // cell, the 27 cells around it are summed. blockMax keeps the largest such sum per level;
    // blocks centred on empty cells are not measured.
    auto measure = [](unsigned long elements) {
        lumora::BuildingSpec spec;
        spec.elements = elements;
        const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
        Figures f;
        f.storeys = plan.storeys;
        f.levels = plan.cellSizes.size();
        std::map<std::tuple<int, int, int, int>, std::size_t> perCell;
        for (const lumora::Element& e : plan.elements)
        {
            const float s = plan.cellSizes[plan.levelOf(e)];
            const osg::Vec3 c = e.box.center();
            ++perCell[std::make_tuple(plan.levelOf(e), cellIndexOf(c.x(), s), cellIndexOf(c.y(), s), cellIndexOf(c.z(), s))];
            f.kinds[plan.levelOf(e)].insert(e.kind);
        }
        for (const auto& cell : perCell)
        {
            int level, x, y, z;
            std::tie(level, x, y, z) = cell.first;
            std::size_t block = 0;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz)
                    {
                        const auto it = perCell.find(std::make_tuple(level, x + dx, y + dy, z + dz));
                        // A neighbour with no elements adds 0 and is not inserted, so the loop
                        // over perCell stays valid.
                        block += it == perCell.end() ? 0 : it->second;
                    }
            f.blockMax[level] = std::max(f.blockMax[level], block);
        }
        return f;
    };
    // The two buildings differ by a factor of four in size.
    const Figures small = measure(120000), large = measure(480000);
    for (const Figures* f : {&small, &large})
    {
        SCOPED_TRACE(std::to_string(f->storeys) + " storeys");
        ASSERT_GE(f->blockMax.size(), 3u) << "elements on fewer than three levels";
        // The top level is the last index of cellSizes, whether or not lower levels hold elements.
        const int top = int(f->levels) - 1;
        ASSERT_TRUE(f->blockMax.count(top));
        EXPECT_EQ(std::set<lumora::ElementKind>(
                      {lumora::ElementKind::Slab, lumora::ElementKind::ExteriorWall, lumora::ElementKind::Roof}),
                  f->kinds.at(top))
            << "the top level holds the facade walls along the sides, the ground slab and the roof";
        // The bound is four walls per storey plus the ground slab and the roof. For example, 30
        // storeys allow 122 elements in one top-level block.
        EXPECT_LE(f->blockMax.at(top), std::size_t(4 * f->storeys + 2))
            << "the top block holds more than the facade walls, the ground slab and the roof";
        EXPECT_TRUE(f->kinds.at(0).count(lumora::ElementKind::Door)) << "the small parts are on level 0";
        EXPECT_TRUE(f->kinds.at(0).count(lumora::ElementKind::Window));
        EXPECT_TRUE(f->kinds.at(1).count(lumora::ElementKind::Slab)) << "the slab pours are on level 1";
    }
    // A larger building may add coarser levels on top but never loses levels.
    EXPECT_GE(large.levels, small.levels) << "the top level grows with the building";
    // The top level is skipped because its bound grows with the storey count. The other levels
    // have fixed cell sizes and are compared between the two buildings.
    for (const auto& level : large.blockMax)
    {
        if (level.first == int(large.levels) - 1)
            continue;
        // With the factor of 1.5, a level whose fullest block holds 40 elements in the small
        // building may hold at most 60 in the large one.
        ASSERT_TRUE(small.blockMax.count(level.first)) << "level " << level.first;
        // Both buildings fill whole blocks of the levels below the top; the larger one's are no
        // fuller than the share of partitions, which the layout varies to meet the element count,
        // allows.
        EXPECT_LE(double(level.second), 1.5 * double(small.blockMax.at(level.first)))
            << "level " << level.first << ": " << level.second << " elements in a block against "
            << small.blockMax.at(level.first) << " in a building 4 times smaller";
    }
}

// The building is closed: the first element is the ground slab under the ground storey and the
// last the roof over the top storey, both covering the facade walls, both on the top level (in
// view from the home view), each with an id, a task and a place in the element map like every
// other element.
TEST(BuildingPlan, AGroundSlabAndARoofOfBuildingSizeCloseTheBuilding)
{
    // Two elements are the fewest that hold both a ground slab and a roof.
    for (unsigned long elements : {2ul, 300ul, 2000ul, 50000ul})
    {
        SCOPED_TRACE(std::to_string(elements) + " elements");
        lumora::BuildingSpec spec;
        spec.elements = elements;
        const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
        ASSERT_EQ(elements, plan.elements.size());
        const lumora::Element& ground = plan.elements.front();
        const lumora::Element& roof = plan.elements.back();
        EXPECT_EQ(lumora::ElementKind::Slab, ground.kind);
        EXPECT_EQ(0, ground.storey);
        EXPECT_EQ(lumora::ElementKind::Roof, roof.kind);
        EXPECT_EQ(plan.storeys - 1, roof.storey);
        EXPECT_EQ("roof[" + std::to_string(roof.id) + "]", plan.nameOf(roof));
        // The roof's task is "<storeys>.7" and the ground slab's is "1.1", so a 10-storey plan
        // gives the roof "10.7".
        EXPECT_EQ(std::to_string(plan.storeys) + ".7", plan.taskOf(roof));
        EXPECT_EQ("1.1", plan.taskOf(ground));

        osg::BoundingBox walls;
        int slabsOnTheGround = 0;
        for (const lumora::Element& e : plan.elements)
        {
            if (e.kind == lumora::ElementKind::ExteriorWall)
                walls.expandBy(e.box);
            if (e.kind == lumora::ElementKind::Slab && e.storey == 0)
                ++slabsOnTheGround;
        }
        EXPECT_EQ(1, slabsOnTheGround) << "the ground slab takes the place of the ground storey's pours";
        EXPECT_EQ(plan.topLevel(), plan.levelOf(ground));
        EXPECT_EQ(plan.topLevel(), plan.levelOf(roof));
        // Small plans may have no facade walls, as with 2 elements, which are just the slab and
        // the roof. The cover checks then have nothing to compare against.
        if (!walls.valid())
            continue;
        for (const lumora::Element* e : {&ground, &roof})
        {
            // The ground slab and the roof must reach strictly past the walls on both sides in x
            // and y.
            EXPECT_LT(e->box.xMin(), walls.xMin()) << plan.nameOf(*e) << " does not cover the facade";
            EXPECT_LT(e->box.yMin(), walls.yMin()) << plan.nameOf(*e);
            EXPECT_GT(e->box.xMax(), walls.xMax()) << plan.nameOf(*e);
            EXPECT_GT(e->box.yMax(), walls.yMax()) << plan.nameOf(*e);
        }
        // The 0.5 tolerance lets the top of the ground slab sit at most half a unit above the
        // lowest wall bottom.
        EXPECT_LE(ground.box.zMax(), walls.zMin() + 0.5f) << "the ground slab is under the walls";
        EXPECT_GE(roof.box.zMax(), walls.zMax()) << "the roof is over the walls";
        // The roof's underside may be at most 0.01 above the wall tops.
        EXPECT_LE(roof.box.zMin(), walls.zMax() + 0.01f) << "the roof leaves a gap over the walls";
    }

    lumora::BuildingSpec one;
    one.elements = 1;
    const lumora::BuildingPlan single = lumora::BuildingPlan::make(one);
    ASSERT_EQ(1u, single.elements.size());
    // With one element, the ground slab comes first and there is nothing left for a roof.
    EXPECT_EQ(lumora::ElementKind::Slab, single.elements[0].kind) << "a building of one element is its ground slab";
}

TEST(BuildingPlan, TheSameSeedGivesTheSameBuilding)
{
    lumora::BuildingSpec a;
    a.elements = 3000;
    a.seed = 3;
    lumora::BuildingSpec b = a;
    lumora::BuildingSpec c = a;
    c.seed = 4;
    const lumora::BuildingPlan pa = lumora::BuildingPlan::make(a), pb = lumora::BuildingPlan::make(b),
                               pc = lumora::BuildingPlan::make(c);
    // Equal seeds must give byte-identical schedule and element-map JSON.
    EXPECT_EQ(pa.scheduleJson(), pb.scheduleJson());
    EXPECT_EQ(pa.elementMapJson(), pb.elementMapJson());
    bool differs = false;
    // The plans are compared index by index. One element of a different kind or centre is enough
    // to count as a different building.
    for (std::size_t i = 0; i < std::min(pa.elements.size(), pc.elements.size()); ++i)
        differs = differs || pa.elements[i].kind != pc.elements[i].kind ||
                  pa.elements[i].box.center() != pc.elements[i].box.center();
    EXPECT_TRUE(differs) << "another seed lays other partitions";
}

TEST_F(WrittenBuilding, TheRootReadsAsARoomKeeperOverTheCellFiles)
{
    EXPECT_EQ(2000u, report.elements);
    const std::string root = *dir + "/building.tbm";
    // The report gives the root as an absolute, lexically normalised path.
    EXPECT_EQ(std::filesystem::absolute(root).lexically_normal().string(), report.rootFile);
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(root);
    RoomKeeper* keeper = dynamic_cast<RoomKeeper*>(node.get());
    ASSERT_NE(nullptr, keeper);

    std::set<std::string> files;
    // The listing must match exactly: no file may be missing, and no extra file may appear.
    for (const auto& entry : std::filesystem::directory_iterator(*dir))
        files.insert(entry.path().filename().string());
    std::set<std::string> expected = {"building.tbm", "schedule.json", "elementmap.json"};
    for (const auto& cell : keeper->cells)
        expected.insert(cell.first + ".osgb");
    EXPECT_EQ(expected, files) << "the root, its cells beside it, the two JSON files and nothing else";
    EXPECT_EQ(report.cellFiles, keeper->cells.size());
    EXPECT_GE(keeper->levels.size(), 3u) << "cells on at least three levels";
    // The last entry of levels must be the top index of cellSizes.
    EXPECT_EQ(int(report.cellSizes.size()) - 1, *keeper->levels.rbegin()) << "the top level holds cells";
    EXPECT_EQ(report.cellSizes, keeper->cellSizes);

    osg::Vec3d eye, center, up, middle;
    double radius = 0.0;
    // The home view and the building's centre and radius are stored on the root as user values.
    EXPECT_TRUE(keeper->getUserValue("home_eye", eye));
    EXPECT_TRUE(keeper->getUserValue("home_center", center));
    EXPECT_TRUE(keeper->getUserValue("home_up", up));
    EXPECT_TRUE(keeper->getUserValue("center", middle));
    EXPECT_TRUE(keeper->getUserValue("radius", radius));
    EXPECT_EQ(osg::Vec3d(0, 0, 1), up);
    EXPECT_GT(radius, 10.0);
    EXPECT_GT((eye - center).length(), radius) << "the home eye stands outside the building";
    // The root already has a bound within twice the building's radius before any cell is read.
    EXPECT_LT(keeper->getBound().radius(), 2.0 * radius) << "the root is drawn before any cell is loaded";
}

TEST_F(WrittenBuilding, EveryCellIsANamedLodWithOneCentrePerChild)
{
    // Every element's "Scene Root" child names building.ifc in the output folder by its absolute
    // path. The test only compares that text.
    const std::string sourceFile = std::filesystem::absolute(*dir).lexically_normal().string() + "/building.ifc";
    const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
    std::multiset<std::string> geodes;
    for (const auto& entry : plan.cells())
    {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(*dir + "/" + entry.first + ".osgb");
        osg::LOD* lod = dynamic_cast<osg::LOD*>(node.get());
        ASSERT_NE(nullptr, lod) << entry.first;
        EXPECT_EQ(entry.first, lod->getName());
        std::string text;
        // The parsed CenterList must give exactly one centre per LOD child, and the LOD must hold
        // one range per child.
        ASSERT_TRUE(lod->getUserValue("CenterList", text)) << entry.first;
        std::vector<osg::Vec3f> centres;
        EXPECT_TRUE(parseCenterList(text, centres)) << entry.first;
        EXPECT_EQ(lod->getNumChildren(), centres.size()) << entry.first;
        EXPECT_EQ(lod->getNumChildren(), lod->getNumRanges()) << entry.first;
        for (unsigned int i = 0; i < lod->getNumChildren(); ++i)
        {
            EXPECT_EQ("Scene Root", lod->getChild(i)->getName()) << entry.first;
            std::string fileName;
            EXPECT_TRUE(lod->getChild(i)->getUserValue("fileName", fileName)) << entry.first;
            EXPECT_EQ(sourceFile, fileName);
            // Every child's range must be non-empty.
            EXPECT_LT(lod->getMinRange(i), lod->getMaxRange(i));
        }
        GeodeNames names;
        lod->accept(names);
        // A cell file holds as many geodes as the plan puts elements in that cell.
        EXPECT_EQ(entry.second.size(), names.names.size()) << entry.first;
        geodes.insert(names.names.begin(), names.names.end());
    }
    std::multiset<std::string> expected;
    for (const lumora::Element& e : plan.elements)
        expected.insert(plan.nameOf(e));
    // A multiset makes an element that appears in two cells show up as a count of 2.
    EXPECT_EQ(expected, geodes) << "one geode per element, each in one cell";
}

// As exporters write them: every element geode carries its type's one state set (shared within a
// file), and the windows are translucent.
TEST_F(WrittenBuilding, ElementGeodesShareOneStateSetPerTypeAndWindowsAreTranslucent)
{
    // Names are unique, as tested above, so each geode name maps back to one kind.
    const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
    std::map<std::string, lumora::ElementKind> kindOf;
    for (const lumora::Element& e : plan.elements)
        kindOf[plan.nameOf(e)] = e.kind;
    // apply(Group) also receives LODs, which are groups, so any state set above the elements is
    // counted. Geodes are collected without descending into them.
    class Geodes : public osg::NodeVisitor
    {
    public:
        Geodes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Group& group) override
        {
            groupsWithState += group.getStateSet() ? 1 : 0;
            traverse(group);
        }
        void apply(osg::Geode& geode) override { found.push_back(&geode); }
        std::vector<osg::Geode*> found;
        int groupsWithState = 0;
    };
    int windows = 0, shared = 0;
    for (const auto& entry : plan.cells())
    {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(*dir + "/" + entry.first + ".osgb");
        ASSERT_TRUE(node.valid()) << entry.first;
        Geodes geodes;
        node->accept(geodes);
        EXPECT_EQ(0, geodes.groupsWithState) << entry.first << ": state on groups, not on the elements";
        std::map<lumora::ElementKind, osg::StateSet*> byKind;
        for (osg::Geode* geode : geodes.found)
        {
            const lumora::ElementKind kind = kindOf.at(geode->getName());
            osg::StateSet* ss = geode->getStateSet();
            ASSERT_NE(nullptr, ss) << geode->getName();
            // emplace keeps the first state set seen for a kind. A later geode of that kind must
            // carry that same set, and known.second is false when it does.
            const auto known = byKind.emplace(kind, ss);
            EXPECT_EQ(known.first->second, ss) << geode->getName() << ": another state set than its type's";
            // shared counts geodes that reused a state set already seen for their kind in the same
            // file.
            shared += known.second ? 0 : 1;
            const osg::Material* material = dynamic_cast<const osg::Material*>(ss->getAttribute(osg::StateAttribute::MATERIAL));
            ASSERT_NE(nullptr, material) << geode->getName();
            const float alpha = material->getDiffuse(osg::Material::FRONT).a();
            if (kind == lumora::ElementKind::Window)
            {
                ++windows;
                // Windows need blending on, the transparent bin and a diffuse alpha of 0.5. Every
                // other kind needs blending off and alpha 1.
                EXPECT_TRUE(ss->getMode(GL_BLEND) & osg::StateAttribute::ON) << geode->getName();
                EXPECT_EQ(int(osg::StateSet::TRANSPARENT_BIN), ss->getRenderingHint()) << geode->getName();
                EXPECT_FLOAT_EQ(0.5f, alpha) << geode->getName();
            }
            else
            {
                EXPECT_FALSE(ss->getMode(GL_BLEND) & osg::StateAttribute::ON) << geode->getName();
                EXPECT_FLOAT_EQ(1.0f, alpha) << geode->getName();
            }
        }
        // Within one file, two kinds must never point at the same state set.
        std::set<osg::StateSet*> distinct;
        for (const auto& k : byKind)
            EXPECT_TRUE(distinct.insert(k.second).second) << entry.first << ": two types share a state set";
    }
    EXPECT_GT(windows, 0);
    // More reuses than windows shows the sharing is not limited to windows.
    EXPECT_GT(shared, windows) << "the state sets are not shared";
}

TEST_F(WrittenBuilding, ScheduleAndElementMapListEveryElementOnce)
{
    Json::Value schedule, map;
    Json::Reader reader;
    // The final false tells the reader not to keep comments.
    ASSERT_TRUE(reader.parse(contents(*dir + "/schedule.json"), schedule, false));
    ASSERT_TRUE(reader.parse(contents(*dir + "/elementmap.json"), map, false));
    ASSERT_TRUE(schedule.isArray());
    ASSERT_TRUE(map.isObject());

    std::set<std::string> taskCodes;
    int summaries = 0, withActual = 0;
    for (const Json::Value& task : schedule)
    {
        const std::string wbs = task["wbs"].asString();
        ASSERT_FALSE(wbs.empty());
        // Planned dates must have the shape YYYY-MM-DD, 10 characters with dashes at 4 and 7. In
        // that shape the string comparison below orders them by date.
        for (const char* key : {"startP", "finishP"})
        {
            const std::string date = task[key].asString();
            EXPECT_EQ(10u, date.size()) << wbs << " " << key << " " << date;
            EXPECT_EQ('-', date[4]);
            EXPECT_EQ('-', date[7]);
        }
        EXPECT_LE(task["startP"].asString(), task["finishP"].asString()) << wbs;
        // Summary rows, one per storey, have a code with no dot and are kept out of taskCodes.
        if (task["summary"].asBool())
        {
            ++summaries;
            EXPECT_EQ(std::string::npos, wbs.find('.')) << wbs;
            continue;
        }
        EXPECT_TRUE(taskCodes.insert(wbs).second) << wbs << " twice";
        EXPECT_EQ(std::string::npos, task["type"].asString().find("拆")) << "nothing is demolished";
        // Only tasks that have started carry startA. Some must have started and some not.
        if (task.isMember("startA"))
            ++withActual;
    }
    EXPECT_EQ(report.storeys, summaries);
    EXPECT_EQ(report.tasks, taskCodes.size());
    EXPECT_GT(withActual, 0);
    EXPECT_LT(withActual, int(taskCodes.size())) << "the upper storeys have not started";

    const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
    std::map<int, std::string> taskOfId;
    // The element map goes from a task code to an array of element ids. Every code must be a
    // schedule task, and every id may appear under one code only.
    for (const std::string& code : map.getMemberNames())
    {
        EXPECT_TRUE(taskCodes.count(code)) << code << " is in no schedule task";
        for (const Json::Value& id : map[code])
            EXPECT_TRUE(taskOfId.emplace(id.asInt(), code).second) << id.asInt() << " listed twice";
    }
    EXPECT_EQ(taskCodes.size(), map.getMemberNames().size());
    // As many distinct ids as elements, with no repeats, means every element is listed.
    ASSERT_EQ(plan.elements.size(), taskOfId.size());
    for (const lumora::Element& e : plan.elements)
        EXPECT_EQ(plan.taskOf(e), taskOfId[int(e.id)]) << plan.nameOf(e);
}

TEST(BuildingProgram, WritesTheBuildingAndOneSummaryLine)
{
    const std::string program = std::string(LUMORA_BINARY_DIR) + "/bin/lumora-building";
    const std::string dir = scratchDirectory("building_program");
    struct Case
    {
        const char* what;
        std::string arguments;
        int status;
    } cases[] = {
        {"no arguments", "", 2},
        {"no output folder", "--elements 300", 2},
        {"zero elements", "--elements 0 --out " + dir + "/zero", 2},
        {"not a number", "--elements 3x --out " + dir + "/bad", 2},
        {"unknown option", "--elements 300 --out " + dir + "/u --colour red", 2},
        {"good", "--elements 300 --levels 3 --seed 5 --out " + dir + "/good", 0},
    };
    for (const Case& c : cases)
    {
        const std::string output = dir + "/output.txt";
        // Both streams go into one file through the shell. On POSIX, std::system returns a wait
        // status, which the macros below decode.
        const int raw = std::system((program + " " + c.arguments + " > " + output + " 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << c.what;
        EXPECT_EQ(c.status, WEXITSTATUS(raw)) << c.what << ": " << contents(output);
        if (c.status == 0)
        {
            const std::string text = contents(output);
            // A successful run writes a single line, and with --levels 3 that line names 3
            // storeys.
            EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
            EXPECT_NE(std::string::npos, text.find("300 elements on 3 storeys")) << text;
            EXPECT_TRUE(std::filesystem::exists(dir + "/good/building.tbm"));
        }
    }
}

TEST(BuildingProgram, HelpDescribesEveryOption)
{
    const std::string program = std::string(LUMORA_BINARY_DIR) + "/bin/lumora-building";
    const std::string dir = scratchDirectory("building_help");
    // Help goes to stdout, and stderr must stay empty.
    const int raw = std::system((program + " --help > " + dir + "/out.txt 2> " + dir + "/err.txt").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(0, WEXITSTATUS(raw));
    const std::string text = contents(dir + "/out.txt");
    EXPECT_EQ("", contents(dir + "/err.txt"));
    for (const char* option : {"--elements", "--out", "--levels", "--seed", "--threads", "--whole", "--progress", "--help"})
    {
        // Requiring "\n  " before an option means it must start its own indented line. A mention
        // inside another line's text does not count.
        const std::string::size_type at = text.find(std::string("\n  ") + option);
        EXPECT_NE(std::string::npos, at) << option << " has no line of its own:\n" << text;
    }
    EXPECT_NE(std::string::npos, text.find("whole.osgb")) << text;
}

// Re-running into a used folder leaves only the second building's files (and whatever else the
// folder held); --whole adds one model of plain groups holding every element; --progress reports
// on stderr while stdout keeps its one summary line.
TEST(BuildingProgram, ASecondRunReplacesTheFirstBuilding)
{
    const std::string program = std::string(LUMORA_BINARY_DIR) + "/bin/lumora-building";
    const std::string dir = scratchDirectory("building_twice");
    const std::string out = dir + "/b";
    // run gives the exit status, or -1 if the program did not exit normally. Each run overwrites
    // out.txt and err.txt.
    auto run = [&](const std::string& arguments) {
        const int raw = std::system((program + " " + arguments + " > " + dir + "/out.txt 2> " + dir + "/err.txt").c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    auto listing = [&]() {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            files.insert(entry.path().filename().string());
        return files;
    };

    // The first run adds whole.osgb and progress on stderr.
    ASSERT_EQ(0, run("--elements 6000 --seed 2 --whole --progress --out " + out)) << contents(dir + "/err.txt");
    const std::string err = contents(dir + "/err.txt");
    // Progress must mention cells and reach "100 %".
    EXPECT_NE(std::string::npos, err.find("cells")) << "no progress with --progress: " << err;
    EXPECT_NE(std::string::npos, err.find("100 %")) << err;
    const std::string summary = contents(dir + "/out.txt");
    EXPECT_EQ(1, std::count(summary.begin(), summary.end(), '\n')) << summary;
    EXPECT_NE(std::string::npos, summary.find("whole.osgb")) << summary;
    const std::set<std::string> first = listing();
    ASSERT_TRUE(first.count("whole.osgb"));

    // The whole model: plain groups, no LOD, every element once.
    {
        osg::ref_ptr<osg::Node> whole = osgDB::readRefNodeFile(out + "/whole.osgb");
        ASSERT_TRUE(whole.valid());
        // LODs are counted and then traversed, so geodes below them would still be found.
        class Count : public osg::NodeVisitor
        {
        public:
            Count() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::LOD& lod) override
            {
                ++lods;
                traverse(lod);
            }
            void apply(osg::Geode& geode) override { names.insert(geode.getName()); ++geodes; }
            int lods = 0, geodes = 0;
            std::set<std::string> names;
        } count;
        whole->accept(count);
        EXPECT_EQ(0, count.lods) << "the whole model keeps LOD ranges";
        EXPECT_EQ(6000, count.geodes);
        // Equal counts of geodes and distinct names mean each of the 6000 elements appears once.
        EXPECT_EQ(6000u, count.names.size());
    }

    { std::ofstream(out + "/notes.txt") << "mine"; }
    { std::ofstream(out + "/L00+9X+9Y+9Z.part-1-1.osgb") << "a temporary left by a failed run"; }
    // Before this run the folder holds the first building, a file of the user's own, and a partial
    // cell file with a ".part-" name. The second run must remove every file it recognises as its
    // own, including the partial one, and keep notes.txt.
    ASSERT_EQ(0, run("--elements 300 --seed 2 --out " + out)) << contents(dir + "/err.txt");
    // Without --progress, and with stderr going to a file, nothing may be written to stderr.
    EXPECT_EQ("", contents(dir + "/err.txt")) << "progress without being asked, off a terminal";

    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(out + "/building.tbm");
    RoomKeeper* keeper = dynamic_cast<RoomKeeper*>(node.get());
    ASSERT_NE(nullptr, keeper);
    std::set<std::string> expected = {"building.tbm", "schedule.json", "elementmap.json", "notes.txt"};
    for (const auto& cell : keeper->cells)
        expected.insert(cell.first + ".osgb");
    EXPECT_EQ(expected, listing()) << "files of the first building stayed, or others went";
    EXPECT_EQ("mine", contents(out + "/notes.txt"));
    // The smaller building, written without --whole, leaves fewer files than the first run did.
    EXPECT_LT(expected.size(), first.size());
}

// Recognised names are the fixed output names and cell names of the form "L" plus two digits, a
// signed X, Y and Z, and ".osgb". Either form may carry ".part-<n>-<n>" before the extension.
// Another extension, a one-digit level, a missing axis, a space instead of a sign, a suffix after
// ".osgb" or a malformed part are not recognised.
TEST(BuildingProgram, KnowsItsOwnFileNames)
{
    struct Case
    {
        const char* name;
        bool generated;
    } cases[] = {
        {"building.tbm", true},         {"whole.osgb", true},          {"schedule.json", true},
        {"elementmap.json", true},      {"L00+0X-1Y+2Z.osgb", true},   {"L11-10X+3Y+0Z.osgb", true},
        {"L00+0X+0Y+0Z.part-12-3.osgb", true}, {"building.part-5-1.tbm", true},
        {"L00+0X+0Y+0Z.osgt", false},   {"L0+0X+0Y+0Z.osgb", false},   {"L00+0X+0Y.osgb", false},
        {"L00 0X+0Y+0Z.osgb", false},   {"notes.txt", false},          {"building.osgb", false},
        {"L00+0X+0Y+0Z.osgb.bak", false}, {"L00+0X+0Y+0Z.part-x.osgb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.generated, lumora::isGeneratedFileName(c.name)) << c.name;
}
