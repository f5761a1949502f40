// Room paging without a window: names and parsing, the conversion, the cells a view point asks
// for, wrapping, broken cells, expiry, and Room's own child selection. A recording request handler
// stands in for the database pager.
#include "test_room_support.h"

#include <gtest/gtest.h>

#include <osgDB/FileNameUtils>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace roomtest;

namespace {

std::vector<std::string> rowKeys(int level, int from, int to)
{
    std::vector<std::string> keys;
    for (int x = from; x <= to; ++x)
        keys.push_back(makeCellName(level, x, 0, 0));
    return keys;
}

// Runs one cull-like traversal at the given frame.
void visit(RoomKeeper& keeper, RecordingPager& pager, const osg::Vec3& eye, unsigned int frame, double time,
           std::vector<std::string>* reached = 0)
{
    ProbeVisitor visitor(eye);
    visitor.setDatabaseRequestHandler(&pager);
    visitor.setFrame(frame, time);
    keeper.accept(visitor);
    if (reached)
        *reached = visitor.reached;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Names and parsing

TEST(RoomNames, CellKeysCarryTwoDigitLevelsAndSignedIndices)
{
    struct Case
    {
        const char* what;
        int level, x, y, z;
        const char* key;
    } cases[] = {
        {"level 1, negative y", 1, 0, -1, 2, "L01+0X-1Y+2Z"},
        {"two-digit index", 0, -3, 0, 10, "L00-3X+0Y+10Z"},
        {"origin", 0, 0, 0, 0, "L00+0X+0Y+0Z"},
        {"two-digit level", 11, 5, -5, 0, "L11+5X-5Y+0Z"},
        {"large indices", 2, 123456, -654321, 7, "L02+123456X-654321Y+7Z"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.key, makeCellName(c.level, c.x, c.y, c.z)) << c.what;
        char buffer[128];
        const std::size_t length = CellTable::formatCellKey(buffer, c.level, c.x, c.y, c.z);
        EXPECT_EQ(c.key, std::string(buffer, length)) << c.what << ": the cell table's lookups format keys the same way";
    }
    char buffer[128];
    for (int v : {0, 9, 10, 99, 100, -1, -10, 1 << 30, -(1 << 30) - 1, 2147483647, -2147483647 - 1})
        EXPECT_EQ(makeCellName(v < 0 ? 0 : v % 100, v, -v / 2, v / 3),
                  std::string(buffer, CellTable::formatCellKey(buffer, v < 0 ? 0 : v % 100, v, -v / 2, v / 3)))
            << v;
}

TEST(RoomNames, RangesTexts)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<float> sizes;
    } cases[] = {
        {"4;16;64;", true, {4, 16, 64}},
        {"4;16", true, {4}},            // text after the last ";" is ignored
        {"4", true, {}},                // no ";": no sizes, still a success
        {"", true, {}},
        {"2.5;", true, {2.5f}},
        {"4;x;", false, {}},
        {";4;", false, {}},             // an empty item does not convert
    };
    for (const Case& c : cases)
    {
        std::vector<float> sizes;
        testing::internal::CaptureStdout();
        const bool ok = parseRanges(c.text, sizes);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.ok, ok) << c.text;
        EXPECT_EQ(c.sizes, sizes) << c.text;
        if (c.ok)
            EXPECT_EQ("", out) << c.text;
        else
            EXPECT_EQ(std::string("read center error: ") + c.text + "\n", out) << c.text;
    }

    // Each item is the value sscanf "%f" reads of it, whether it is a plain decimal or not.
    const char* const items[] = {"21.6", "86.39999", "4", "0.1", "16.", "007.50", "3.4028235e38", "1e-3",
                                 " 8", "+2.5", "-3", "0x1p3", "12abc", "1.2.3", "inf", "123456789012345678901234567890",
                                 "0.000000000000000000000000000000000000000000001", "340282356779733661637539395458142568448"};
    for (const char* item : items)
    {
        float expected = 0.0f;
        ASSERT_EQ(1, std::sscanf(item, "%f", &expected)) << item;
        std::vector<float> sizes;
        ASSERT_TRUE(parseRanges(std::string(item) + ";", sizes)) << item;
        ASSERT_EQ(1u, sizes.size()) << item;
        EXPECT_EQ(0, std::memcmp(&expected, &sizes[0], sizeof(float))) << item << ": " << sizes[0] << " instead of " << expected;
    }
}

TEST(RoomNames, CenterListTexts)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<osg::Vec3f> centres;
    } cases[] = {
        {"0,0,1.5;10,0,1.5;", true, {{0, 0, 1.5f}, {10, 0, 1.5f}}},
        {"-1,2,-3;", true, {{-1, 2, -3}}},
        {"1,2,3", true, {}},
        {"", true, {}},
        {"1,2;", false, {}},
        {"1,2,3;a,b,c;", false, {}},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        std::vector<osg::Vec3f> centres;
        EXPECT_EQ(c.ok, parseCenterList(c.text, centres)) << c.text;
        EXPECT_EQ(c.centres, centres) << c.text;
        EXPECT_EQ(c.ok ? 0u : 1u, log.linesWith(std::string("read center error: ") + c.text).size()) << c.text;
    }
}

TEST(RoomNames, CellIndexOfAViewPoint)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        float a, s;
        int index;
    } cases[] = {
        {"origin", 0.0f, 10.0f, 0},
        {"exactly half a cell", 5.0f, 10.0f, 0},
        {"just past half a cell", 5.1f, 10.0f, 1},
        {"one and a half cells", 15.0f, 10.0f, 2},
        {"negative", -12.0f, 10.0f, -1},
        {"negative half cell", -5.0f, 10.0f, 0},
        {"far away is clamped", 1.0e30f, 10.0f, 1 << 30},
        {"far away negative is clamped", -1.0e30f, 10.0f, -(1 << 30)},
        {"infinite", inf, 10.0f, 1 << 30},
        {"not a number", std::nanf(""), 10.0f, 0},
        {"zero size", 7.0f, 0.0f, 0},
        {"negative size", 7.0f, -3.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index, cellIndexOf(c.a, c.s)) << c.what;
    // The neighbours of the outermost cell still have keys.
    EXPECT_EQ("L00+1073741825X+0Y+0Z", makeCellName(0, cellIndexOf(1.0e30f, 10.0f) + 1, 0, 0));
}

