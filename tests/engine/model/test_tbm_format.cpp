// The "tbm" model format: reads give room keepers with the reader's NOTICE lines, other roots are
// refused, writes keep file names and user values and never damage an existing file.
#include <gtest/gtest.h>

#include "test_room_support.h"
#include "ScratchDirectory.h"

#include <osg/ValueObject>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace roomtest;

namespace {

// Asks the registry for the reader-writer it lists for the "tbm" extension. Every test reaches the
// format through this lookup, so a null result means the format is not registered.
osgDB::ReaderWriter* tbm()
{
    return osgDB::Registry::instance()->getReaderWriterForExtension("tbm");
}

// Reads the whole file in binary so a failed write can be checked byte for byte against the file
// before it. A file that cannot be opened yields an empty string.
std::string contents(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes a node in the native binary format under the given name, whatever its extension.
void writeNative(const osg::Node& node, const std::string& path)
{
    // The native writer is fetched directly instead of going through writeNodeFile, so the
    // extension of path never picks the writer; that is how native bytes end up under a ".tbm"
    // name. The ASSERTs only return from this helper, so a caller carries on after a failed write.
    osgDB::ReaderWriter* osgb = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    ASSERT_NE(nullptr, osgb);
    std::ofstream out(path.c_str(), std::ios::binary);
    ASSERT_TRUE(osgb->writeNode(node, out).success()) << path;
}

// The keeper read from this root has the cell sizes {4, 16} and two cells. Its name and both user
// values are what the round-trip test expects to survive a write and a read.
osg::ref_ptr<osg::PagedLOD> sampleRoot()
{
    osg::ref_ptr<osg::PagedLOD> root = pagedRoot({"L00+0X+0Y+0Z", "L01-1X+0Y+2Z"}, "4;16;");
    root->setName("tower");
    root->setUserValue("home_eye", osg::Vec3d(1, -50, 20));
    root->setUserValue("radius", 42.0);
    return root;
}

// Prefixes of the six NOTICE lines a successful file read prints, in order. They are matched with
// find(...) == 0, so text such as paths may follow each one.
const char* const kFileReadLines[] = {"tbm plugin load file2", "tbm plugin load file2  file ", "tbm plugin load file3",
                                      "tbm plugin form stream load file1", "tbm plugin form stream load file2",
                                      "tbm plugin form stream load file3"};

// The reader's NOTICE lines, in order.
std::vector<std::string> readerLines(const LogCapture& log)
{
    std::vector<std::string> lines;
    // compare(0, 11, ...) looks only at the first 11 characters, the length of "tbm plugin ".
    // Other NOTICE output therefore never changes the counts the tests check.
    for (const std::string& line : log.lines())
        if (line.compare(0, 11, "tbm plugin ") == 0)
            lines.push_back(line);
    return lines;
}

} // namespace

TEST(TbmFormat, IsRegisteredForItsExtension)
{
    osgDB::ReaderWriter* rw = tbm();
    ASSERT_NE(nullptr, rw);
    EXPECT_STREQ("TBM Reader/Wirter", rw->className());
    EXPECT_TRUE(rw->acceptsExtension("tbm"));
    EXPECT_TRUE(rw->acceptsExtension("TBM"));
    EXPECT_FALSE(rw->acceptsExtension("osgb"));
    EXPECT_EQ("Tavrin BIM format", rw->supportedExtensions().at("tbm"));
    // The name alone decides the outcome: no file called model.osgb exists, yet the status is
    // FILE_NOT_HANDLED rather than FILE_NOT_FOUND.
    EXPECT_EQ(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED, rw->readNode("model.osgb", 0).status());
    EXPECT_EQ(osgDB::ReaderWriter::ReadResult::NOT_IMPLEMENTED, rw->readImage("model.tbm", 0).status());
}

TEST(TbmFormat, AReadGivesARoomKeeperAndPrintsTheReaderLinesInOrder)
{
    const std::string dir = scratchDirectory("tbm_read");
    // The upper-case name checks that a file read also matches the extension without regard to
    // case.
    const std::string path = dir + "/MODEL.TBM";
    writeNative(*sampleRoot(), path);

    LogCapture log;
    osgDB::ReaderWriter::ReadResult result = tbm()->readNode(path, 0);
    ASSERT_TRUE(result.success()) << result.message();
    RoomKeeper* keeper = dynamic_cast<RoomKeeper*>(result.getNode());
    ASSERT_NE(nullptr, keeper);
    // The trailing ';' of "4;16;" adds no third size.
    EXPECT_EQ(std::vector<float>({4, 16}), keeper->cellSizes);
    EXPECT_EQ(2u, keeper->cells.size());

    const std::vector<std::string> lines = readerLines(log);
    ASSERT_EQ(6u, lines.size());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(0u, lines[i].find(kFileReadLines[i])) << lines[i];
    // The second line holds the path twice, after " file " and after " fileName ", with two spaces
    // following "file2".
    EXPECT_EQ("tbm plugin load file2  file " + path + " fileName " + path, lines[1]);

    // Cell files are found beside the model file, wherever the reader is started from.
    EXPECT_EQ(dir + "/", keeper->getDatabasePath());
    osg::ref_ptr<osg::Object> object = tbm()->readObject(path, 0).getObject();
    EXPECT_NE(nullptr, dynamic_cast<RoomKeeper*>(object.get())) << "readObject reads as readNode";
}

// Each root is written natively under a ".tbm" name and refused after five reader lines, the last
// being the stream-level "load file2". Only the bad ranges item prints anything on stdout, and
// that output is captured with gtest's internal stdout capture.
TEST(TbmFormat, RootsThatAreNoPagedRootsAreRefused)
{
    osg::ref_ptr<osg::PagedLOD> noRanges = new osg::PagedLOD;
    noRanges->setFileName(0, "L00+0X+0Y+0Z.osgb");
    osg::ref_ptr<osg::PagedLOD> badRanges = sampleRoot();
    // "4;x;" replaces the valid ranges of sampleRoot, so the non-number item is the only thing
    // that makes this root unreadable.
    badRanges->setUserValue("ranges", std::string("4;x;"));
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setUserValue("ranges", std::string("4;"));

    struct Case
    {
        const char* what;
        osg::Node* root;
        const char* stdoutText;
    } cases[] = {
        {"a group", group.get(), ""},
        {"a PagedLOD without ranges", noRanges.get(), ""},
        {"a PagedLOD with a bad ranges item", badRanges.get(), "read center error: 4;x;\n"},
    };
    const std::string dir = scratchDirectory("tbm_refused");
    for (const Case& c : cases)
    {
        // Every case reuses the same path; writeNative truncates the file left by the case before.
        const std::string path = dir + "/model.tbm";
        writeNative(*c.root, path);
        LogCapture log;
        testing::internal::CaptureStdout();
        osgDB::ReaderWriter::ReadResult result = tbm()->readNode(path, 0);
        // Compares the exact stdout text, which must be empty for the first two cases.
        EXPECT_EQ(c.stdoutText, testing::internal::GetCapturedStdout()) << c.what;
        EXPECT_EQ(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED, result.status()) << c.what;
        const std::vector<std::string> lines = readerLines(log);
        ASSERT_EQ(5u, lines.size()) << c.what;
        EXPECT_EQ("tbm plugin form stream load file2", lines.back()) << c.what;
    }
}

// A size that cannot page its level refuses that level only: the model reads, the other levels page.
TEST(TbmFormat, ABadCellSizeRefusesOnlyItsLevel)
{
    // Case one: the bad size "0" belongs to a level without cells, so there is no notice and L00
    // still pages. Case two: "-16" refuses level 1, which has a cell, so there is one notice and
    // only the L00 cell is requested. Case three: "nan" is the only level, so nothing is requested
    // at all.
    struct Case
    {
        const char* what;
        const char* ranges;
        std::vector<std::string> keys;
        std::vector<std::string> asked;  // from the origin
        int notices;                     // levels refused
    } cases[] = {
        {"bad size of a level without cells", "4;0;", {"L00+0X+0Y+0Z"}, {"L00+0X+0Y+0Z.osgb"}, 0},
        {"bad size of a level with cells", "4;-16;", {"L00+0X+0Y+0Z", "L01+0X+0Y+0Z"}, {"L00+0X+0Y+0Z.osgb"}, 1},
        {"the only level refused", "nan;", {"L00+0X+0Y+0Z"}, {}, 1},
    };
    const std::string dir = scratchDirectory("tbm_bad_size");
    for (const Case& c : cases)
    {
        const std::string path = dir + "/model.tbm";
        writeNative(*pagedRoot(c.keys, c.ranges), path);
        LogCapture log;
        osgDB::ReaderWriter::ReadResult result = tbm()->readNode(path, 0);
        ASSERT_EQ(osgDB::ReaderWriter::ReadResult::FILE_LOADED, result.status()) << c.what;
        osg::ref_ptr<RoomKeeper> keeper = dynamic_cast<RoomKeeper*>(result.getNode());
        ASSERT_TRUE(keeper.valid()) << c.what;
        // One notice line is expected for each refused level.
        EXPECT_EQ(c.notices, int(log.linesWith("is not a positive finite number").size())) << c.what;

        osg::ref_ptr<RecordingPager> pager = new RecordingPager;
        ProbeVisitor visitor{osg::Vec3()};
        // The visitor hands its paging requests to pager instead of a database pager, so a single
        // traversal at frame 1 shows which cells would be loaded.
        visitor.setDatabaseRequestHandler(pager.get());
        visitor.setFrame(1, 0.0);
        keeper->accept(visitor);
        std::vector<std::string> asked;
        for (const auto& r : pager->requests)
            asked.push_back(osgDB::getSimpleFileName(r.fileName));
        EXPECT_EQ(c.asked, asked) << c.what;
    }
}

// A missing file fails after two reader lines. A garbage file and a folder both get as far as the
// stream step (four lines) and then fail with whatever status the native reader gives.
TEST(TbmFormat, FilesThatAreMissingOrNotModelsFail)
{
    const std::string dir = scratchDirectory("tbm_missing");
    {
        LogCapture log;
        EXPECT_EQ(osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND, tbm()->readNode(dir + "/absent.tbm", 0).status());
        EXPECT_EQ(2u, readerLines(log).size()) << "the lines up to the failed step";
    }
    // Not a native stream at all: the native reader's refusal comes back unchanged.
    std::ofstream(dir + "/garbage.tbm") << "this is not a model";
    {
        LogCapture log;
        std::ifstream in((dir + "/garbage.tbm").c_str(), std::ios::binary);
        // Reading the same bytes with the native reader directly supplies the status the ".tbm"
        // read must pass on unchanged.
        const osgDB::ReaderWriter::ReadResult native =
            osgDB::Registry::instance()->getReaderWriterForExtension("osgb")->readNode(in, 0);
        const osgDB::ReaderWriter::ReadResult garbage = tbm()->readNode(dir + "/garbage.tbm", 0);
        EXPECT_FALSE(garbage.success());
        EXPECT_EQ(native.status(), garbage.status());
        EXPECT_EQ(4u, readerLines(log).size());
    }

    // A path that exists but cannot be read as a file reaches the native reader as a failed stream.
    std::filesystem::create_directories(dir + "/folder.tbm");
    LogCapture log;
    osgDB::ReaderWriter::ReadResult folder = tbm()->readNode(dir + "/folder.tbm", 0);
    EXPECT_FALSE(folder.success());
    EXPECT_EQ(4u, readerLines(log).size());
}

// The registry offers a read to its reader-writers in list order: the native and network
// reader-writers come before this one, so ".osgb" reads (every cell's) never reach it and a ".tbm"
// address is fetched before it could be tried as a local file; nothing else is offered a ".tbm"
// read first.
TEST(TbmFormat, SitsRightBehindTheNativeAndNetworkReaderWriters)
{
    const osgDB::Registry::ReaderWriterList& list = osgDB::Registry::instance()->getReaderWriterList();
    // list.size() serves as the "not found" value for both indices, which the ASSERT_LTs below
    // check.
    std::size_t own = list.size(), native = list.size();
    std::vector<std::size_t> network;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        if (list[i].get() == tbm())
            own = i;
        // Only the first reader-writer that accepts "osgb" counts as the native one.
        if (native == list.size() && list[i]->acceptsExtension("osgb"))
            native = i;
        if (list[i]->acceptsProtocol("http"))
            network.push_back(i);
    }
    ASSERT_LT(own, list.size());
    ASSERT_LT(native, list.size()) << "the native binary reader-writer is loaded with the engine library";
    EXPECT_LT(native, own);
    for (std::size_t i : network)
        EXPECT_LT(i, own) << list[i]->className() << " reads server addresses and comes first";
    // Guards own - 1 against underflow when the reader sits first in the list.
    ASSERT_GT(own, 0u);
    // Only the entry directly before this reader is checked; the loop above already placed every
    // native and network entry ahead of it.
    const osgDB::ReaderWriter* before = list[own - 1].get();
    EXPECT_TRUE(before->acceptsExtension("osgb") || before->acceptsProtocol("http"))
        << before->className() << " is offered every .tbm read before this reader-writer";
}

