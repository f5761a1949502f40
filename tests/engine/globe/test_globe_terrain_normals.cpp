// The "mp" terrain engine's option "recalculatenormals": how it is read and written, and what
// it does to the normals of compiled terrain tiles.
#include "globe/mp/MPTerrainEngineNode.h"

#include <osgEarth/Map>
#include <osgEarth/TerrainEngineNode>
#include "globe/mp/MPTerrainEngineOptions.h"
#include "globe/mp/TileModelCompiler.h"

#include <gtest/gtest.h>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

namespace {

// Every pair becomes a child of a "terrain" config in the order given, and the options are read
// from that config as a map file's terrain block would be.
MPTerrainEngineOptions optionsFrom(const std::vector<std::pair<std::string, std::string> >& keys)
{
    Config conf("terrain");
    for (const auto& key : keys)
        conf.add(key.first, key.second);
    return MPTerrainEngineOptions(ConfigOptions(conf));
}

// Heights of a grid, row by row from the south edge.
osg::ref_ptr<osg::HeightField> heightField(unsigned cols, unsigned rows, const std::function<float(unsigned, unsigned)>& height)
{
    // The grid is allocated before any height is set. setHeight takes the column first, so the
    // callback receives (column, row).
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(cols, rows);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c)
            hf->setHeight(c, r, height(c, r));
    return hf;
}

// A locator whose up direction leans towards +x (heights shift the position east as they raise
// it), so the builder's normals (up) differ from the normals of a flat tile's triangles (+z).
class LeaningLocator : public TileLocator
{
public:
    osg::Vec3d toWorld(double nx, double ny, double height) const override
    {
        // Raising the height by 1 moves a point by (1, 0, 1). For example, (0.5, 0, 10) maps to
        // (30, 0, 10). The locator's up direction is therefore (1, 0, 1) normalised, which is
        // kLeaningUp, while heights of 0 keep every point in the plane z = 0.
        return osg::Vec3d(nx * 40.0 + height, ny * 40.0, height);
    }
};

const osg::Vec3f kUp(0.0f, 0.0f, 1.0f);
// kLeaningUp is (1, 0, 1) divided by √2, the direction LeaningLocator moves a point per unit of
// height.
const osg::Vec3f kLeaningUp(0.70710678f, 0.0f, 0.70710678f);
// The normal of the slope z = x.
const osg::Vec3f kSlope(-0.70710678f, 0.0f, 0.70710678f);

// With a grid size of 5, a compiled tile has 5 x 5 = 25 grid vertices. The elevation may be null,
// which one case below relies on.
osg::ref_ptr<TileModel> tile(const TileLocator* locator, osg::HeightField* elevation)
{
    osg::ref_ptr<TileModel> model = new TileModel;
    model->locator = locator;
    model->elevation = elevation;
    model->gridSize = 5;
    return model;
}

// Columns are 10 units apart (40 units over 5 samples) and column c is c * 10 high, so z = x
// across the tile. Each call builds a new model, so neighbours set on one case's tile never reach
// another's.
osg::ref_ptr<TileModel> slopeTile()
{
    // 5 x 5 samples over 40 x 40 units: height = x, a slope of 45 degrees.
    return tile(new PlanarTileLocator(0, 0, 40, 40),
                heightField(5, 5, [](unsigned c, unsigned) { return float(c) * 10.0f; }).get());
}

const osg::Vec3Array& normalsOf(const osg::Geometry& geometry)
{
    // The static_cast does no check: the compiled geometry must carry a Vec3Array of normals,
    // otherwise the reference is invalid.
    return *static_cast<const osg::Vec3Array*>(geometry.getNormalArray());
}

::testing::AssertionResult near(const osg::Vec3f& actual, const osg::Vec3f& expected)
{
    // The tolerance is on the length of the difference. The constants rounded to 0.70710678f lie
    // well inside it.
    if ((actual - expected).length() < 1e-4f)
        return ::testing::AssertionSuccess();
    // Both vectors are printed, so a failure inside a loop over normals shows which value was off.
    return ::testing::AssertionFailure() << "(" << actual.x() << ", " << actual.y() << ", " << actual.z()
                                         << ") is not (" << expected.x() << ", " << expected.y() << ", "
                                         << expected.z() << ")";
}

} // namespace

