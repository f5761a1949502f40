// The highlight visitor and the "nodemark" pseudo-loader of the kit.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "test_highlight_support.h"
#include "test_zip_support.h"

#include "cache/ServerFileCache.h"
#include "cache/SharedRegistry.h"

#include <TqEarthKits/MarkNodeHighLightVistor.h>
#include <TqEarthKits/PublishedHighlightVisitors.h>

#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/Switch>
#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using TqEarthUtil::MarkNodeHighLightVistor;

// addHighlightNodeNames replaces the visitor's set, so the visitor holds exactly the given names.
osg::ref_ptr<MarkNodeHighLightVistor> visitorFor(const std::set<std::string>& names)
{
    osg::ref_ptr<MarkNodeHighLightVistor> visitor = new MarkNodeHighLightVistor;
    visitor->addHighlightNodeNames(names);
    return visitor;
}

// ---------------------------------------------------------------------------------------------
// Visitor

TEST(HighlightVisitor, TintsGeodesWhoseNameIsExactlyInTheSet)
{
    // The cases test exact matching only: different case, a trailing space, a shorter or longer
    // number and a prefix all fail to match, and so does the empty name.
    osg::ref_ptr<MarkNodeHighLightVistor> visitor = visitorFor({"Wall[1001]", "Level 2:Door:4711"});
    struct Case { const char* name; bool tinted; };
    const Case cases[] = {
        {"Wall[1001]", true},
        {"Level 2:Door:4711", true},
        {"wall[1001]", false},
        {"WALL[1001]", false},
        {"Wall[1001] ", false},
        {"Wall[100]", false},
        {"Wall[10011]", false},
        {"Level 2:Door", false},
        {"", false},
    };
    osg::ref_ptr<osg::Group> model = new osg::Group;
    // Child i is named cases[i].name, so the loop below can pair each child with its case by
    // index.
    for (const Case& c : cases)
        model->addChild(boxGeode(c.name).get());

    LogCapture log;
    model->accept(*visitor);
    for (unsigned int i = 0; i < model->getNumChildren(); ++i)
        EXPECT_EQ(cases[i].tinted, highlighted(model->getChild(i))) << "\"" << cases[i].name << "\"";
    EXPECT_TRUE(visitor->found);
    // Each matched geode logs one line. A total of 2 lines with the prefix equals the two matches,
    // so unmatched geodes log nothing.
    EXPECT_EQ(1, log.count("Group child name Wall[1001]"));
    EXPECT_EQ(1, log.count("Group child name Level 2:Door:4711"));
    EXPECT_EQ(2, log.count("Group child name "));

    // A group of the same name is not an element: only geodes are tinted.
    osg::ref_ptr<osg::Group> namedGroup = new osg::Group;
    namedGroup->setName("Wall[1001]");
    osg::ref_ptr<MarkNodeHighLightVistor> second = visitorFor({"Wall[1001]"});
    namedGroup->accept(*second);
    EXPECT_FALSE(highlighted(namedGroup.get()));
    EXPECT_FALSE(second->found);
}

TEST(HighlightVisitor, ReachesEveryChildWhetherDrawnOrNot)
{
    // Every child here is one that a drawing traversal could skip: switched off, out of LOD range,
    // paged, or under a transform.
    osg::ref_ptr<osg::Switch> switchedOff = new osg::Switch;
    switchedOff->addChild(boxGeode("switched off").get(), false);
    osg::ref_ptr<osg::LOD> farAway = new osg::LOD;
    // A range of 0 to 0.001 makes the child invisible from any normal distance, yet the visitor
    // still reaches it.
    farAway->addChild(boxGeode("out of range").get(), 0.0f, 0.001f);
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->addChild(boxGeode("loaded paged child").get(), 0.0f, 10.0f);
    osg::ref_ptr<osg::MatrixTransform> moved = new osg::MatrixTransform;
    moved->addChild(boxGeode("under a transform").get());
    osg::ref_ptr<osg::Geode> hidden = boxGeode("masked out");
    // A node mask of 0 fails the visitor's traversal mask, so this geode is never visited.
    hidden->setNodeMask(0);

    osg::ref_ptr<osg::Group> model = new osg::Group;
    for (osg::Node* n : std::initializer_list<osg::Node*>{switchedOff.get(), farAway.get(), paged.get(), moved.get()})
        model->addChild(n);
    // Masked nodes are skipped, as by every visitor with the default traversal mask.
    model->addChild(hidden.get());

    osg::ref_ptr<MarkNodeHighLightVistor> visitor =
        visitorFor({"switched off", "out of range", "loaded paged child", "under a transform", "masked out"});
    model->accept(*visitor);
    EXPECT_TRUE(highlighted(switchedOff->getChild(0)));
    EXPECT_TRUE(highlighted(farAway->getChild(0)));
    EXPECT_TRUE(highlighted(paged->getChild(0)));
    EXPECT_TRUE(highlighted(moved->getChild(0)));
    EXPECT_FALSE(highlighted(hidden.get()));
}