TEST(RoomNames, FileNameIndexIsTheFirstFileContainingTheName)
{
    osg::ref_ptr<osg::PagedLOD> plod = new osg::PagedLOD;
    plod->setFileName(0, "cells/L00+0X+0Y+0Z.osgb");
    plod->setFileName(1, "cells/L01+0X-1Y+2Z.osgb.nodemark");
    plod->setFileName(2, "other/L01+0X-1Y+2Z.osgb");
    plod->setFileName(3, "");
    EXPECT_EQ(0, findFileNameIndex(*plod, "L00+0X+0Y+0Z"));
    EXPECT_EQ(1, findFileNameIndex(*plod, "L01+0X-1Y+2Z"));
    EXPECT_EQ(-1, findFileNameIndex(*plod, "L02+0X+0Y+0Z"));
}

// ---------------------------------------------------------------------------------------------
// Conversion

TEST(RoomConversion, OnlyPagedRootsWithGoodRangesConvert)
{
    struct Case
    {
        const char* what;
        const char* ranges;   // null: no "ranges" user value
        bool converts;
        const char* stdoutText;
        const char* notice;
    } cases[] = {
        {"good", "4;16;", true, "", 0},
        {"no sizes at all", "4", true, "", 0},
        {"missing ranges", 0, false, "", 0},
        {"bad item", "4;x;", false, "read center error: 4;x;\n", 0},
        // A size that cannot page refuses its level only (the file is a level-0 cell).
        {"zero size of the cells' level", "0;", true, "", "the cells of that level are not paged"},
        {"negative size of a level without cells", "4;-16;", true, "", 0},
        {"infinite size of the cells' level", "inf;", true, "", "the cells of that level are not paged"},
        {"size not a number, of a level without cells", "4;nan;", true, "", 0},
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<osg::PagedLOD> root = new osg::PagedLOD;
        root->setFileName(0, "L00+0X+0Y+0Z.osgb");
        if (c.ranges)
            root->setUserValue("ranges", std::string(c.ranges));
        LogCapture log;
        testing::internal::CaptureStdout();
        osg::ref_ptr<RoomKeeper> keeper = toRoomKeeper(root.get());
        EXPECT_EQ(c.stdoutText, testing::internal::GetCapturedStdout()) << c.what;
        EXPECT_EQ(c.converts, keeper.valid()) << c.what;
        EXPECT_EQ(c.notice ? 1u : 0u, log.linesWith(c.notice ? c.notice : "is not a positive finite number").size())
            << c.what;
    }

    EXPECT_EQ(nullptr, toRoomKeeper(0));
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setUserValue("ranges", std::string("4;"));
    EXPECT_EQ(nullptr, toRoomKeeper(group.get()));
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->setUserValue("ranges", std::string("4;"));
    EXPECT_EQ(nullptr, toRoomKeeper(lod.get()));
}

TEST(RoomConversion, KeeperListsCellsAndLevelsAndLeavesTheSourceAlone)
{
    osg::ref_ptr<osg::PagedLOD> root = new osg::PagedLOD;
    root->setName("model");
    root->setFileName(0, "cells/L00+0X+0Y+0Z.osgb");
    root->setFileName(1, "");
    root->setFileName(2, "cells/L01-1X+0Y+2Z.osgb");
    root->setFileName(3, "L11+0X+0Y+0Z");
    root->setFileName(4, "more/L00+0X+0Y+0Z.osgb");
    root->setFileName(5, "cells\\L02+0X+0Y+0Z.osgb");   // a Windows path
    root->setFileName(6, "v1.2/L03+0X+0Y+0Z");           // a dot in the folder, none in the name
    root->setUserValue("ranges", std::string("4;16;"));
    root->addChild(new osg::Group);

    RoomKeeper* released = toRoomKeeper(root.get());
    ASSERT_NE(nullptr, released);
    EXPECT_EQ(0, released->referenceCount()) << "the keeper comes released for the caller to hold";
    osg::ref_ptr<RoomKeeper> keeper = released;

    EXPECT_EQ(std::vector<float>({4, 16}), keeper->cellSizes);
    EXPECT_EQ(std::set<int>({0, 1, 2, 3, 11}), keeper->levels);
    std::vector<std::string> keys;
    for (const auto& cell : keeper->cells)
    {
        keys.push_back(cell.first);
        EXPECT_FALSE(cell.second.valid()) << cell.first << " is listed, not live";
    }
    std::sort(keys.begin(), keys.end());  // listed in file order
    EXPECT_EQ(std::vector<std::string>({"L00+0X+0Y+0Z", "L01-1X+0Y+2Z", "L02+0X+0Y+0Z", "L03+0X+0Y+0Z", "L11+0X+0Y+0Z"}),
              keys);
    EXPECT_EQ(5u, keeper->cells.size());
    EXPECT_EQ(0u, keeper->cellFileIndex("L00+0X+0Y+0Z")) << "the first file listing a key keeps the cell";
    EXPECT_EQ(2, keeper->cellFileIndex("L01-1X+0Y+2Z"));
    EXPECT_EQ(-1, keeper->cellFileIndex("L01+0X+0Y+0Z"));
    EXPECT_EQ("model", keeper->getName());
    EXPECT_EQ(7u, keeper->getNumFileNames());
    EXPECT_EQ(1u, keeper->getNumChildren());
    EXPECT_STREQ("PagedLOD", keeper->className()) << "a keeper identifies and writes itself as a PagedLOD";

    EXPECT_EQ(nullptr, dynamic_cast<RoomKeeper*>(root.get()));
    EXPECT_EQ(7u, root->getNumFileNames());
    EXPECT_EQ(1u, root->getNumChildren());
}