// Values are matched without regard to case against true/yes/on. Anything else, including "1",
// reads as set but false. An empty value, or no key at all, leaves the option unset with the
// default false.
TEST(TerrainNormalsOption, ReadsLikeTheEnginesOtherSwitches)
{
    // set is the expected isSet() result and on is the expected value().
    struct Case { const char* name; const char* value; bool set; bool on; };
    const Case cases[] = {
        {"true", "true", true, true}, {"yes", "yes", true, true}, {"on", "on", true, true},
        {"capitals", "TRUE", true, true}, {"mixed case", "On", true, true},
        {"false", "false", true, false}, {"no", "no", true, false}, {"off", "off", true, false},
        {"the text 1", "1", true, false}, {"any other word", "sometimes", true, false},
        {"empty value", "", false, false},
    };
    for (const Case& c : cases)
    {
        const MPTerrainEngineOptions options = optionsFrom({{"recalculatenormals", c.value}});
        EXPECT_EQ(options.recalculateNormals().isSet(), c.set) << c.name;
        EXPECT_EQ(options.recalculateNormals().value(), c.on) << c.name;
    }
    // With no keys, the driver name is still expected to be "mp".
    const MPTerrainEngineOptions absent = optionsFrom({});
    EXPECT_FALSE(absent.recalculateNormals().isSet());
    EXPECT_FALSE(absent.recalculateNormals().value());
    EXPECT_EQ(absent.getDriver(), "mp");
}

// Keys read alongside recalculatenormals. A lower-case range_mode is not recognised, so it stays
// unset and falls back to DISTANCE_FROM_EYE_POINT. Only the capitalised name selects
// PIXEL_SIZE_ON_SCREEN.
TEST(TerrainNormalsOption, OtherKeysAndRangeModeLetterCase)
{
    const MPTerrainEngineOptions options = optionsFrom(
        {{"skirt_ratio", "0.25"}, {"range_mode", "pixel_size_on_screen"}, {"color", "#ff000080"}, {"normalize_edges", "yes"}});
    EXPECT_FLOAT_EQ(options.heightFieldSkirtRatio().value(), 0.25f);
    EXPECT_FALSE(options.rangeMode().isSet()) << "range modes are matched in capitals only";
    EXPECT_EQ(options.rangeMode().value(), osg::LOD::DISTANCE_FROM_EYE_POINT);
    // The colour keeps its alpha byte through the round trip.
    EXPECT_EQ(options.color().value().toHTML(), "#ff000080");
    EXPECT_TRUE(options.normalizeEdges().value());

    const MPTerrainEngineOptions pixel = optionsFrom({{"range_mode", "PIXEL_SIZE_ON_SCREEN"}});
    EXPECT_EQ(pixel.rangeMode().value(), osg::LOD::PIXEL_SIZE_ON_SCREEN);
}

// "on" is written back as "true", exactly once, as the last child after the engine's other keys
// given here.
TEST(TerrainNormalsOption, WrittenOnlyWhenSetAndLastOfTheEnginesKeys)
{
    const Config written = optionsFrom({{"recalculatenormals", "on"}, {"normalize_edges", "true"}, {"skirt_ratio", "0.1"}}).getConfig();
    EXPECT_EQ(written.value("recalculatenormals"), "true");
    EXPECT_EQ(written.children("recalculatenormals").size(), 1u);
    ASSERT_FALSE(written.children().empty());
    EXPECT_EQ(written.children().back().key(), "recalculatenormals");

    const Config unset = optionsFrom({{"normalize_edges", "true"}}).getConfig();
    EXPECT_FALSE(unset.hasChild("recalculatenormals"));
    // skirt_ratio was not in this config, so nothing is written for it.
    EXPECT_FALSE(unset.hasChild("skirt_ratio")) << "members not set write nothing";

    // A default-built option becomes set once it is assigned, so false is written rather than left
    // out.
    MPTerrainEngineOptions assigned;
    assigned.recalculateNormals() = false;
    EXPECT_EQ(assigned.getConfig().value("recalculatenormals"), "false");
}

// All three extensions must map to the engine's reader-writer. The factory must then build an
// MPTerrainEngineNode from terrain options naming the "mp" driver, and that node must report the
// recalculatenormals value it was given.
TEST(TerrainNormalsOption, EngineDriverIsRegisteredAndTakesTheMapsTerrainOptions)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    for (const char* extension : {"osgearth_engine_mp", "osgearth_engine_mp_tile", "osgearth_engine_mp_standalone_tile"})
    {
        osgDB::ReaderWriter* rw = registry->getReaderWriterForExtension(extension);
        ASSERT_NE(rw, nullptr) << extension;
        // at() throws if the extension is not listed, which fails the test rather than comparing
        // an empty description.
        EXPECT_EQ(rw->supportedExtensions().at(extension), "osgEarth MP Terrain Engine") << extension;
    }

    Config conf("terrain");
    conf.add("driver", "mp");
    conf.add("recalculatenormals", "yes");
    // The braces keep this from parsing as a function declaration, which the parenthesised form
    // would be.
    const TerrainOptions terrainOptions{ConfigOptions(conf)};
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<TerrainEngineNode> made = TerrainEngineNodeFactory::create(map.get(), terrainOptions);
    // The dynamic_cast yields null if another kind of engine were made, and the ASSERT stops the
    // test before the pointer is used.
    MPTerrainEngineNode* engine = dynamic_cast<MPTerrainEngineNode*>(made.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->getTerrainOptions().recalculateNormals().value());
}