// Hands reads to the native reader-writer and counts them.
class CountingNative : public osgDB::ReaderWriter
{
public:
    // Holds the wrapped reader-writer in a ref_ptr, so it stays alive after its slot in the
    // registry list is overwritten.
    explicit CountingNative(osgDB::ReaderWriter* native) : native(native) {}
    const char* className() const override { return "counting native reader-writer"; }
    // Forwarding acceptsExtension makes this wrapper the one found for "osgb" once it takes the
    // native slot.
    bool acceptsExtension(const std::string& extension) const override { return native->acceptsExtension(extension); }
    ReadResult readNode(std::istream& in, const osgDB::Options* options) const override
    {
        // reads is mutable because readNode is const.
        ++reads;
        return native->readNode(in, options);
    }
    osg::ref_ptr<osgDB::ReaderWriter> native;
    mutable int reads = 0;
};

// The reader keeps the native reader-writer it found while the registry's list stays as it was;
// a list that changed is searched again.
TEST(TbmFormat, TheNativeReaderWriterIsTheOneTheRegistryListsNow)
{
    const std::string path = scratchDirectory("tbm_native") + "/model.tbm";
    writeNative(*sampleRoot(), path);
    osgDB::Registry::ReaderWriterList& list = osgDB::Registry::instance()->getReaderWriterList();
    // A copy of the list, put back at the end so later tests see the registry unchanged.
    const osgDB::Registry::ReaderWriterList saved = list;
    // The first read lets the reader find the native reader-writer and keep it.
    ASSERT_TRUE(tbm()->readNode(path, 0).success());

    std::size_t native = 0;
    while (native < list.size() && !list[native]->acceptsExtension("osgb"))
        ++native;
    ASSERT_LT(native, list.size());
    osg::ref_ptr<CountingNative> counting = new CountingNative(list[native].get());
    list[native] = counting;  // the same number of reader-writers, one of them another
    EXPECT_TRUE(tbm()->readNode(path, 0).success());
    // One counted read shows the reader noticed the changed entry even though the list kept its
    // size, instead of reusing the reader-writer it kept.
    EXPECT_EQ(1, counting->reads) << "the reader-writer now listed for the extension reads";

    list.erase(list.begin() + native);
    {
        LogCapture log;
        // With no "osgb" reader-writer listed, the read fails as FILE_NOT_FOUND.
        EXPECT_EQ(osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND, tbm()->readNode(path, 0).status())
            << "no reader-writer for the native extension any more";
    }

    list = saved;
    EXPECT_TRUE(tbm()->readNode(path, 0).success());
    // After the list is restored, the wrapper is no longer listed, so its count stays at 1.
    EXPECT_EQ(1, counting->reads);
}