// The table reads most keys off between the folder and extension of the first file name; every
// name that leaves that shape somewhere must still give its stripped name as its key.
TEST(RoomConversion, EveryFileNameGivesItsStrippedNameAsItsKey)
{
    const std::vector<std::string> names = {
        "cells/L00+0X+0Y+0Z.osgb",         // sets the shape: folder "cells/", extension ".osgb"
        "cells/L00+1X+0Y+0Z.osgb",         // the shape
        "cells/sub/L00+2X+0Y+0Z.osgb",     // a separator in the part between folder and extension
        "cells/sub\\L00+3X+0Y+0Z.osgb",    // a Windows separator there
        "cells/L00+4X+0Y+0Z.OSGB",         // another extension (case counts)
        "cells/L00+5X+0Y+0Z.ive",          // a shorter extension
        "cells/L00+6X+0Y+0Z.v2.osgb",      // two dots: only the last extension goes
        "cells/L0.osgb",                   // a key shorter than a word
        "cells/L00+7X+0Y+0Z",              // no extension
        "other/L00+8X+0Y+0Z.osgb",         // another folder
        "L00+9X+0Y+0Z.osgb",               // no folder
        "cells/.osgb",                     // no key at all
        "xcells/L01+0X+0Y+0Z.osgb",        // a folder that only ends like the shape's
        "cells/L01+1X+0Y+0Z.osgb.nodemark" // a name extended after the extension
    };
    osg::ref_ptr<osg::PagedLOD> root = new osg::PagedLOD;
    for (unsigned int i = 0; i < names.size(); ++i)
        root->setFileName(i, names[i]);
    root->setUserValue("ranges", std::string("4;16;"));
    osg::ref_ptr<RoomKeeper> keeper = toRoomKeeper(root.get());
    ASSERT_TRUE(keeper.valid());

    std::size_t keys = 0;
    for (unsigned int i = 0; i < names.size(); ++i)
    {
        const std::string key = osgDB::getStrippedName(names[i]);
        if (key.empty())
        {
            EXPECT_EQ(CellTable::npos, keeper->cells.indexOf(key)) << names[i];
            continue;
        }
        ++keys;
        EXPECT_EQ(i, keeper->cells.indexOf(key)) << names[i] << " has the key \"" << key << "\"";
        EXPECT_EQ(key, keeper->cells.keyOf(i)) << names[i];
    }
    EXPECT_EQ(keys, keeper->cells.size());
    EXPECT_EQ(CellTable::npos, keeper->cells.indexOf("cells/L00+1X+0Y+0Z")) << "a folder is no part of a key";
    EXPECT_EQ(CellTable::npos, keeper->cells.indexOf("L00+1X+0Y+0Z.osgb")) << "an extension is no part of a key";
}

// A model's worth of cells in the generator's naming: each is found, and no other key is.
TEST(RoomConversion, ThousandsOfCellsAreEachFoundByKeyAndByGridCell)
{
    osg::ref_ptr<osg::PagedLOD> root = new osg::PagedLOD;
    std::vector<std::array<int, 4> > cells;
    unsigned int fi = 0;
    for (int level = 0; level < 3; ++level)
        for (int x = -12; x <= 12; x += 1 + level)
            for (int y = -6; y <= 6; ++y)
                for (int z = 0; z < 10; z += 1 + level)
                {
                    root->setFileName(fi++, makeCellName(level, x, y, z) + ".osgb");
                    cells.push_back({level, x, y, z});
                }
    root->setFileName(fi++, makeCellName(0, 0, 0, 0) + ".osgb");  // listed twice: the first file keeps it
    root->setUserValue("ranges", std::string("4;8;16;"));
    osg::ref_ptr<RoomKeeper> keeper = toRoomKeeper(root.get());
    ASSERT_TRUE(keeper.valid());
    ASSERT_EQ(cells.size(), keeper->cells.size());
    EXPECT_EQ(std::set<int>({0, 1, 2}), keeper->levels);

    for (unsigned int i = 0; i < cells.size(); ++i)
    {
        const std::array<int, 4>& c = cells[i];
        ASSERT_EQ(i, keeper->cells.indexOf(c[0], c[1], c[2], c[3])) << makeCellName(c[0], c[1], c[2], c[3]);
        ASSERT_EQ(i, keeper->cells.indexOf(makeCellName(c[0], c[1], c[2], c[3])));
    }
    // Grid cells next to the listed ones, and keys that differ from listed ones by a sign or a level.
    EXPECT_EQ(CellTable::npos, keeper->cells.indexOf(0, 13, 0, 0));
    EXPECT_EQ(CellTable::npos, keeper->cells.indexOf(0, 0, 7, 0));
    EXPECT_EQ(CellTable::npos, keeper->cells.indexOf(0, 0, 0, -1));
    EXPECT_EQ(CellTable::npos, keeper->cells.indexOf(1, -11, 0, 0));
    EXPECT_EQ(CellTable::npos, keeper->cells.indexOf(3, 0, 0, 0));
    EXPECT_EQ(CellTable::npos, keeper->cells.indexOf("L00-0X+0Y+0Z"));
    EXPECT_EQ(CellTable::npos, keeper->cells.indexOf("L00+0X+0Y+0Z "));
}

// ---------------------------------------------------------------------------------------------
// The cells a view point asks for

TEST(RoomRequests, OriginAsksForTheBlockAroundIt)
{
    std::vector<std::string> keys;
    for (int x = -2; x <= 2; ++x)
        for (int y = -2; y <= 2; ++y)
            for (int z = -2; z <= 2; ++z)
                keys.push_back(makeCellName(0, x, y, z));
    osg::ref_ptr<RoomKeeper> keeper = keeperOver(keys, "10;");
    ASSERT_TRUE(keeper.valid());
    keeper->setDatabasePath("/models/tower");
    keeper->setPriorityOffset(13, 2.0f);  // L00-2X+0Y+1Z: not in the block

    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    visit(*keeper, *pager, osg::Vec3(0, 0, 0), 1, 0.0);

    ASSERT_EQ(27u, pager->requests.size());
    int i = 0;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz, ++i)
            {
                const bool centre = dx == 0 && dy == 0 && dz == 0;
                EXPECT_EQ("/models/tower/" + makeCellName(0, dx, dy, dz) + ".osgb", pager->requests[i].fileName);
                EXPECT_FLOAT_EQ(centre ? 1.0f : 0.5f, pager->requests[i].priority) << pager->requests[i].fileName;
            }
}