// Unless recalculation is on, the slope tile keeps the planar locator's up (+z) at every vertex.
// Its own slope does not change that, and neither does normalize_edges with a high west neighbour.
TEST(TerrainNormals, OffKeepsTheLocalUpDirection)
{
    struct Case { const char* name; std::vector<std::pair<std::string, std::string> > keys; };
    const Case cases[] = {
        {"no key", {}},
        {"normalize_edges alone", {{"normalize_edges", "true"}}},
        {"recalculatenormals off", {{"recalculatenormals", "off"}, {"normalize_edges", "true"}}},
    };
    for (const Case& c : cases)
    {
        const MPTerrainEngineOptions options = optionsFrom(c.keys);
        osg::ref_ptr<TileModel> model = slopeTile();
        // A neighbour 100 units high all over, which must have no effect while recalculation is
        // off.
        model->neighbors[TileModel::WEST] = heightField(5, 5, [](unsigned, unsigned) { return 100.0f; });
        osg::ref_ptr<osg::Geometry> surface = TileModelCompiler(options).compileTile(*model);
        ASSERT_EQ(surface->getNumPrimitiveSets(), 1u) << c.name;
        // 4 x 4 quads, 2 triangles each, 3 indices per triangle: 96 indices.
        EXPECT_EQ(surface->getPrimitiveSet(0)->getNumIndices(), 4u * 4u * 6u) << c.name;
        for (const osg::Vec3f& n : normalsOf(*surface))
            EXPECT_TRUE(near(n, kUp)) << c.name;
    }
}

// With recalculation on, normals follow the triangles: the plane slope gives kSlope everywhere. A
// flat tile gives +z even though its locator leans. Only a tile without elevation keeps the
// builder's leaning normals.
TEST(TerrainNormals, OnFollowsTheTrianglesOfTilesWithElevation)
{
    // skirt_ratio 0 keeps the normal array to the 25 grid vertices.
    const MPTerrainEngineOptions on = optionsFrom({{"recalculatenormals", "true"}, {"skirt_ratio", "0"}});

    osg::ref_ptr<osg::Geometry> slope = TileModelCompiler(on).compileTile(*slopeTile());
    ASSERT_EQ(normalsOf(*slope).size(), 25u);
    for (const osg::Vec3f& n : normalsOf(*slope))
        EXPECT_TRUE(near(n, kSlope)) << "every vertex of a plane slope gets the slope's normal";

    // A flat tile whose up direction leans: recomputation turns the normals to the triangles'.
    osg::ref_ptr<LeaningLocator> leaning = new LeaningLocator;
    // All heights are 0, so LeaningLocator puts every vertex at z = 0. The triangles' normal is
    // then +z rather than the locator's kLeaningUp.
    osg::ref_ptr<osg::Geometry> flat = TileModelCompiler(on).compileTile(
        *tile(leaning.get(), heightField(5, 5, [](unsigned, unsigned) { return 0.0f; }).get()));
    for (const osg::Vec3f& n : normalsOf(*flat))
        EXPECT_TRUE(near(n, kUp));

    osg::ref_ptr<osg::Geometry> noElevation = TileModelCompiler(on).compileTile(*tile(leaning.get(), nullptr));
    ASSERT_EQ(normalsOf(*noElevation).size(), 25u);
    for (const osg::Vec3f& n : normalsOf(*noElevation))
        EXPECT_TRUE(near(n, kLeaningUp)) << "a tile without an elevation height field keeps the builder's normals";
}