TEST(HighlightVisitor, FoundStaysFalseWhenNothingMatches)
{
    osg::ref_ptr<osg::Group> model = new osg::Group;
    model->addChild(boxGeode("slab[7]").get());
    // Covers both an empty set and a set that matches nothing; either way no geode is tinted,
    // found stays false and nothing is logged.
    for (const std::set<std::string>& names : {std::set<std::string>{}, std::set<std::string>{"slab[8]"}})
    {
        LogCapture log;
        osg::ref_ptr<MarkNodeHighLightVistor> visitor = visitorFor(names);
        model->accept(*visitor);
        EXPECT_FALSE(visitor->found);
        EXPECT_FALSE(highlighted(model->getChild(0)));
        EXPECT_FALSE(log.has("Group child name"));
    }
}

TEST(HighlightVisitor, PagedChildrenGetTheNodemarkExtensionOnce)
{
    struct Case { const char* name; const char* given; const char* expected; };
    // The suffix is added when the name does not already end in it, compared without case.
    // "cells/c" becomes "cells/c.nodemark", an empty name stays empty, and "nodemark" without a
    // dot has no extension, so it is suffixed too.
    const Case cases[] = {
        {"plain cell", "cells/L01+0X-1Y+2Z.osgb", "cells/L01+0X-1Y+2Z.osgb.nodemark"},
        {"server address", "http://h/cells/c.zip", "http://h/cells/c.zip.nodemark"},
        {"no extension", "cells/c", "cells/c.nodemark"},
        {"empty (loaded child)", "", ""},
        {"already marked", "a.osgb.nodemark", "a.osgb.nodemark"},
        {"already marked in capitals", "a.osgb.NODEMARK", "a.osgb.NODEMARK"},
        {"already marked in mixed case", "a.osgb.NodeMark", "a.osgb.NodeMark"},
        {"marked name without a dot before it", "nodemark", "nodemark.nodemark"},
    };
    osg::ref_ptr<osg::PagedLOD> plod = new osg::PagedLOD;
    // Fills file names 0 to 7, one per case, without children, so only the names are traversed.
    for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        plod->setFileName(i, cases[i].given);

    // A second pass over the marked names must not add the suffix twice.
    for (int pass = 1; pass <= 2; ++pass)
    {
        osg::ref_ptr<MarkNodeHighLightVistor> visitor = visitorFor({});
        plod->accept(*visitor);
        for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
            EXPECT_EQ(cases[i].expected, plod->getFileName(i)) << cases[i].name << ", pass " << pass;
    }
}

TEST(HighlightVisitor, NestedPagedLodsAlreadyLoadedAreMarkedToo)
{
    osg::ref_ptr<osg::PagedLOD> inner = new osg::PagedLOD;
    // addChild leaves file name 0 empty, and the visitor never marks an empty name.
    inner->addChild(boxGeode("beam[12]").get(), 0.0f, 10.0f); // file name 0 stays empty
    inner->setFileName(1, "inner/L00+0X+0Y+0Z.osgb");
    osg::ref_ptr<osg::PagedLOD> outer = new osg::PagedLOD;
    outer->addChild(inner.get(), 0.0f, 100.0f);
    outer->setFileName(1, "outer.osgb");

    osg::ref_ptr<MarkNodeHighLightVistor> visitor = visitorFor({"beam[12]"});
    // The visitor descends through the outer paged node into the loaded inner one, marking both
    // levels and tinting the geode inside.
    outer->accept(*visitor);
    EXPECT_EQ("", outer->getFileName(0));
    EXPECT_EQ("outer.osgb.nodemark", outer->getFileName(1));
    EXPECT_EQ("", inner->getFileName(0));
    EXPECT_EQ("inner/L00+0X+0Y+0Z.osgb.nodemark", inner->getFileName(1));
    EXPECT_TRUE(highlighted(inner->getChild(0)));
}

TEST(HighlightVisitor, CopiesCarryTheNamesAndTheFoundMark)
{
    osg::ref_ptr<MarkNodeHighLightVistor> source = visitorFor({"a", "b"});
    source->found = true;
    // The mask is set on the source so the copy can be checked for carrying it over.
    source->setTraversalMask(0x0F);

    MarkNodeHighLightVistor copy(*source);
    EXPECT_EQ(source->nodeNames, copy.nodeNames);
    EXPECT_TRUE(copy.found);
    // The copy keeps TRAVERSE_ALL_CHILDREN, the mode that lets the visitor reach switched-off and
    // out-of-range children.
    EXPECT_EQ(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN, copy.getTraversalMode());
    EXPECT_EQ(0x0Fu, copy.getTraversalMask());

    MarkNodeHighLightVistor assigned;
    assigned.addHighlightNodeName("c");
    assigned = *source;
    EXPECT_EQ(source->nodeNames, assigned.nodeNames);
    EXPECT_TRUE(assigned.found);
    EXPECT_EQ(0x0Fu, assigned.getTraversalMask());

    MarkNodeHighLightVistor& self = assigned;
    // Assigning a visitor to itself must leave its names intact.
    assigned = self;
    EXPECT_EQ((std::set<std::string>{"a", "b"}), assigned.nodeNames);

    // The copy is independent of its source.
    copy.addHighlightNodeName("z");
    EXPECT_EQ(2u, source->nodeNames.size());
}