TEST(TbmFormat, AnOsgbFileNamedTbmReadsAndAWrittenTbmReadsAsOsgb)
{
    const std::string dir = scratchDirectory("tbm_bytes");
    writeNative(*sampleRoot(), dir + "/native.tbm");
    // The name routes the read through this reader, which turns the native root into a keeper.
    osg::ref_ptr<osg::Node> read = osgDB::readRefNodeFile(dir + "/native.tbm");
    EXPECT_NE(nullptr, dynamic_cast<RoomKeeper*>(read.get()));

    ASSERT_TRUE(osgDB::writeNodeFile(*sampleRoot(), dir + "/written.tbm"));
    // The copy with a ".osgb" name is read by the native reader alone. It comes back as a plain
    // PagedLOD, so the keeper type comes only from a ".tbm" read.
    std::filesystem::copy_file(dir + "/written.tbm", dir + "/written.osgb");
    osg::ref_ptr<osg::Node> plain = osgDB::readRefNodeFile(dir + "/written.osgb");
    ASSERT_TRUE(plain.valid());
    EXPECT_EQ(nullptr, dynamic_cast<RoomKeeper*>(plain.get()));
    EXPECT_NE(nullptr, dynamic_cast<osg::PagedLOD*>(plain.get()));
}

TEST(TbmFormat, WritingAKeeperAndReadingItBackKeepsFileNamesAndUserValues)
{
    const std::string dir = scratchDirectory("tbm_roundtrip");
    osg::ref_ptr<osg::PagedLOD> source = sampleRoot();
    // The written object is a keeper, not the plain PagedLOD, so this write goes through the
    // keeper's own data.
    osg::ref_ptr<RoomKeeper> keeper = toRoomKeeper(source.get());
    ASSERT_TRUE(keeper.valid());
    const std::string path = dir + "/again.tbm";
    osgDB::ReaderWriter::WriteResult written = tbm()->writeNode(*keeper, path, 0);
    ASSERT_TRUE(written.success()) << written.message();

    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
    RoomKeeper* again = dynamic_cast<RoomKeeper*>(node.get());
    ASSERT_NE(nullptr, again);
    // The read must build a new keeper, not hand back the one that was written.
    EXPECT_NE(keeper.get(), again);
    EXPECT_EQ("tower", again->getName());
    ASSERT_EQ(keeper->getNumFileNames(), again->getNumFileNames());
    for (unsigned int i = 0; i < keeper->getNumFileNames(); ++i)
        EXPECT_EQ(keeper->getFileName(i), again->getFileName(i));
    std::string ranges;
    EXPECT_TRUE(again->getUserValue("ranges", ranges));
    // The ranges text is written back exactly as it was stored.
    EXPECT_EQ("4;16;", ranges);
    osg::Vec3d eye;
    double radius = 0.0;
    EXPECT_TRUE(again->getUserValue("home_eye", eye));
    EXPECT_EQ(osg::Vec3d(1, -50, 20), eye);
    EXPECT_TRUE(again->getUserValue("radius", radius));
    EXPECT_DOUBLE_EQ(42.0, radius);
    EXPECT_EQ(keeper->cells.size(), again->cells.size());

    // Streams: a node writes, anything else is not handled.
    std::ostringstream out;
    EXPECT_TRUE(tbm()->writeObject(*keeper, out, 0).success());
    osg::ref_ptr<osg::Object> notANode = new osg::StateSet;
    // A non-node object is refused both on a stream and to a file, and a ".osgb" file name is
    // refused for writing even when the object is a keeper.
    EXPECT_EQ(osgDB::ReaderWriter::WriteResult::FILE_NOT_HANDLED, tbm()->writeObject(*notANode, out, 0).status());
    EXPECT_EQ(osgDB::ReaderWriter::WriteResult::FILE_NOT_HANDLED, tbm()->writeObject(*notANode, path, 0).status());
    EXPECT_EQ(osgDB::ReaderWriter::WriteResult::FILE_NOT_HANDLED, tbm()->writeNode(*keeper, dir + "/x.osgb", 0).status());
    std::istringstream in(out.str());
    // The stream written above reads back as a keeper.
    EXPECT_NE(nullptr, dynamic_cast<RoomKeeper*>(tbm()->readNode(in, 0).getNode()));
}