TEST(RoomRequests, EyesAlongARowAskForTheirThreeCells)
{
    struct Case
    {
        float x;
        std::vector<int> cells;
    } cases[] = {
        {0.0f, {-1, 0, 1}},
        {15.0f, {1, 2, 3}},
        {-12.0f, {-2, -1, 0}},
        {5.0f, {-1, 0, 1}},
        {5.1f, {0, 1, 2}},
        {31.0f, {2, 3}},        // cell 4 is not listed
        {1.0e30f, {}},          // far away: nothing, and no overflow
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<RoomKeeper> keeper = keeperOver(rowKeys(0, -3, 3), "10;");
        osg::ref_ptr<RecordingPager> pager = new RecordingPager;
        visit(*keeper, *pager, osg::Vec3(c.x, 0, 0), 1, 0.0);
        std::vector<std::string> expected;
        for (int x : c.cells)
            expected.push_back(makeCellName(0, x, 0, 0) + ".osgb");
        std::vector<std::string> asked;
        for (const auto& r : pager->requests)
            asked.push_back(r.fileName);
        EXPECT_EQ(expected, asked) << "eye at x = " << c.x;
    }
}

TEST(RoomRequests, LevelsOutsideThePagedRangeOrWithoutASizeAreNotAsked)
{
    // Level 12 is beyond the paged levels; level 2 has no size in "ranges".
    osg::ref_ptr<RoomKeeper> keeper = keeperOver({"L00+0X+0Y+0Z", "L02+0X+0Y+0Z", "L12+0X+0Y+0Z"}, "10;20;");
    ASSERT_TRUE(keeper.valid());
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    visit(*keeper, *pager, osg::Vec3(), 1, 0.0);
    ASSERT_EQ(1u, pager->requests.size());
    EXPECT_EQ("L00+0X+0Y+0Z.osgb", pager->requests[0].fileName);
}

TEST(RoomRequests, NoRequestsWhenPagingIsDisabledOrThereIsNoPager)
{
    osg::ref_ptr<RoomKeeper> keeper = keeperOver(rowKeys(0, -1, 1), "10;");
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    keeper->setDisableExternalChildrenPaging(true);
    visit(*keeper, *pager, osg::Vec3(), 1, 0.0);
    EXPECT_TRUE(pager->requests.empty());

    keeper->setDisableExternalChildrenPaging(false);
    ProbeVisitor visitor{osg::Vec3()};
    visitor.setFrame(1, 0.0);
    keeper->accept(visitor);  // no request handler: nothing to do, nothing breaks
    EXPECT_TRUE(visitor.reached.empty());
}

// ---------------------------------------------------------------------------------------------
// Arrival, wrapping, broken cells

TEST(RoomArrival, ALoadedCellBecomesALiveRoomAndIsDrawnInsteadOfAsked)
{
    osg::ref_ptr<RoomKeeper> keeper = keeperOver(rowKeys(0, -1, 1), "10;");
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    visit(*keeper, *pager, osg::Vec3(), 1, 0.0);
    ASSERT_EQ(3u, pager->requests.size());

    pager->deliver(*keeper, "L00+0X+0Y+0Z.osgb", simpleCell("L00+0X+0Y+0Z", osg::Vec3()).get(), 0.1, 2);
    pager->requests.clear();
    std::vector<std::string> reached;
    visit(*keeper, *pager, osg::Vec3(), 2, 0.1, &reached);

    EXPECT_EQ(std::vector<std::string>({"L00+0X+0Y+0Z:box"}), reached);
    ASSERT_EQ(1u, keeper->getNumChildren());
    Room* room = dynamic_cast<Room*>(keeper->getChild(0));
    ASSERT_NE(nullptr, room);
    EXPECT_EQ(room, keeper->cells["L00+0X+0Y+0Z"].get());
    EXPECT_EQ(std::vector<osg::Vec3f>({osg::Vec3f()}), room->centers);
    std::vector<std::string> asked;
    for (const auto& r : pager->requests)
        asked.push_back(r.fileName);
    EXPECT_EQ(std::vector<std::string>({"L00-1X+0Y+0Z.osgb", "L00+1X+0Y+0Z.osgb"}), asked);
    EXPECT_EQ(0u, keeper->getNumBrokenCells());
}

TEST(RoomArrival, ABrokenCellIsAskedForOnceAndWarnedAboutOnce)
{
    typedef osg::ref_ptr<osg::Node> (*Make)(const std::string&);
    Make noCentres = [](const std::string& key) {
        osg::ref_ptr<osg::LOD> cell = new osg::LOD;
        cell->setName(key);
        cell->addChild(boxGeode(key + ":box", osg::Vec3()).get(), 0.0f, 1.0e6f);
        return osg::ref_ptr<osg::Node>(cell.get());
    };
    Make badCentres = [](const std::string& key) {
        osg::ref_ptr<osg::LOD> cell = simpleCell(key, osg::Vec3());
        cell->setUserValue("CenterList", std::string("1,2;"));
        return osg::ref_ptr<osg::Node>(cell.get());
    };
    Make misnamed = [](const std::string& key) {
        osg::ref_ptr<osg::LOD> cell = simpleCell(key, osg::Vec3());
        cell->setName("L00+0X+0Y+9Z");
        return osg::ref_ptr<osg::Node>(cell.get());
    };
    Make group = [](const std::string&) { return osg::ref_ptr<osg::Node>(new osg::Group); };
    struct Case
    {
        const char* what;
        Make make;
        const char* warning;
    } cases[] = {
        {"no CenterList", noCentres, "has no \"CenterList\""},
        {"bad CenterList", badCentres, "read center error"},
        {"root named as no cell", misnamed, "no cell of this model"},
        {"root that is no LOD", group, 0},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        const std::string key = "L00+0X+0Y+0Z";
        osg::ref_ptr<RoomKeeper> keeper = keeperOver({key}, "10;");
        osg::ref_ptr<RecordingPager> pager = new RecordingPager;
        unsigned int frame = 1;
        double time = 0.0;
        visit(*keeper, *pager, osg::Vec3(), frame, time);
        ASSERT_EQ(1u, pager->requests.size()) << c.what;
        pager->deliver(*keeper, key + ".osgb", c.make(key).get(), time, frame + 1);
        for (int i = 0; i < 200; ++i)
        {
            ++frame;
            time += 0.02;
            visit(*keeper, *pager, osg::Vec3(), frame, time);
        }
        EXPECT_EQ(1u, pager->requests.size()) << c.what << ": asked for again";
        EXPECT_EQ(1u, keeper->getNumBrokenCells()) << c.what;
        EXPECT_EQ(0u, keeper->getNumChildren()) << c.what << ": an unusable cell is not kept";
        EXPECT_EQ(1u, log.linesWith("gave no usable cell").size()) << c.what;
        if (c.warning)
            EXPECT_EQ(1u, log.linesWith(c.warning).size()) << c.what << ": warned on every frame";
    }
}