TEST(HighlightVisitor, NameSetOperations)
{
    MarkNodeHighLightVistor visitor;
    EXPECT_TRUE(visitor.nodeNames.empty());
    EXPECT_FALSE(visitor.found);

    visitor.addHighlightNodeName("wall[2]");
    visitor.addHighlightNodeNames({"slab[1]", "beam[3]"});
    // After "wall[2]" the set is replaced by {"slab[1]", "beam[3]"}. Adding "column[4]" brings it
    // to 3, and setHighlightByFile leaves it at 3.
    EXPECT_EQ((std::set<std::string>{"beam[3]", "slab[1]"}), visitor.nodeNames) << "the set is replaced";
    visitor.addHighlightNodeName("column[4]");
    visitor.setHighlightByFile("ignored.json");
    EXPECT_EQ(3u, visitor.nodeNames.size());

    LogCapture log;
    visitor.printElement();
    const std::vector<std::string> lines = log.lines();
    // printElement logs a header and then each name in set order, which for std::set of strings is
    // sorted.
    EXPECT_EQ((std::vector<std::string>{"print element...", "beam[3]", "column[4]", "slab[1]"}), lines);
}

// ---------------------------------------------------------------------------------------------
// Pseudo-loader

osgDB::ReaderWriter* nodeMarkReader()
{
    // Looked up in the list, not by extension: a lookup by extension would try to load a plug-in.
    for (osgDB::ReaderWriter* rw : osgDB::Registry::instance()->getReaderWriterList())
        if (rw->acceptsExtension("nodemark"))
            return rw;
    // Null when no loaded library registered the extension; the first test asserts against that.
    return 0;
}

// Keeps the registry's options and file cache as a test found them.
class RegistryScope
{
public:
    // The registry is one instance shared by every test. The scope installs empty options and no
    // file cache, and its destructor puts the saved ones back so no test sees another's cache.
    RegistryScope()
        : _options(osgDB::Registry::instance()->getOptions())
        , _cache(osgDB::Registry::instance()->getFileCache())
    {
        osgDB::Registry::instance()->setOptions(new osgDB::Options);
        osgDB::Registry::instance()->setFileCache(0);
    }
    ~RegistryScope()
    {
        osgDB::Registry::instance()->setOptions(_options.get());
        osgDB::Registry::instance()->setFileCache(_cache.get());
    }

    // Sets the cache both in the registry's options and on the registry itself, so reads see it
    // whichever of the two they consult.
    void useFileCache(osg::ref_ptr<osgDB::FileCache> cache)
    {
        osgDB::Registry::instance()->getOptions()->setFileCache(cache.get());
        osgDB::Registry::instance()->setFileCache(cache.get());
    }

private:
    osg::ref_ptr<osgDB::Options> _options;
    osg::ref_ptr<osgDB::FileCache> _cache;
};

// One cell: two elements and a paged child of its own.
osg::ref_ptr<osg::Group> cellFixture()
{
    // The cell has exactly three children, wall, slab and a paged node, and CellView relies on
    // that order and count.
    osg::ref_ptr<osg::Group> cell = new osg::Group;
    cell->setName("L00+0X+0Y+0Z");
    cell->addChild(boxGeode("wall[1]").get());
    cell->addChild(boxGeode("slab[2]").get());
    osg::ref_ptr<osg::PagedLOD> deeper = new osg::PagedLOD;
    deeper->setFileName(0, "deeper/L01+0X+0Y+0Z.osgb");
    deeper->setRange(0, 0.0f, 10.0f);
    cell->addChild(deeper.get());
    return cell;
}

std::string writeCell(const std::string& dir, const std::string& name)
{
    const std::string path = dir + "/" + name;
    osg::ref_ptr<osg::Group> cell = cellFixture();
    // The writer is chosen by the path's extension, so callers pass names ending in .osgb.
    EXPECT_TRUE(osgDB::writeNodeFile(*cell, path)) << path;
    return path;
}