// A flat leaning tile with skirts and a one-point mask. Grid normals come from the remaining flat
// triangles (+z). The grid vertex no remaining triangle uses ends as a zero vector. Skirt vertices
// keep the locator's kLeaningUp.
TEST(TerrainNormals, SkirtsKeepTheirCopiesAndUnusedVerticesEndZero)
{
    const MPTerrainEngineOptions on = optionsFrom({{"recalculatenormals", "true"}, {"skirt_ratio", "0.05"}});
    osg::ref_ptr<LeaningLocator> leaning = new LeaningLocator;
    osg::ref_ptr<TileModel> model = tile(leaning.get(), heightField(5, 5, [](unsigned, unsigned) { return 0.0f; }).get());
    // A mask of one point at grid point (2, 2): it drops nothing but touches the four quads around it.
    model->masks.push_back(MaskExtent{2.0, 2.0, 2.0, 2.0});

    osg::ref_ptr<osg::Geometry> surface = TileModelCompiler(on).compileTile(*model);
    const osg::Vec3Array& normals = normalsOf(*surface);
    // The perimeter of a 5 x 5 grid holds 4 * 5 - 4 = 16 vertices, one skirt vertex each.
    ASSERT_EQ(normals.size(), 25u + 16u) << "grid vertices, then the perimeter's skirt";
    // The four quads around (2, 2) are dropped, leaving 12 quads of 6 indices: 72.
    EXPECT_EQ(surface->getPrimitiveSet(0)->getNumIndices(), (16u - 4u) * 6u);
    for (unsigned i = 0; i < 25; ++i)
        EXPECT_TRUE(near(normals[i], i == 2 * 5 + 2 ? osg::Vec3f() : kUp)) << "grid vertex " << i;
    for (unsigned i = 25; i < normals.size(); ++i)
        EXPECT_TRUE(near(normals[i], kLeaningUp)) << "skirt vertex " << i;
}

// Only neighbours with the tile's 5 x 5 size blend into the edge normals. A 4 x 4 neighbour is
// ignored. Neighbours that continue the slope leave the edges as they were.
TEST(TerrainNormals, EdgesTakeInMatchingNeighboursOnly)
{
    // Level plateaus to the west and to the east: when a neighbour takes part, its flat triangles
    // turn the slope tile's edge normals towards up.
    const MPTerrainEngineOptions edges = optionsFrom(
        {{"recalculatenormals", "true"}, {"normalize_edges", "true"}, {"skirt_ratio", "0"}});
    const MPTerrainEngineOptions noEdges = optionsFrom({{"recalculatenormals", "true"}, {"skirt_ratio", "0"}});
    // A cols x cols plateau 200 units high everywhere.
    auto cliff = [](unsigned cols) { return heightField(cols, cols, [](unsigned, unsigned) { return 200.0f; }); };

    // A size of 0 means no plateau on that side. The changed flags compare each edge against the
    // baseline compiled without normalize_edges.
    struct Case { const char* name; unsigned westSize; unsigned eastSize; bool westChanged; bool eastChanged; };
    const Case cases[] = {
        {"both match", 5, 5, true, true},
        {"west of another size", 4, 5, false, true},
        {"continuing slope", 0, 0, false, false},
    };
    // The baseline is compiled once with recalculation but without edge blending.
    const osg::ref_ptr<osg::Geometry> plain = TileModelCompiler(noEdges).compileTile(*slopeTile());
    for (const Case& c : cases)
    {
        osg::ref_ptr<TileModel> model = slopeTile();
        if (c.westSize)
            model->neighbors[TileModel::WEST] = cliff(c.westSize);
        if (c.eastSize)
            model->neighbors[TileModel::EAST] = cliff(c.eastSize);
        if (!c.westSize)
        {
            // Neighbours that continue the slope: the edge normals stay the slope's.
            model->neighbors[TileModel::WEST] = heightField(5, 5, [](unsigned col, unsigned) { return float(col) * 10.0f - 40.0f; });
            // The west neighbour's last column is 4 * 10 - 40 = 0, matching this tile's column 0.
            // The east neighbour's column 0 is 40, matching this tile's column 4. Together they
            // make one continuous slope.
            model->neighbors[TileModel::EAST] = heightField(5, 5, [](unsigned col, unsigned) { return float(col) * 10.0f + 40.0f; });
        }
        osg::ref_ptr<osg::Geometry> surface = TileModelCompiler(edges).compileTile(*model);
        const osg::Vec3Array& normals = normalsOf(*surface);
        for (unsigned row = 0; row < 5; ++row)
        {
            // These are the first and last vertices of the row.
            const unsigned west = row * 5, east = row * 5 + 4;
            EXPECT_EQ(!near(normals[west], normalsOf(*plain)[west]), c.westChanged) << c.name << ", west row " << row;
            EXPECT_EQ(!near(normals[east], normalsOf(*plain)[east]), c.eastChanged) << c.name << ", east row " << row;
            // Columns 1 to 3 touch only this tile's own triangles, so no neighbour can move them
            // off kSlope.
            for (unsigned col = 1; col < 4; ++col)
                EXPECT_TRUE(near(normals[row * 5 + col], kSlope)) << c.name << ": inner vertices are untouched";
            // A blended edge normal must still have unit length.
            EXPECT_NEAR(normals[west].length(), 1.0f, 1e-5f) << c.name;
        }
        // kSlope's x is about -0.707. The plateau's level triangles pull the east edge normal
        // towards +z, so its x must rise above that.
        if (c.eastChanged)
            EXPECT_GT(normals[2 * 5 + 4].x(), kSlope.x()) << c.name << ": the level plateau turns the edge normal up";
    }
}