// A read that failed (a network hiccup) hides the cell only for a few seconds: the cell is asked
// for again on a later pass, and a server that stays down is asked once every few seconds, with
// one warning.
TEST(RoomArrival, AFailedReadIsAskedForAgainAfterAFewSeconds)
{
    struct Case
    {
        const char* what;
        int failures;        // reads that fail before one succeeds (-1: every read fails)
        double seconds;      // frames of 20 ms run for this long after the first failure
        int requests;        // new requests seen in all
        bool liveAtEnd;
    } cases[] = {
        {"one failed read, then the cell", 1, 3.5, 2, true},
        {"two failed reads, then the cell", 2, 7.0, 3, true},
        {"a server that stays down", -1, 10.0, 4, false},
        {"not asked again within the back-off", -1, 2.9, 1, false},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        const std::string key = "L00+0X+0Y+0Z";
        const std::string file = key + ".osgb";
        osg::ref_ptr<RoomKeeper> keeper = keeperOver({key}, "10;");
        osg::ref_ptr<RecordingPager> pager = new RecordingPager;
        unsigned int frame = 1;
        double time = 0.0;
        visit(*keeper, *pager, osg::Vec3(), frame, time);
        int failed = 0;
        int requests = 0;
        std::size_t seen = 0;
        while (time < c.seconds)
        {
            if (pager->inFlight.count(file))
            {
                ++requests;
                if (c.failures < 0 || failed < c.failures)
                {
                    pager->fail(file);
                    ++failed;
                }
                else
                    pager->deliver(*keeper, file, simpleCell(key, osg::Vec3()).get(), time, frame + 1);
            }
            ++frame;
            time += 0.02;
            visit(*keeper, *pager, osg::Vec3(), frame, time);
            // Requests are renewed on every frame while in flight; count the frames that asked anew.
            for (; seen < pager->requests.size(); ++seen)
                ;
        }
        EXPECT_EQ(c.requests, requests) << c.what << ": reads asked for";
        osg::ref_ptr<Room> room;
        EXPECT_EQ(c.liveAtEnd, keeper->cells[key].lock(room)) << c.what;
        EXPECT_EQ(0u, keeper->getNumBrokenCells()) << c.what << ": a failed read breaks nothing";
        EXPECT_EQ(1u, log.linesWith("could not be read").size()) << c.what << ": warned once";
        EXPECT_EQ(0u, log.linesWith("gave no usable cell").size()) << c.what;
    }
}

// A failed read and an unusable arrival in the same pass: the arrival named as its cell breaks
// that cell only; the other is asked for again.
TEST(RoomArrival, AnUnusableArrivalNamedAsItsCellIsTheBrokenOne)
{
    LogCapture log;
    osg::ref_ptr<RoomKeeper> keeper = keeperOver(rowKeys(0, -1, 1), "10;");
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    visit(*keeper, *pager, osg::Vec3(), 1, 0.0);
    osg::ref_ptr<osg::LOD> bad = simpleCell("L00+1X+0Y+0Z", osg::Vec3(10, 0, 0));
    bad->setUserValue("CenterList", std::string("x;"));
    pager->deliver(*keeper, "L00+1X+0Y+0Z.osgb", bad.get(), 0.0, 2);
    pager->fail("L00-1X+0Y+0Z.osgb");
    pager->deliver(*keeper, "L00+0X+0Y+0Z.osgb", simpleCell("L00+0X+0Y+0Z", osg::Vec3()).get(), 0.0, 2);
    unsigned int frame = 2;
    for (double time = 0.02; time < 3.5; time += 0.02)
        visit(*keeper, *pager, osg::Vec3(), frame++, time);

    EXPECT_EQ(1u, keeper->getNumBrokenCells());
    EXPECT_TRUE(keeper->slots[keeper->cellFileIndex("L00+1X+0Y+0Z")].broken);
    EXPECT_EQ(1, pager->newRequests["L00+1X+0Y+0Z.osgb"]) << "the unusable cell is read once";
    EXPECT_EQ(2, pager->newRequests["L00-1X+0Y+0Z.osgb"]) << "the failed read is asked again";
    EXPECT_EQ(1u, log.linesWith("gave no usable cell").size());
    EXPECT_EQ(1u, log.linesWith("could not be read").size());
}