// Options naming a visitor, published as an engine publishes it (the loader uses only published
// visitors). Every caller holds its visitor in a ref_ptr.
osg::ref_ptr<osgDB::Options> optionsWith(const MarkNodeHighLightVistor* visitor)
{
    // The visitor is published before it is named, since the loader only accepts published
    // visitors. The const_cast is needed because both calls take a non-const pointer.
    TqEarthUtil::PublishedHighlightVisitors::publish(const_cast<MarkNodeHighLightVistor*>(visitor));
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // "HighLightVistor" is the plugin-data key the loader looks up, spelled exactly as it is here.
    options->setPluginData("HighLightVistor", const_cast<MarkNodeHighLightVistor*>(visitor));
    return options;
}

struct CellView
{
    osg::ref_ptr<osg::Group> cell;
    // asGroup returns null for a node that is not a group, so a wrong or failed read leaves cell
    // empty and valid() false.
    explicit CellView(osg::Node* node) : cell(node ? node->asGroup() : 0) {}
    bool valid() const { return cell.valid() && cell->getNumChildren() == 3; }
    const osg::Node* wall() const { return cell->getChild(0); }
    const osg::Node* slab() const { return cell->getChild(1); }
    // The static_cast assumes child 2 is the paged node, so call it only after valid() has held.
    std::string deeperFile() const { return static_cast<const osg::PagedLOD*>(cell->getChild(2))->getFileName(0); }
};