TEST(TbmFormat, AWriteThatCannotFinishLeavesTheExistingFileAsItWas)
{
    const std::string dir = scratchDirectory("tbm_failed_write");
    const std::string path = dir + "/model.tbm";
    // The existing file is written first, so every failed write below is compared against its
    // bytes.
    ASSERT_TRUE(osgDB::writeNodeFile(*sampleRoot(), path));
    const std::string before = contents(path);
    ASSERT_FALSE(before.empty());

    // Into a folder that does not exist: nothing is created.
    EXPECT_EQ(osgDB::ReaderWriter::WriteResult::ERROR_IN_WRITING_FILE,
              tbm()->writeNode(*sampleRoot(), dir + "/absent/model.tbm", 0).status());

    // A large model over a file-size limit the write hits half-way: in a child process, so the
    // limit binds nothing else.
    osg::ref_ptr<osg::PagedLOD> large = sampleRoot();
    // Indices start at 2, after the two cells of sampleRoot. The 20000 extra names make the stream
    // much larger than the 64 KiB limit set in the child.
    for (int i = 0; i < 20000; ++i)
        large->setFileName(2 + i, "L00+" + std::to_string(i) + "X+0Y+0Z.osgb");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // child, so the reader can report ERROR_IN_WRITING_FILE.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        const osgDB::ReaderWriter::WriteResult result = tbm()->writeNode(*large, path, 0);
        // _exit skips gtest's and the C++ runtime's teardown in the forked copy. Exit code 0 means
        // the failure was reported as a write error.
        _exit(result.status() == osgDB::ReaderWriter::WriteResult::ERROR_IN_WRITING_FILE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the write over the limit was not reported as an error";
    EXPECT_EQ(before, contents(path)) << "the existing file changed";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    // Only model.tbm remains: no temporary file is left, and no "absent" folder was created by the
    // first failed write.
    EXPECT_EQ(std::vector<std::string>({"model.tbm"}), left) << "a temporary file was left behind";
}