// A failed read and an unusable arrival in one pass, the arrival named as no cell: the unusable
// file is read once and warned about once, the failed read is asked for again after its back-off
// (the server stays down), and neither leaves a child behind. When the failure comes after the
// merge (both let go of before the keeper's next traversal) the two cannot be told apart at once:
// each is asked again on its own, and the unusable file is read a second time.
TEST(RoomArrival, AnUnusableArrivalAndAFailedReadInOnePassAreToldApart)
{
    struct Case
    {
        const char* what;
        bool failureFirst;   // the failed read is let go of before the unusable cell is merged
        int unusableReads;
    } cases[] = {
        {"failure before the merge", true, 1},
        {"failure after the merge", false, 2},
    };
    const std::string failing = "L00-1X+0Y+0Z.osgb", unusable = "L00+1X+0Y+0Z.osgb", good = "L00+0X+0Y+0Z.osgb";
    for (const Case& c : cases)
    {
        LogCapture log;
        osg::ref_ptr<RoomKeeper> keeper = keeperOver(rowKeys(0, -1, 1), "10;");
        osg::ref_ptr<RecordingPager> pager = new RecordingPager;
        const auto notACell = []() {
            osg::ref_ptr<osg::LOD> cell = simpleCell("NotACell", osg::Vec3(10, 0, 0));
            return cell;
        };
        unsigned int frame = 1;
        double time = 0.0;
        visit(*keeper, *pager, osg::Vec3(), frame, time);
        ASSERT_EQ(3u, pager->inFlight.size()) << c.what;
        pager->deliver(*keeper, good, simpleCell("L00+0X+0Y+0Z", osg::Vec3()).get(), time, frame + 1);
        // 60 s of 20 ms frames; every read of the failing file fails, every read of the unusable
        // file gives the root named NotACell, both within the pass after they were asked for.
        while (time < 60.0)
        {
            const bool failNow = pager->inFlight.count(failing) != 0;
            if (failNow && c.failureFirst)
                pager->fail(failing);
            if (pager->inFlight.count(unusable))
                pager->deliver(*keeper, unusable, notACell().get(), time, frame + 1);
            if (failNow && !c.failureFirst)
                pager->fail(failing);
            ++frame;
            time += 0.02;
            visit(*keeper, *pager, osg::Vec3(), frame, time);
        }

        EXPECT_EQ(c.unusableReads, pager->newRequests[unusable]) << c.what << ": reads of the unusable file";
        EXPECT_GE(pager->newRequests[failing], 18) << c.what << ": the failed read is asked for again every 3 s";
        EXPECT_LE(pager->newRequests[failing], 21) << c.what << ": the failed read is asked for only after its back-off";
        EXPECT_EQ(1, pager->newRequests[good]) << c.what;
        EXPECT_EQ(std::vector<std::string>({"L00+0X+0Y+0Z"}), childNames(*keeper)) << c.what << ": children left";
        EXPECT_EQ(1u, keeper->getNumBrokenCells()) << c.what;
        EXPECT_TRUE(keeper->slots[keeper->cellFileIndex("L00+1X+0Y+0Z")].broken) << c.what;
        EXPECT_EQ(1u, log.linesWith("gave no usable cell").size()) << c.what;
        EXPECT_EQ(1u, log.linesWith("L00+1X+0Y+0Z.osgb\" gave no usable cell").size()) << c.what;
        EXPECT_EQ(std::size_t(c.unusableReads), log.linesWith("\"NotACell\", which is no cell").size()) << c.what;
        EXPECT_EQ(1u, log.linesWith("could not be read").size()) << c.what;
        EXPECT_EQ(1u, log.linesWith("L00-1X+0Y+0Z.osgb\" could not be read").size()) << c.what;
    }
}

TEST(RoomArrival, ASecondCopyOfALiveCellIsNotUsed)
{
    const std::string key = "L00+0X+0Y+0Z";
    osg::ref_ptr<RoomKeeper> keeper = keeperOver({key}, "10;");
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    visit(*keeper, *pager, osg::Vec3(), 1, 0.0);
    pager->deliver(*keeper, key + ".osgb", simpleCell(key, osg::Vec3()).get(), 0.0, 2);
    visit(*keeper, *pager, osg::Vec3(), 2, 0.02);
    keeper->addChild(simpleCell(key, osg::Vec3()).get());

    LogCapture log;
    std::vector<std::string> reached;
    visit(*keeper, *pager, osg::Vec3(), 3, 0.04, &reached);
    visit(*keeper, *pager, osg::Vec3(), 4, 0.06, &reached);
    EXPECT_EQ(std::vector<std::string>({key + ":box"}), reached) << "drawn once per frame";
    EXPECT_EQ(1u, log.linesWith("arrived twice").size());
    EXPECT_EQ(0u, keeper->getNumBrokenCells());
}

TEST(RoomArrival, PagerStampsInAnotherCellsSlotDoNotDuplicateRequests)
{
    // Cells in natural file order; the pager merges L00+2X first while the keeper has no child, so
    // it stamps and clears slot 0, which belongs to L00+0X, still being read.
    osg::ref_ptr<RoomKeeper> keeper = keeperOver(rowKeys(0, 0, 3), "10;");
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    const osg::Vec3 eye(15, 0, 0);  // cells 1, 2, 3
    visit(*keeper, *pager, eye, 1, 0.0);
    pager->deliver(*keeper, "L00+2X+0Y+0Z.osgb", simpleCell("L00+2X+0Y+0Z", osg::Vec3(20, 0, 0)).get(), 0.0, 2);
    for (unsigned int frame = 2; frame < 10; ++frame)
        visit(*keeper, *pager, eye, frame, 0.01 * frame);
    pager->deliver(*keeper, "L00+1X+0Y+0Z.osgb", simpleCell("L00+1X+0Y+0Z", osg::Vec3(10, 0, 0)).get(), 0.1, 10);
    pager->deliver(*keeper, "L00+3X+0Y+0Z.osgb", simpleCell("L00+3X+0Y+0Z", osg::Vec3(30, 0, 0)).get(), 0.1, 10);
    visit(*keeper, *pager, eye, 10, 0.1);

    for (const auto& entry : pager->newRequests)
        EXPECT_EQ(1, entry.second) << entry.first << " was requested anew while its first request was running";
    EXPECT_EQ(3u, keeper->getNumChildren());
}

// ---------------------------------------------------------------------------------------------
// Traversal modes