TEST(NodeMarkLoader, IsRegisteredWhenTheKitLoads)
{
    osgDB::ReaderWriter* rw = nodeMarkReader();
    ASSERT_NE(nullptr, rw) << "no reader-writer for \"nodemark\" in the registry";
    const osgDB::ReaderWriter::FormatDescriptionMap& extensions = rw->supportedExtensions();
    ASSERT_EQ(1u, extensions.count("nodemark"));
    EXPECT_EQ("ShaderGen pseudoloader", extensions.at("nodemark"));

    struct Case { const char* extension; bool accepted; };
    // Extensions are accepted in any case but only whole: "nodemarks" and "node" are refused.
    const Case cases[] = {{"nodemark", true}, {"NODEMARK", true}, {"NodeMark", true},
                          {"osgb", false}, {"nodemarks", false}, {"node", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, rw->acceptsExtension(c.extension)) << "\"" << c.extension << "\"";
}

TEST(NodeMarkLoader, ReadsTheRealFileAndHighlightsItWithTheOptionsVisitor)
{
    RegistryScope registry;
    const std::string dir = scratchDirectory("highlight-local");
    const std::string real = writeCell(dir, "L00+0X+0Y+0Z.osgb");
    osg::ref_ptr<MarkNodeHighLightVistor> published = visitorFor({"wall[1]"});

    // Both spellings of the suffix must be stripped, since the loader accepts the extension in any
    // case.
    for (const std::string marked : {real + ".nodemark", real + ".NodeMark"})
    {
        SCOPED_TRACE(marked);
        LogCapture log;
        osgDB::ReaderWriter::ReadResult rr = nodeMarkReader()->readNode(marked, optionsWith(published.get()).get());
        EXPECT_EQ(osgDB::ReaderWriter::ReadResult::FILE_LOADED, rr.status());
        CellView view(rr.getNode());
        ASSERT_TRUE(view.valid());
        EXPECT_TRUE(highlighted(view.wall()));
        EXPECT_FALSE(highlighted(view.slab()));
        // The deeper paged child comes back marked, so later reads of it go through this loader
        // again and are highlighted too.
        EXPECT_EQ("deeper/L01+0X+0Y+0Z.osgb.nodemark", view.deeperFile());
        EXPECT_EQ(1, log.count(marked + " load node MarkNodeHighLightVistor"));
    }
    EXPECT_FALSE(published->found) << "each read traverses a visitor of its own";

    // Through the registry as the pager reads it, and as an object.
    osg::ref_ptr<osg::Node> viaRegistry = osgDB::readRefNodeFile(real + ".nodemark", optionsWith(published.get()).get());
    ASSERT_TRUE(CellView(viaRegistry.get()).valid());
    EXPECT_TRUE(highlighted(CellView(viaRegistry.get()).wall()));
    osgDB::ReaderWriter::ReadResult asObject = nodeMarkReader()->readObject(real + ".nodemark", optionsWith(published.get()).get());
    ASSERT_TRUE(CellView(asObject.getNode()).valid());
    EXPECT_TRUE(highlighted(CellView(asObject.getNode()).wall()));
}

TEST(NodeMarkLoader, WithoutAVisitorTheCellIsReturnedAsStored)
{
    RegistryScope registry;
    const std::string dir = scratchDirectory("highlight-untinted");
    const std::string marked = writeCell(dir, "c.osgb") + ".nodemark";

    // These options carry plugin data under some other key only, so the loader finds no visitor.
    osg::ref_ptr<osgDB::Options> noEntry = new osgDB::Options;
    noEntry->setPluginData("OtherKey", noEntry.get());
    struct Case { const char* name; const osgDB::Options* options; };
    const Case cases[] = {{"no options", 0}, {"options without the entry", noEntry.get()}};
    for (const Case& c : cases)
    {
        LogCapture log;
        osgDB::ReaderWriter::ReadResult rr = nodeMarkReader()->readNode(marked, c.options);
        EXPECT_EQ(osgDB::ReaderWriter::ReadResult::FILE_LOADED, rr.status()) << c.name;
        CellView view(rr.getNode());
        ASSERT_TRUE(view.valid()) << c.name;
        EXPECT_FALSE(highlighted(view.wall())) << c.name;
        EXPECT_EQ("deeper/L01+0X+0Y+0Z.osgb", view.deeperFile()) << c.name << ": nothing below is marked";
        EXPECT_FALSE(log.has("load node MarkNodeHighLightVistor")) << c.name;
    }

    // A visitor whose names match nothing marks the paged children but logs no load line.
    osg::ref_ptr<MarkNodeHighLightVistor> nothing = visitorFor({"door[9]"});
    LogCapture log;
    CellView view(nodeMarkReader()->readNode(marked, optionsWith(nothing.get()).get()).getNode());
    ASSERT_TRUE(view.valid());
    // Even without a match the paged child is marked, because the visitor marks file names
    // whatever its name set holds.
    EXPECT_EQ("deeper/L01+0X+0Y+0Z.osgb.nodemark", view.deeperFile());
    EXPECT_FALSE(log.has("load node MarkNodeHighLightVistor"));
}

TEST(NodeMarkLoader, FailureStatuses)
{
    RegistryScope registry;
    const std::string dir = scratchDirectory("highlight-failures");
    const std::string real = writeCell(dir, "c.osgb");
    {
        // The inner block closes the stream, so the damaged bytes are on disk before any read.
        std::ofstream(dir + "/damaged.osgb", std::ios::binary) << "not a model";
    }

    struct Case { const char* name; std::string file; osgDB::ReaderWriter::ReadResult::ReadStatus status; };
    // A name ending in another extension is not handled; stripping ".nodemark" from "c.nodemark"
    // leaves "c", with no extension that any reader accepts, so that read fails.
    const Case cases[] = {
        {"other extension", real, osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED},
        {"marked twice is still one mark", real + ".nodemark.osgb", osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED},
        {"missing file", dir + "/missing.osgb.nodemark", osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"damaged file", dir + "/damaged.osgb.nodemark", osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"bare name no reader takes", dir + "/c.nodemark", osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
    };
    for (const Case& c : cases)
    {
        // Null options: failures must come out the same without a visitor.
        osgDB::ReaderWriter::ReadResult rr = nodeMarkReader()->readNode(c.file, 0);
        EXPECT_EQ(c.status, rr.status()) << c.name;
        // No failing read ever returns a node, whatever its status.
        EXPECT_FALSE(rr.validNode()) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Through the file cache

// Both osgDB's own file cache and the engine's (which stops listing damaged entries itself).
enum class CacheKind { Plain, Engine };

class NodeMarkCache : public ::testing::TestWithParam<CacheKind>
{
protected:
    // The served bytes are exactly those of a cell written to disk, so the cached entry can be
    // compared with a local read.
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        const std::string dir = scratchDirectory("highlight-cache-source");
        cellBytes = readWholeFile(writeCell(dir, "c.osgb"));
        ASSERT_FALSE(cellBytes.empty());
        server.serve("/cells/c.osgb", cellBytes);
        cacheDir = scratchDirectory("highlight-cache");
        if (GetParam() == CacheKind::Plain)
            registry.useFileCache(new osgDB::FileCache(cacheDir));
        else
            registry.useFileCache(new bim::ServerFileCache(cacheDir));
    }

    std::string cellAddress() const { return server.address() + "/cells/c.osgb"; }
    // Asks the registry's current cache for the local file name it uses for an address, so tests
    // can open or damage that entry directly.
    std::string entryOf(const std::string& address) const
    {
        return osgDB::Registry::instance()->getFileCache()->createCacheFileName(address);
    }

    // Members are destroyed in reverse order, so the registry is restored before the server stops.
    HttpTestServer server;
    RegistryScope registry;
    std::string cellBytes;
    std::string cacheDir;
    osg::ref_ptr<MarkNodeHighLightVistor> published = visitorFor({"slab[2]"});
};

TEST_P(NodeMarkCache, ServerCellIsFetchedOnceThenReadFromTheCache)
{
    // Three reads with a single request show that reads 2 and 3 came from the cache.
    for (int read = 1; read <= 3; ++read)
    {
        SCOPED_TRACE(read);
        osgDB::ReaderWriter::ReadResult rr =
            nodeMarkReader()->readNode(cellAddress() + ".nodemark", optionsWith(published.get()).get());
        EXPECT_EQ(osgDB::ReaderWriter::ReadResult::FILE_LOADED, rr.status());
        CellView view(rr.getNode());
        ASSERT_TRUE(view.valid());
        EXPECT_TRUE(highlighted(view.slab()));
        EXPECT_EQ("deeper/L01+0X+0Y+0Z.osgb.nodemark", view.deeperFile());
        EXPECT_EQ(1, server.requests("/cells/c.osgb"));
    }

    // The cache holds the cell as served: untinted and unmarked.
    osg::ref_ptr<osg::Node> entry = osgDB::readRefNodeFile(entryOf(cellAddress()));
    CellView stored(entry.get());
    ASSERT_TRUE(stored.valid()) << entryOf(cellAddress());
    EXPECT_FALSE(highlighted(stored.slab()));
    EXPECT_EQ("deeper/L01+0X+0Y+0Z.osgb", stored.deeperFile());
}

TEST_P(NodeMarkCache, DamagedEntryIsFetchedAgainAndRewritten)
{
    // A first read with null options fills the cache and makes the first request.
    ASSERT_TRUE(nodeMarkReader()->readNode(cellAddress() + ".nodemark", 0).validNode());
    const std::string entry = entryOf(cellAddress());
    auto entryReads = [&entry] { return CellView(osgDB::readRefNodeFile(entry).get()).valid(); };
    ASSERT_TRUE(entryReads()) << entry;

    struct Damage { const char* name; std::string bytes; };
    const Damage damages[] = {
        {"cut short", cellBytes.substr(0, cellBytes.size() / 2)},
        {"not a model", "partial"},
        {"empty", ""},
    };
    // Starts at 1 for that first fetch. Each of the three damaged entries must cause one more
    // fetch, giving 2, 3 and 4.
    int expectedRequests = 1;
    for (const Damage& d : damages)
    {
        {
            // Truncating and writing replaces the entry's whole content, and the inner block
            // closes it before the read.
            std::ofstream(entry.c_str(), std::ios::binary | std::ios::trunc) << d.bytes;
        }
        osgDB::ReaderWriter::ReadResult rr =
            nodeMarkReader()->readNode(cellAddress() + ".nodemark", optionsWith(published.get()).get());
        EXPECT_EQ(osgDB::ReaderWriter::ReadResult::FILE_LOADED, rr.status()) << d.name;
        ASSERT_TRUE(CellView(rr.getNode()).valid()) << d.name;
        EXPECT_TRUE(highlighted(CellView(rr.getNode()).slab())) << d.name;
        EXPECT_EQ(++expectedRequests, server.requests("/cells/c.osgb")) << d.name << ": fetched again";
        EXPECT_TRUE(entryReads()) << d.name << ": entry rewritten";
    }
}

TEST_P(NodeMarkCache, LocalCellsAreNotCopiedIntoTheCache)
{
    const std::string dir = scratchDirectory("highlight-cache-local");
    const std::string real = writeCell(dir, "local.osgb");
    osgDB::ReaderWriter::ReadResult rr = nodeMarkReader()->readNode(real + ".nodemark", optionsWith(published.get()).get());
    ASSERT_TRUE(rr.validNode());
    // The listing includes "." and "..", so an empty cache directory lists at most two names.
    EXPECT_TRUE(osgDB::getDirectoryContents(cacheDir).size() <= 2u) << "the cache directory stays empty";
    for (const std::string& name : osgDB::getDirectoryContents(cacheDir))
        EXPECT_TRUE(name == "." || name == "..") << name;
}

TEST_P(NodeMarkCache, UnreachableServerGivesAReadError)
{
    osgDB::ReaderWriter::ReadResult rr =
        nodeMarkReader()->readNode(server.address() + "/cells/missing.osgb.nodemark", optionsWith(published.get()).get());
    EXPECT_EQ(osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE, rr.status());
    // A failed fetch writes no cache entry, so the next read tries the server again.
    EXPECT_FALSE(osgDB::fileExists(entryOf(server.address() + "/cells/missing.osgb")));
}

TEST_P(NodeMarkCache, ArchiveIsFetchedOnceAndKeptAsNativeModel)
{
    const std::string dir = scratchDirectory("highlight-cache-zip");
    // The archive holds a single entry, z.osgb, with the cell's bytes.
    server.serve("/cells/z.zip", cachetest::zipBytes(dir + "/z.zip", {{"z.osgb", cellBytes}}));
    const std::string archive = server.address() + "/cells/z.zip";
    // The address under which the cache keeps the model unpacked from the archive, even though the
    // server never serves it.
    const std::string kept = server.address() + "/cells/z.osgb";

    for (int read = 1; read <= 2; ++read)
    {
        SCOPED_TRACE(read);
        osgDB::ReaderWriter::ReadResult rr = nodeMarkReader()->readNode(archive + ".nodemark", optionsWith(published.get()).get());
        EXPECT_EQ(osgDB::ReaderWriter::ReadResult::FILE_LOADED, rr.status());
        CellView view(rr.getNode());
        ASSERT_TRUE(view.valid());
        EXPECT_TRUE(highlighted(view.slab()));
        EXPECT_EQ(1, server.requests("/cells/z.zip"));
        EXPECT_EQ(0, server.requests("/cells/z.osgb"));
        EXPECT_TRUE(osgDB::Registry::instance()->getFileCache()->existsInCache(kept));
        // The kept entry's file name ends in osgb, so it is read as a native model and not as an
        // archive.
        EXPECT_EQ("osgb", osgDB::getFileExtension(entryOf(kept)));
    }
}

// A host that is no engine sets its own visitor in the read options, keeps it alive and does not
// publish it: its names are used. An engine's visitor counts only while it is published: once
// withdrawn it may be freed, and a read that still names it is read without highlight.
TEST(NodeMarkLoader, AHostsOwnVisitorHighlightsAndAWithdrawnOneDoesNot)
{
    RegistryScope registry;
    const std::string dir = scratchDirectory("highlight-hosts");
    const std::string marked = writeCell(dir, "c.osgb") + ".nodemark";

    enum Standing { NeverPublished, Published, Withdrawn };
    struct Case
    {
        const char* what;
        Standing standing;
        bool highlighted;
    } cases[] = {
        {"a host's visitor, never published", NeverPublished, true},
        {"an engine's visitor, published", Published, true},
        {"an engine's visitor, withdrawn", Withdrawn, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<MarkNodeHighLightVistor> visitor = visitorFor({"wall[1]"});
        // Published and Withdrawn publish the visitor; Withdrawn then withdraws it before the
        // read.
        if (c.standing != NeverPublished)
            TqEarthUtil::PublishedHighlightVisitors::publish(visitor.get());
        if (c.standing == Withdrawn)
            TqEarthUtil::PublishedHighlightVisitors::withdraw(visitor.get());
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        options->setPluginData("HighLightVistor", visitor.get());
        // The counter is read before the read, so the difference counts only this read's refusals:
        // 1 when withdrawn, 0 otherwise.
        const std::size_t refused = TqEarthUtil::PublishedHighlightVisitors::refusedLookups();

        LogCapture log;
        CellView view(osgDB::readRefNodeFile(marked, options.get()).get());
        ASSERT_TRUE(view.valid());
        EXPECT_EQ(c.highlighted, highlighted(view.wall()));
        EXPECT_EQ(c.highlighted ? "deeper/L01+0X+0Y+0Z.osgb.nodemark" : "deeper/L01+0X+0Y+0Z.osgb", view.deeperFile());
        EXPECT_EQ(c.highlighted, log.has("load node MarkNodeHighLightVistor"));
        EXPECT_EQ(c.standing == Withdrawn, log.has("names a highlight visitor that its engine has withdrawn"));
        EXPECT_FALSE(log.has("no longer published"));
        EXPECT_EQ(c.standing == Withdrawn ? 1u : 0u, TqEarthUtil::PublishedHighlightVisitors::refusedLookups() - refused);
        EXPECT_FALSE(visitor->found) << "the read traverses a visitor of its own";
        // A published visitor is withdrawn at the end of its case, so it does not stay published
        // after the test.
        if (c.standing == Published)
            TqEarthUtil::PublishedHighlightVisitors::withdraw(visitor.get());
    }
}

// Options copied before an engine went may still name its freed visitor: that address never comes
// to name another visitor (whose names a read would then take), and reading it touches nothing.
TEST(PublishedVisitors, AFreedEnginesVisitorLeavesAnAddressNoOtherVisitorGets)
{
    RegistryScope registry;
    const std::string dir = scratchDirectory("highlight-freed");
    const std::string marked = writeCell(dir, "c.osgb") + ".nodemark";

    osg::ref_ptr<MarkNodeHighLightVistor> engines = visitorFor({"wall[1]"});
    TqEarthUtil::PublishedHighlightVisitors::publish(engines.get());
    osg::ref_ptr<osgDB::Options> stale = new osgDB::Options;
    stale->setPluginData("HighLightVistor", engines.get());
    // The address is kept only to compare with new visitors; it is never dereferenced.
    const void* address = engines.get();
    const long liveBefore = MarkNodeHighLightVistor::liveCount();
    TqEarthUtil::PublishedHighlightVisitors::withdraw(engines.get());
    // Plugin data only stores the address and holds no reference, so dropping the ref_ptr frees
    // the visitor while the stale options still name it.
    engines = 0;
    EXPECT_EQ(liveBefore - 1, MarkNodeHighLightVistor::liveCount()) << "the visitor itself is freed";

    std::vector<osg::ref_ptr<MarkNodeHighLightVistor> > later;
    // 64 new visitors, none allowed to land on the freed address that the stale options still
    // name.
    for (int i = 0; i < 64; ++i)
    {
        later.push_back(visitorFor({"slab[2]"}));
        EXPECT_NE(address, static_cast<const void*>(later.back().get())) << "visitor " << i;
    }

    LogCapture log;
    // Reading with the stale options gives an untinted cell and a log line, even though 64 live
    // visitors name "slab[2]".
    CellView view(osgDB::readRefNodeFile(marked, stale.get()).get());
    ASSERT_TRUE(view.valid());
    EXPECT_FALSE(highlighted(view.wall()));
    EXPECT_FALSE(highlighted(view.slab()));
    EXPECT_TRUE(log.has("names a highlight visitor that its engine has withdrawn"));
}

INSTANTIATE_TEST_SUITE_P(Caches, NodeMarkCache, ::testing::Values(CacheKind::Plain, CacheKind::Engine),
                         [](const ::testing::TestParamInfo<CacheKind>& info) {
                             // The names become part of each test's name, so a failure shows which
                             // cache it ran with.
                             return info.param == CacheKind::Plain ? std::string("OsgFileCache") : std::string("EngineFileCache");
                         });

// ---------------------------------------------------------------------------------------------
// Several pager threads at once

TEST(NodeMarkLoader, ConcurrentReadsEachHighlightTheirOwnCell)
{
    RegistryScope registry;
    const std::string dir = scratchDirectory("highlight-threads");
    const int kCells = 8;
    std::vector<std::string> files;
    for (int i = 0; i < kCells; ++i)
        files.push_back(writeCell(dir, "c" + std::to_string(i) + ".osgb") + ".nodemark");
    osg::ref_ptr<MarkNodeHighLightVistor> published = visitorFor({"wall[1]", "slab[2]"});
    osg::ref_ptr<osgDB::Options> options = optionsWith(published.get());

    // Each thread writes only the slots t * 8 to t * 8 + 7, so no two threads write the same
    // element.
    std::vector<osg::ref_ptr<osg::Node> > results(kCells * 4);
    std::vector<std::thread> threads;
    // Four threads each read all 8 cells, 32 reads in total, all through the same options and
    // visitor.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCells; ++i)
                results[t * kCells + i] = osgDB::readRefNodeFile(files[i], options.get());
        });
    for (auto& thread : threads)
        thread.join();

    for (std::size_t i = 0; i < results.size(); ++i)
    {
        CellView view(results[i].get());
        ASSERT_TRUE(view.valid()) << "read " << i;
        EXPECT_TRUE(highlighted(view.wall()) && highlighted(view.slab())) << "read " << i;
        EXPECT_EQ("deeper/L01+0X+0Y+0Z.osgb.nodemark", view.deeperFile()) << "read " << i;
    }
    // The published visitor itself is never traversed; every read uses a visitor of its own.
    EXPECT_FALSE(published->found);
}

// The engine replaces the registry's options (and its file cache) on the host's thread while pager
// threads read cells through the pseudo-loader, which reads both: every replacement and every read
// goes through one lock. Run under ThreadSanitizer (-DLUMORA_SANITIZE=thread) to see it hold.
TEST(NodeMarkLoader, ReadsWhileTheEngineReplacesTheRegistryOptions)
{
    RegistryScope registry;
    const std::string dir = scratchDirectory("highlight-registry-race");
    const int kCells = 4;
    std::vector<std::string> files;
    for (int i = 0; i < kCells; ++i)
        files.push_back(writeCell(dir, "c" + std::to_string(i) + ".osgb") + ".nodemark");
    osg::ref_ptr<MarkNodeHighLightVistor> published = visitorFor({"wall[1]"});
    osg::ref_ptr<osgDB::Options> options = optionsWith(published.get());

    std::atomic<bool> reading{true};
    std::atomic<int> reads{0}, highlightedReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            // Each thread starts at a different cell, (t + i) % 4, so the threads read different
            // files at the same moment.
            for (int i = 0; reading.load(); ++i)
            {
                osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(files[(t + i) % kCells], options.get());
                CellView view(node.get());
                ++reads;
                if (view.valid() && highlighted(view.wall()))
                    ++highlightedReads;
            }
        });
    // Replacements go on until the readers have read a good number of cells between them.
    for (int round = 0; round < 2000 && (round < 50 || reads.load() < 60); ++round)
    {
        bim::editRegistryOptions([round](osgDB::Options& o) { o.setPluginStringData("round", std::to_string(round)); });
        // Every tenth round shares a new file cache: round % 20 is 0 or 10, so the cache
        // alternates between two directories.
        if (round % 10 == 0)
            bim::shareFileCache(dir + "/cache" + std::to_string(round % 20));
    }
    reading = false;
    for (auto& thread : threads)
        thread.join();
    EXPECT_GT(reads.load(), 0);
    // Every read, whenever it fell during the replacements, must have found its cell and
    // highlighted it.
    EXPECT_EQ(reads.load(), highlightedReads.load()) << "every read found its cell and highlighted it";
}

} // namespace