TEST(RoomTraversal, AllChildrenModeReachesEveryChildWrappedOrNot)
{
    osg::ref_ptr<RoomKeeper> keeper = keeperOver(rowKeys(0, 0, 1), "10;");
    keeper->addChild(simpleCell("L00+0X+0Y+0Z", osg::Vec3()).get());
    osg::ref_ptr<osg::LOD> unparsable = simpleCell("L00+1X+0Y+0Z", osg::Vec3(10, 0, 0));
    unparsable->setUserValue("CenterList", std::string("x;"));
    keeper->addChild(unparsable.get());
    keeper->addChild(boxGeode("loose", osg::Vec3()).get());

    ProbeVisitor all(osg::Vec3(1000, 0, 0), osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    keeper->accept(all);
    EXPECT_EQ(std::vector<std::string>({"L00+0X+0Y+0Z:box", "L00+1X+0Y+0Z:box", "loose"}), all.reached);

    ProbeVisitor none(osg::Vec3(), osg::NodeVisitor::TRAVERSE_NONE);
    keeper->accept(none);
    EXPECT_TRUE(none.reached.empty());
}

TEST(RoomTraversal, OtherActiveVisitorsDrawLiveCellsWithoutRefreshingThem)
{
    const std::string key = "L00+0X+0Y+0Z";
    osg::ref_ptr<RoomKeeper> keeper = keeperOver({key}, "10;");
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    visit(*keeper, *pager, osg::Vec3(), 1, 1.0);
    pager->deliver(*keeper, key + ".osgb", simpleCell(key, osg::Vec3()).get(), 1.0, 2);
    visit(*keeper, *pager, osg::Vec3(), 2, 2.0);
    ASSERT_DOUBLE_EQ(2.0, keeper->slots[0].timeStamp);

    ProbeVisitor picker(osg::Vec3(), osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN, osg::NodeVisitor::INTERSECTION_VISITOR);
    picker.setFrame(50, 9.0);
    keeper->accept(picker);
    EXPECT_EQ(std::vector<std::string>({key + ":box"}), picker.reached);
    EXPECT_DOUBLE_EQ(2.0, keeper->slots[0].timeStamp);
    EXPECT_EQ(2u, keeper->slots[0].frameNumber);
    EXPECT_EQ(2u, keeper->getFrameNumberOfLastTraversal()) << "only a cull sets the last traversal's frame";
    EXPECT_DOUBLE_EQ(3.0, keeper->getMinimumExpiryTime(0));
    EXPECT_EQ(180u, keeper->getMinimumExpiryFrames(0));
}

// ---------------------------------------------------------------------------------------------
// Expiry

namespace {

// A keeper over cells 0..3 with every cell loaded and last seen at (time, frame), except cell 1,
// which is seen at (time + 100, frame + 1000).
osg::ref_ptr<RoomKeeper> loadedRow(double time, unsigned int frame)
{
    osg::ref_ptr<RoomKeeper> keeper = keeperOver(rowKeys(0, 0, 3), "10;");
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    ProbeVisitor far(osg::Vec3(1000, 0, 0));
    far.setDatabaseRequestHandler(pager.get());
    far.setFrame(frame, time);
    for (int x = 0; x <= 3; ++x)
        keeper->addChild(simpleCell(makeCellName(0, x, 0, 0), osg::Vec3(10.0f * x, 0, 0)).get());
    keeper->accept(far);  // wraps and stamps on arrival; the eye is far, nothing is visited
    visit(*keeper, *pager, osg::Vec3(10, 0, 0), frame + 1000, time + 100.0);  // cell 0, 1 and 2 seen
    for (unsigned int fi : {0u, 2u})
    {
        keeper->slots[fi].timeStamp = time;
        keeper->slots[fi].frameNumber = frame;
    }
    return keeper;
}

} // namespace

TEST(RoomExpiry, CellsExpireOnlyAfterBothTheirTimeAndTheirFrames)
{
    const double t = 10.0;
    const unsigned int f = 100;
    struct Case
    {
        const char* what;
        double expiryTime;
        unsigned int expiryFrame;
        std::vector<std::string> remaining;
    } cases[] = {
        {"neither passed", t + 1.0, f + 10, {"L00+0X+0Y+0Z", "L00+1X+0Y+0Z", "L00+2X+0Y+0Z", "L00+3X+0Y+0Z"}},
        {"time passed, frames not", t + 3.5, f + 180, {"L00+0X+0Y+0Z", "L00+1X+0Y+0Z", "L00+2X+0Y+0Z", "L00+3X+0Y+0Z"}},
        {"frames passed, time not", t + 3.0, f + 500, {"L00+0X+0Y+0Z", "L00+1X+0Y+0Z", "L00+2X+0Y+0Z", "L00+3X+0Y+0Z"}},
        {"both passed", t + 3.01, f + 181, {"L00+1X+0Y+0Z", "L00+3X+0Y+0Z"}},
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<RoomKeeper> keeper = loadedRow(t, f);
        // Cell 3 was stamped on arrival at (t, f) and never seen again: it goes with 0 and 2...
        keeper->slots[3].timeStamp = t + 50.0;  // ...unless it was seen later, as here.
        keeper->slots[3].frameNumber = f + 500;
        osg::NodeList removed;
        const bool any = keeper->removeExpiredChildren(c.expiryTime, c.expiryFrame, removed);
        EXPECT_EQ(c.remaining, childNames(*keeper)) << c.what;
        EXPECT_EQ(4u - c.remaining.size(), removed.size()) << c.what;
        EXPECT_EQ(!removed.empty(), any) << c.what;
    }
}

TEST(RoomExpiry, RemovingSeveralCellsRemovesExactlyThoseWhateverTheirIndices)
{
    osg::ref_ptr<RoomKeeper> keeper = loadedRow(10.0, 100);
    keeper->addChild(boxGeode("not a cell", osg::Vec3()).get());
    const std::vector<std::string> filesBefore = {keeper->getFileName(0), keeper->getFileName(1), keeper->getFileName(2),
                                                  keeper->getFileName(3)};
    osg::NodeList removed;
    ASSERT_TRUE(keeper->removeExpiredChildren(1.0e6, 1000000u, removed));

    std::vector<std::string> removedNames;
    for (const auto& node : removed)
        removedNames.push_back(node->getName());
    EXPECT_EQ(std::vector<std::string>({"L00+0X+0Y+0Z", "L00+1X+0Y+0Z", "L00+2X+0Y+0Z", "L00+3X+0Y+0Z"}), removedNames);
    EXPECT_EQ(std::vector<std::string>({"not a cell"}), childNames(*keeper)) << "only Rooms expire";
    for (unsigned int i = 0; i < filesBefore.size(); ++i)
        EXPECT_EQ(filesBefore[i], keeper->getFileName(i)) << "file names keep their indices";

    // The cells are listed again and asked for when they come back into the block.
    removed.clear();
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    visit(*keeper, *pager, osg::Vec3(0, 0, 0), 2000000, 2.0e6);
    EXPECT_EQ(2u, pager->requests.size());
}

TEST(RoomExpiry, MergeStampsWrittenIntoAnotherCellsSlotDoNotDelayItsExpiry)
{
    osg::ref_ptr<RoomKeeper> keeper = keeperOver(rowKeys(0, 0, 3), "10;");
    osg::ref_ptr<RecordingPager> pager = new RecordingPager;
    // Cells 2 and 3 arrive first and become children 0 and 1; they are last seen at frame 2.
    visit(*keeper, *pager, osg::Vec3(30, 0, 0), 1, 0.0);
    pager->deliver(*keeper, "L00+2X+0Y+0Z.osgb", simpleCell("L00+2X+0Y+0Z", osg::Vec3(20, 0, 0)).get(), 0.0, 1);
    pager->deliver(*keeper, "L00+3X+0Y+0Z.osgb", simpleCell("L00+3X+0Y+0Z", osg::Vec3(30, 0, 0)).get(), 0.0, 1);
    visit(*keeper, *pager, osg::Vec3(30, 0, 0), 2, 0.01);
    // The eye moves to cell 0. Much later cells 0 and 1 arrive: the pager stamps the slots
    // numbered by the child count, 2 and 3, which are the slots of cells 2 and 3.
    visit(*keeper, *pager, osg::Vec3(0, 0, 0), 3, 0.02);
    pager->deliver(*keeper, "L00+0X+0Y+0Z.osgb", simpleCell("L00+0X+0Y+0Z", osg::Vec3()).get(), 50.0, 5000);
    pager->deliver(*keeper, "L00+1X+0Y+0Z.osgb", simpleCell("L00+1X+0Y+0Z", osg::Vec3(10, 0, 0)).get(), 50.0, 5000);
    ASSERT_DOUBLE_EQ(50.0, keeper->getTimeStamp(2)) << "the pager wrote into cell 2's slot";
    ASSERT_DOUBLE_EQ(50.0, keeper->getTimeStamp(3)) << "the pager wrote into cell 3's slot";

    osg::NodeList removed;
    keeper->removeExpiredChildren(10.0, 1000, removed);
    std::vector<std::string> names;
    for (const auto& node : removed)
        names.push_back(node->getName());
    EXPECT_EQ(std::vector<std::string>({"L00+2X+0Y+0Z", "L00+3X+0Y+0Z"}), names) << "both were last seen at frame 2";
}

// ---------------------------------------------------------------------------------------------
// Room

TEST(RoomSelection, DistanceIsMeasuredToEachChildsOwnCentre)
{
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->setName("L00+0X+0Y+0Z");
    lod->addChild(boxGeode("near", osg::Vec3()).get(), 0.0f, 50.0f);
    lod->addChild(boxGeode("far", osg::Vec3()).get(), 0.0f, 50.0f);
    lod->addChild(boxGeode("beyond", osg::Vec3()).get(), 50.0f, 1000.0f);
    lod->addChild(boxGeode("no centre", osg::Vec3()).get(), 0.0f, 1000.0f);
    osg::ref_ptr<Room> room = new Room(*lod);
    room->centers = {osg::Vec3f(0, 0, 0), osg::Vec3f(100, 0, 0), osg::Vec3f(100, 0, 0)};

    struct Case
    {
        osg::Vec3 eye;
        std::vector<std::string> drawn;
    } cases[] = {
        {osg::Vec3(10, 0, 0), {"near", "beyond"}},
        {osg::Vec3(90, 0, 0), {"far"}},
        {osg::Vec3(50, 0, 0), {"beyond"}},   // 50 from both centres: [0, 50) excludes it
    };
    for (const Case& c : cases)
    {
        ProbeVisitor visitor(c.eye);
        room->accept(visitor);
        EXPECT_EQ(c.drawn, visitor.reached) << "eye at x = " << c.eye.x();
    }
}

// In pixel-size mode a child needs no centre: the smaller of ranges and children bounds what is drawn.
TEST(RoomSelection, PixelModeDrawsChildrenWithoutACentre)
{
    struct Case
    {
        const char* what;
        std::size_t centres;
        std::vector<std::string> drawn;
    } cases[] = {
        {"a centre for every child", 3, {"large", "middle"}},
        {"one centre", 1, {"large", "middle"}},
        {"no centres", 0, {"large", "middle"}},
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<osg::LOD> lod = new osg::LOD;
        lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
        lod->addChild(boxGeode("small", osg::Vec3()).get(), 0.0f, 10.0f);
        lod->addChild(boxGeode("large", osg::Vec3()).get(), 10.0f, 100.0f);
        lod->addChild(boxGeode("middle", osg::Vec3()).get(), 5.0f, 20.0f);
        lod->setRange(3, 0.0f, 1000.0f);  // a range without a child draws nothing
        osg::ref_ptr<Room> room = new Room(*lod);
        room->centers.assign(c.centres, osg::Vec3f());

        ProbeVisitor visitor(osg::Vec3(1000, 0, 0));
        room->accept(visitor);
        EXPECT_EQ(c.drawn, visitor.reached) << c.what;
    }
}

TEST(RoomSelection, PixelModeWithoutACullStackUsesTheLargestRangeMinimum)
{
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
    lod->addChild(boxGeode("small", osg::Vec3()).get(), 0.0f, 10.0f);
    lod->addChild(boxGeode("large", osg::Vec3()).get(), 10.0f, 100.0f);
    lod->addChild(boxGeode("middle", osg::Vec3()).get(), 5.0f, 20.0f);
    osg::ref_ptr<Room> room = new Room(*lod);
    room->centers.assign(3, osg::Vec3f());

    ProbeVisitor visitor(osg::Vec3(1000, 0, 0));
    room->accept(visitor);
    EXPECT_EQ(std::vector<std::string>({"large", "middle"}), visitor.reached);
}
