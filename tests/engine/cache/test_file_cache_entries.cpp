// The engine's file cache: which names it keeps and where, how entries are written and what a
// damaged entry does; and the read-through helper that the engine's own readers use.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "test_file_cache_support.h"

#include "cache/CachedRead.h"
#include "cache/ServerFileCache.h"

#include <osg/FrameStamp>
#include <osgDB/DatabasePager>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A format whose writer can fail or throw half-way through (as a full disk or a crash would
// leave a file) and whose reader can throw (as the native reader does on a damaged file).
class HalfwayReaderWriter : public osgDB::ReaderWriter
{
public:
    // The proxy further down registers one instance of this class, so the registry hands any file
    // ending in .halfway to it, for writes made through the cache as well as reads.
    HalfwayReaderWriter() { supportsExtension("halfway", "test format that can fail mid-write"); }

    // The node's name picks the outcome. "throw-on-read" and "refuse-on-read" write only the
    // marker text "throw" or "refused", which readNode later turns into an exception or a failed
    // read. Any other name writes "partial" and flushes it, then may fail, throw or stall. Only
    // names that get past all three checks end with " complete:<name>", so "first" is stored as
    // "partial complete:first".
    WriteResult writeNode(const osg::Node& node, const std::string& file, const osgDB::Options*) const override
    {
        // Other extensions are declined, so the registry passes them on to its other writers.
        if (osgDB::getLowerCaseFileExtension(file) != "halfway")
            return WriteResult(WriteResult::FILE_NOT_HANDLED);
        std::ofstream out(file.c_str(), std::ios::binary);
        if (node.getName() == "throw-on-read" || node.getName() == "refuse-on-read")
        {
            out << (node.getName() == "throw-on-read" ? "throw" : "refused");
            return WriteResult(WriteResult::FILE_SAVED);
        }
        out << "partial";
        // The flush puts the partial bytes on disk before a failure, so a failed or killed write
        // really leaves a torn file behind.
        out.flush();
        if (node.getName() == "fails-midway")
            return WriteResult(WriteResult::ERROR_IN_WRITING_FILE);
        if (node.getName() == "throws-midway")
            throw std::runtime_error("no space left on device");
        // A write of this name blocks forever in pause(). The sweep test forks a writer that
        // stalls here and kills it, leaving its temporary file on disk.
        if (node.getName() == "stalls-midway")
            for (;;)
                ::pause();   // until the process is killed
        out << " complete:" << node.getName();
        return WriteResult(WriteResult::FILE_SAVED);
    }

    // "throw" raises std::bad_alloc. Any text that does not start with "partial complete:" gives
    // an error result with a message, and that includes "refused" and a torn "partial". A whole
    // text gives a node named by what follows the prefix, so "partial complete:mended" reads as
    // "mended".
    ReadResult readNode(const std::string& file, const osgDB::Options*) const override
    {
        if (osgDB::getLowerCaseFileExtension(file) != "halfway")
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        const std::string text = readWholeFile(file);
        if (text == "throw")
            throw std::bad_alloc();
        const std::string complete = "partial complete:";
        if (text.compare(0, complete.size(), complete) != 0)
            return ReadResult("halfway: damaged");
        osg::ref_ptr<osg::Node> node = new osg::Node;
        node->setName(text.substr(complete.size()));
        return ReadResult(node.get());
    }
};

// A static object, so the format is registered when the test binary loads, before any test runs.
osgDB::RegisterReaderWriterProxy<HalfwayReaderWriter> halfwayProxy;

// The name is what selects the halfway writer's behaviour for the node.
osg::ref_ptr<osg::Node> namedNode(const std::string& name)
{
    osg::ref_ptr<osg::Node> node = new osg::Node;
    node->setName(name);
    return node;
}

// Every file below directory, as paths relative to it, without the check records.
std::vector<std::string> filesBelow(const std::string& directory)
{
    std::vector<std::string> files;
    // The error_code overloads are used so that a directory that is missing or cannot be read
    // gives a shorter list instead of an exception.
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(directory, ignored), end; it != end; it.increment(ignored))
    {
        // The check records are left out, so the assertions on entries and temporaries see only
        // those. The records are checked through checkRecordFileName instead.
        if (it->is_directory() && it->path().filename() == bim::ServerFileCache::kCheckFolder)
            it.disable_recursion_pending();
        else if (it->is_regular_file())
            files.push_back(fs::relative(it->path(), directory).string());
    }
    // The list is sorted, so comparing it with an expected vector does not depend on the order in
    // which the directory is walked.
    std::sort(files.begin(), files.end());
    return files;
}

class FileCacheEntries : public ::testing::Test
{
protected:
    // Each test gets a scratch directory named after itself, so files from one test never show up
    // in another test's listing. The options carry the cache, and every readNode and writeNode
    // call below passes them.
    void SetUp() override
    {
        directory = scratchDirectory(std::string("file_cache_entries/") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        cache = new bim::ServerFileCache(directory);
        // WriteImageHint=IncludeData asks the native writer to store image data inside the written
        // file rather than as a reference to a separate image file.
        options = new osgDB::Options("WriteImageHint=IncludeData");
        options->setFileCache(cache.get());
    }

    std::string directory;
    osg::ref_ptr<bim::ServerFileCache> cache;
    osg::ref_ptr<osgDB::Options> options;
};

struct NameCase
{
    const char* name;
    const char* address;
    const char* entry;   // relative to the cache directory; "" when the address is not cached
};

TEST_F(FileCacheEntries, NamesEntriesBelowHostAndPath)
{
    const NameCase cases[] = {
        {"plain address", "http://models.example/site/a.osgb", "models.example/site/a.osgb"},
        {"host with port", "http://127.0.0.1:8012/a.osgb", "127.0.0.1:8012/a.osgb"},
        {"https", "https://h/b/c.osgt", "h/b/c.osgt"},
        {"dot segments resolve", "http://h/a/./b/../c.osgb", "h/a/c.osgb"},
        {"climbing above the root stays at the root", "http://h/../../etc/x.osgb", "h/etc/x.osgb"},
        {"backslash climbing", "http://h/a\\..\\..\\..\\x.osgb", "h/x.osgb"},
        {"doubled slashes collapse", "http://h//etc//x.osgb", "h/etc/x.osgb"},
        {"zip kept as osgb", "http://h/m/c.zip", "h/m/c.osgb"},
        {"ZIP in capitals kept as osgb", "http://h/m/c.ZIP", "h/m/c.osgb"},
        {"query kept apart, its dot segments untouched", "http://h/big.osgb?x=/../../small.osgb",
         ".lumora-query/h/big.osgb/%3Fx=%2F..%2F..%2Fsmall.osgb.osgb"},
        {"query naming the format", "http://h/get?file=a.osgb", ".lumora-query/h/get/%3Ffile=a.osgb.osgb"},
        {"query with its own escapes", "http://h/a.osgb?n=%2e%2e", ".lumora-query/h/a.osgb/%3Fn=%252e%252e.osgb"},
        {"fragment kept apart", "http://h/a.osgb#/../b.osgb", ".lumora-query/h/a.osgb/%23%2F..%2Fb.osgb.osgb"},
        {"zip with a query kept as osgb", "http://h/m/c.zip?v=2", ".lumora-query/h/m/c.osgb/%3Fv=2.osgb"},
        {"path resolved before the query", "http://h/a/../b.osgb?v=1", ".lumora-query/h/b.osgb/%3Fv=1.osgb"},
        {"query mark in the host", "http://h?x=/../a.osgb", ""},
        {"host named ..", "http://../x.osgb", ""},
        {"host named .", "http://./x.osgb", ""},
        {"host naming the check folder", "http://.lumora-checks/x.osgb", ""},
        {"no path", "http://h", ""},
        {"root only", "http://h/", ""},
        {"only dot segments", "http://h/../..", ""},
        {"absolute local file", "/srv/models/a.osgb", ""},
        {"relative local file", "models/a.osgb", ""},
        {"unknown protocol", "gopher://h/a.osgb", ""},
    };
    for (const NameCase& c : cases)
    {
        EXPECT_EQ(bim::serverCacheEntryPath(c.address), c.entry) << c.name;
        // An empty entry means the address is not cached, and the full name must then be empty
        // too. Otherwise the full name is the directory, a "/", and the entry.
        const std::string expected = *c.entry ? directory + "/" + c.entry : std::string();
        EXPECT_EQ(cache->createCacheFileName(c.address), expected) << c.name;
        // An address is appropriate for the cache exactly when it has an entry.
        EXPECT_EQ(cache->isFileAppropriateForFileCache(c.address), *c.entry != 0) << c.name;
    }
    // A query of 300 characters cannot fit in a single file name, so the address gets no entry at
    // all.
    EXPECT_EQ(bim::serverCacheEntryPath("http://h/a.osgb?q=" + std::string(300, 'x')), "")
        << "a query too long for one file name is not cached";
}

// Each of these addresses must still get an entry, and that entry must resolve inside the cache
// directory, even when it is encoded or climbs with dots or backslashes.
TEST_F(FileCacheEntries, NoAddressNamesAFileOutsideTheCache)
{
    // The root is canonicalised the same way as each entry, so symbolic links in the scratch path
    // cannot make the relative path start with "..".
    const fs::path root = fs::weakly_canonical(directory);
    const char* hostile[] = {
        "http://h/../../../../../../etc/passwd.osgb", "http://h/a/../../../b.osgb", "http://h/%2e%2e/x.osgb",
        "http://h/..\\..\\x.osgb", "http://h/./../.././x.osgb", "http://h/a?x=/../../../y.osgb",
        "http://h/a.osgb?/../../../../../../etc/passwd.osgb", "http://h/a.osgb#/../../../../x.osgb",
    };
    for (const char* address : hostile)
    {
        const std::string entry = cache->createCacheFileName(address);
        ASSERT_FALSE(entry.empty()) << address;
        const fs::path resolved = fs::weakly_canonical(entry);
        const std::string relative = fs::relative(resolved, root).string();
        // A relative path that starts with ".." or is absolute would mean the entry resolves
        // outside the root.
        EXPECT_TRUE(relative.compare(0, 2, "..") != 0 && !fs::path(relative).is_absolute())
            << address << " names " << resolved;
    }
}

// A successful write leaves exactly one file at the entry's name, so no temporary is left behind.
// It also leaves one record under .lumora-checks, named after the entry with ".check" added.
TEST_F(FileCacheEntries, WrittenEntryReadsBackAndLeavesNoTemporaryFile)
{
    const std::string address = "http://h/models/a.osgb";
    EXPECT_FALSE(cache->existsInCache(address));
    ASSERT_TRUE(cache->writeNode(*cachetest::quadModel("written"), address, options.get()).success());
    EXPECT_TRUE(cache->existsInCache(address));

    osg::ref_ptr<osg::Node> node = cache->readNode(address, options.get()).getNode();
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "written");
    EXPECT_EQ(filesBelow(directory), std::vector<std::string>{"h/models/a.osgb"});
    EXPECT_TRUE(fs::is_regular_file(cache->checkRecordFileName(address)));
    EXPECT_EQ(cache->checkRecordFileName(address), directory + "/.lumora-checks/h/models/a.osgb.check");
}

TEST_F(FileCacheEntries, FailedWriteLeavesNothingAndKeepsThePreviousEntry)
{
    const std::string address = "http://h/m.halfway";
    // The first write succeeds, so every failing write after it has a good entry and record that
    // it must leave untouched.
    ASSERT_TRUE(cache->writeNode(*namedNode("first"), address, options.get()).success());

    // Both failing writes have already put "partial" on disk by the time they fail or throw.
    for (const char* failing : {"fails-midway", "throws-midway"})
    {
        EXPECT_FALSE(cache->writeNode(*namedNode(failing), address, options.get()).success()) << failing;
        // The only file allowed below the directory is the first entry, so neither the torn output
        // nor any second entry may remain.
        EXPECT_EQ(filesBelow(directory), std::vector<std::string>{"h/m.halfway"})
            << failing << ": a temporary file or a second entry was left";
        EXPECT_EQ(filesBelow(directory + "/.lumora-checks"), std::vector<std::string>{"h/m.halfway.check"})
            << failing << ": a temporary record was left";
        osg::ref_ptr<osg::Node> node = cache->readNode(address, options.get()).getNode();
        ASSERT_TRUE(node.valid()) << failing;
        EXPECT_EQ(node->getName(), "first") << failing << " replaced the good entry";
    }

    // The address is new, so there is no earlier entry to keep. The failed write must not leave
    // one listed either.
    const std::string fresh = "http://h/fresh.halfway";
    EXPECT_FALSE(cache->writeNode(*namedNode("fails-midway"), fresh, options.get()).success());
    EXPECT_FALSE(cache->existsInCache(fresh)) << "a failed first write must not create the entry";
}

// One damage case: what is written through the cache first, what is then done to the entry file,
// and whether existsInCache still lists it before the read.
struct DamageCase
{
    const char* name;
    const char* address;
    const char* writtenNode;                       // written through the cache first, then:
    std::function<void(const std::string&)> damage;   // what happens to the entry file
    bool stillListed;                              // existsInCache before the read
};

// Inverts up to 32 bytes starting a third of the way into the file and keeps its size. In a
// 300-byte file these are bytes 100 to 131.
void flipMiddleBytes(const std::string& file)
{
    std::string bytes = readWholeFile(file);
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 32 && i < bytes.size(); ++i)
        bytes[i] = char(~bytes[i]);
    cachetest::writeFile(file, bytes);
}

// Keeps the first half of the bytes, so the entry no longer has the size it was written with.
void truncateToHalf(const std::string& file)
{
    const std::string bytes = readWholeFile(file);
    cachetest::writeFile(file, bytes.substr(0, bytes.size() / 2));
}

// The native reader is never given an entry that does not match its record: it could spin or
// exhaust memory on a torn or damaged write. Such an entry, like one whose reader fails, reads as
// nothing and is no longer listed, so the caller (or the database pager, which does not fall back
// on a failed cache read) fetches the source again; the file itself is not deleted.
TEST_F(FileCacheEntries, DamagedEntryReadsAsNothingAndIsNoLongerListed)
{
    // In the reader cases the entry file still matches its record, so the failure can only come
    // from the reader itself.
    const auto untouched = [](const std::string&) {};
    const DamageCase cases[] = {
        {"bytes changed in place", "http://h/flipped.osgb", "model", flipMiddleBytes, true},
        {"truncated", "http://h/truncated.osgb", "model", truncateToHalf, false},
        {"replaced by a file of another size", "http://h/replaced.osgb", "model",
         [](const std::string& f) { cachetest::writeFile(f, std::string(300, '\x7f')); }, false},
        {"reader throws", "http://h/throws.halfway", "throw-on-read", untouched, true},
        {"reader refuses", "http://h/refused.halfway", "refuse-on-read", untouched, true},
    };
    for (const DamageCase& c : cases)
    {
        const std::string entry = cache->createCacheFileName(c.address);
        // The "model" cases write a real native model, and the others go through the halfway
        // writer under the given name.
        osg::ref_ptr<osg::Node> node = std::string(c.writtenNode) == "model"
            ? cachetest::quadModel("whole") : namedNode(c.writtenNode);
        ASSERT_TRUE(cache->writeNode(*node, c.address, options.get()).success()) << c.name;
        c.damage(entry);
        // The damaged bytes are kept so the test can later show that a read neither deletes nor
        // rewrites the entry.
        const std::string damaged = readWholeFile(entry);
        // Truncated and replaced entries are already unlisted before any read. Bytes changed in
        // place and entries whose reader fails stay listed until a read finds them out.
        EXPECT_EQ(cache->existsInCache(c.address), c.stillListed) << c.name;

        osgDB::ReaderWriter::ReadResult result = cache->readNode(c.address, options.get());
        EXPECT_FALSE(result.validNode()) << c.name;
        EXPECT_FALSE(result.success()) << c.name;
        EXPECT_FALSE(cache->existsInCache(c.address)) << c.name << ": the damaged entry is still listed";
        EXPECT_EQ(readWholeFile(entry), damaged) << c.name << ": the entry file was deleted or changed";

        // A fresh write replaces it and lists it again.
        ASSERT_TRUE(cache->writeNode(*namedNode("fresh"), c.address, options.get()).success()) << c.name;
        EXPECT_TRUE(cache->existsInCache(c.address)) << c.name;
        osg::ref_ptr<osg::Node> fresh = cache->readNode(c.address, options.get()).getNode();
        ASSERT_TRUE(fresh.valid()) << c.name;
        EXPECT_EQ(fresh->getName(), "fresh") << c.name;
    }
}

// An entry placed directly on disk, with no record, and the node name it should read as.
struct ForeignCase
{
    const char* name;
    const char* address;
    std::string bytes;   // placed at the entry's file, without a check record
    const char* model;   // the name of the node it reads as; null: it does not read
};

// Entries this cache did not write (an earlier version's cache, one copied from another machine,
// one prepared for offline use) have no check record: they are listed and read as
// osgDB::FileCache would list and read them, and nothing that reads is deleted.
TEST_F(FileCacheEntries, EntriesWithoutARecordReadAsOsgFileCacheReadsThem)
{
    const ForeignCase cases[] = {
        {"native model", "http://h/offline/a.osgb", cachetest::modelBytes(*cachetest::quadModel("offline")), "offline"},
        {"text form of the native model", "http://h/offline/b.osgt",
         cachetest::modelBytes(*cachetest::quadModel("text"), "osgt"), "text"},
        {"zip kept as osgb", "http://h/offline/c.zip", cachetest::modelBytes(*cachetest::quadModel("archive")), "archive"},
        {"reader refuses", "http://h/offline/d.halfway", "damaged", nullptr},
        {"reader throws", "http://h/offline/e.halfway", "throw", nullptr},
    };
    for (const ForeignCase& c : cases)
    {
        // Every cache call in a case uses the name that modelCacheName gives, so the entry and the
        // lookups agree, including for the .zip address.
        const std::string name = bim::modelCacheName(c.address);
        const std::string entry = cache->createCacheFileName(name);
        // The bytes are written straight to the entry's file, bypassing writeNode, so the entry
        // has no check record.
        ASSERT_TRUE(osgDB::makeDirectory(osgDB::getFilePath(entry)) && cachetest::writeFile(entry, c.bytes)) << c.name;
        EXPECT_TRUE(cache->existsInCache(name)) << c.name;

        osgDB::ReaderWriter::ReadResult result = cache->readNode(name, options.get());
        // The read must give a node exactly when the case names one. The result's message is
        // printed to help explain a mismatch.
        EXPECT_EQ(result.validNode(), c.model != nullptr) << c.name << ": " << result.message();
        if (c.model && result.validNode())
            EXPECT_EQ(result.getNode()->getName(), c.model) << c.name;
        // After the read, an entry without a record stays listed only if it read. One that failed
        // to read is no longer listed.
        EXPECT_EQ(cache->existsInCache(name), c.model != nullptr) << c.name;
        EXPECT_EQ(readWholeFile(entry), c.bytes) << c.name << ": the entry file was deleted or changed";
        // Reading never creates a record, whether or not the read worked.
        EXPECT_FALSE(fs::exists(cache->checkRecordFileName(name))) << c.name << ": a read made up a record";
    }

    // An unusable entry put right on disk is listed and read again.
    const std::string name = "http://h/offline/d.halfway";
    // The same name whose entry failed to read above now gets a whole halfway text. Once the file
    // is replaced, it is listed and read again.
    ASSERT_TRUE(cachetest::writeFile(cache->createCacheFileName(name), "partial complete:mended"));
    EXPECT_TRUE(cache->existsInCache(name));
    osg::ref_ptr<osg::Node> mended = cache->readNode(name, options.get()).getNode();
    ASSERT_TRUE(mended.valid());
    EXPECT_EQ(mended->getName(), "mended");
}

// A process id that no process has: a child that has ended and been waited for.
pid_t endedProcessId()
{
    // The child ends at once. Waiting for it releases its process id, which then belongs to no
    // process unless the system reuses it.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST_F(FileCacheEntries, OpeningTheCacheRemovesTemporariesOfWritersThatAreGone)
{
    // This waits for the fixture cache's own sweep to finish, so the sweep cannot remove the files
    // this test lays out below before the reopened cache is checked.
    cache->waitForStaleTemporarySweep();
    const std::string address = "http://h/models/a.halfway";
    ASSERT_TRUE(cache->writeNode(*namedNode("good"), address, options.get()).success());

    // A writer killed in the middle of its write, as a crash or a closed browser leaves it.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        cache->writeNode(*namedNode("stalls-midway"), address, options.get());
        ::_exit(1);
    }
    // Temporaries are hidden names made from the entry's simple name, ".part-", the writer's pid
    // and a counter. For pid 4242, "a.halfway" gives the prefix ".a.part-4242-".
    const std::string prefix = ".a.part-" + std::to_string(writer) + "-";
    std::string killedTemporary;
    // The parent polls up to 500 times, 10 ms apart (about 5 s), for the stalled writer's
    // temporary to appear.
    for (int i = 0; i < 500 && killedTemporary.empty(); ++i)
    {
        ::usleep(10000);
        for (const std::string& file : filesBelow(directory))
            if (osgDB::getSimpleFileName(file).compare(0, prefix.size(), prefix) == 0)
                killedTemporary = directory + "/" + file;
    }
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_FALSE(killedTemporary.empty()) << "the killed writer left no temporary file to clean";

    const std::string dead = std::to_string(endedProcessId());
    const std::string live = std::to_string(::getpid());
    // A leftover file is removed only if it is hidden, carries ".part-<pid>-<n>" and names a
    // writer that is gone. It is removed in entry folders, record folders and query folders alike,
    // and also when another reader-writer's temporary suffix follows it.
    const struct
    {
        const char* name;
        std::string file;   // relative to the cache directory
        bool stays;
    } files[] = {
        {"temporary of a writer that is gone", "h/models/.b.part-" + dead + "-3.osgb", false},
        {"temporary record of a writer that is gone", ".lumora-checks/h/models/.b.osgb.part-" + dead + "-4.check", false},
        {"temporary of a reader-writer inside one of the cache", "h/.c.part-" + dead + "-0.tbm.tmp-" + dead + "-1", false},
        {"temporary of a query entry", ".lumora-query/h/d.osgb/.%3Fv=1.part-" + dead + "-0.osgb", false},
        {"temporary of a writer still running", "h/models/.e.part-" + live + "-7.osgb", true},
        {"entry named like a temporary, not hidden", "h/models/f.part-" + dead + "-0.osgb", true},
        {"hidden file without a writer", "h/models/.g.osgb", true},
        {"cut-off name", "h/models/.h.part-" + dead + "-", true},
    };
    for (const auto& f : files)
        ASSERT_TRUE(osgDB::makeDirectory(osgDB::getFilePath(directory + "/" + f.file))
                    && cachetest::writeFile(directory + "/" + f.file, "left over")) << f.name;

    // Opening a cache on the directory starts a sweep, and waitForStaleTemporarySweep reports how
    // many files it removed. The 5 counted are the killed writer's temporary plus the four table
    // files that do not stay.
    osg::ref_ptr<bim::ServerFileCache> reopened = new bim::ServerFileCache(directory);
    EXPECT_EQ(reopened->waitForStaleTemporarySweep(), 5u);
    EXPECT_FALSE(fs::exists(killedTemporary)) << "the killed writer's temporary is still there";
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(directory + "/" + f.file), f.stays) << f.name;

    // The good entry, which the killed writer was about to replace, must still read.
    osg::ref_ptr<osg::Node> node = reopened->readNode(address, options.get()).getNode();
    ASSERT_TRUE(node.valid()) << "the entry the killed writer was replacing was lost";
    EXPECT_EQ(node->getName(), "good");
}

// The writer's pid is taken from the last ".part-<pid>-<n>" in a name that starts with a dot, as
// ".a.part-1-2.part-77-0.osgb" giving 77 shows. Names are rejected if they are not hidden, if the
// pid or counter is empty or missing, if the pid is 0, or if the pid does not fit in a long.
TEST_F(FileCacheEntries, TemporaryFileNamesAndTheirWriters)
{
    const struct
    {
        const char* name;
        long pid;   // 0: not a temporary
    } cases[] = {
        {".a.part-123-0.osgb", 123},         {".a.part-123-45", 123},
        {".a.part-1-2.part-77-0.osgb", 77},  {".c.part-9-0.tbm.tmp-9-1", 9},
        {"a.part-123-0.osgb", 0},            {".a.part--0.osgb", 0},
        {".a.part-123-.osgb", 0},            {".a.part-123", 0},
        {".a.part-0-0.osgb", 0},             {".", 0},
        {".a.part-99999999999999999999-0", 0},
    };
    for (const auto& c : cases)
    {
        long pid = 0;
        EXPECT_EQ(bim::temporaryFileWriter(c.name, pid), c.pid != 0) << c.name;
        // The pid is compared only for names that are accepted.
        if (c.pid)
            EXPECT_EQ(pid, c.pid) << c.name;
    }
}

TEST_F(FileCacheEntries, LocalFilesAreNeverCached)
{
    // OpenSceneGraph's own naming would put /srv/models/a.osgb at <cache>//srv/models/a.osgb.
    osgDB::makeDirectory(directory + "/srv/models");
    ASSERT_TRUE(cachetest::writeFile(directory + "/srv/models/a.osgb",
                                     cachetest::modelBytes(*cachetest::quadModel("stale"))));
    // Both an absolute and a relative local name must be declined by every operation, and writes
    // must report FILE_NOT_HANDLED.
    for (const char* local : {"/srv/models/a.osgb", "srv/models/a.osgb"})
    {
        EXPECT_FALSE(cache->isFileAppropriateForFileCache(local)) << local;
        EXPECT_FALSE(cache->existsInCache(local)) << local;
        EXPECT_FALSE(cache->readNode(local, options.get()).validNode()) << local;
        EXPECT_EQ(cache->writeNode(*cachetest::quadModel("copy"), local, options.get()).status(),
                  osgDB::ReaderWriter::WriteResult::FILE_NOT_HANDLED) << local;
    }
    // Only the planted file remains, so neither write created an entry.
    EXPECT_EQ(filesBelow(directory), std::vector<std::string>{"srv/models/a.osgb"});
}

class ReadThroughCache : public FileCacheEntries
{
protected:
    // The base SetUp runs first so the cache and options exist. The server then serves a native
    // model named "served" at /models/a.osgb.
    void SetUp() override
    {
        FileCacheEntries::SetUp();
        ASSERT_TRUE(server.started());
        server.serve("/models/a.osgb", cachetest::modelBytes(*cachetest::quadModel("served")));
        address = server.address() + "/models/a.osgb";
    }

    HttpTestServer server;
    std::string address;
};

TEST_F(ReadThroughCache, SecondReadComesFromTheCache)
{
    // The first read fetches from the server and writes the entry. The second is answered from
    // that entry, so the server's count stays at 1.
    osg::ref_ptr<osg::Node> first = bim::readNodeThroughCache(address, options.get());
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(first->getName(), "served");
    EXPECT_EQ(server.requests("/models/a.osgb"), 1);
    EXPECT_TRUE(cache->existsInCache(address));

    osg::ref_ptr<osg::Node> second = bim::readNodeThroughCache(address, options.get());
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(second->getName(), "served");
    EXPECT_EQ(server.requests("/models/a.osgb"), 1) << "the cached copy was not used";
}

// A query is not a path: big.osgb?x=/../../small.osgb asks the server for big.osgb and must not
// be kept as small.osgb, where a later read of small.osgb would find the wrong model.
TEST_F(ReadThroughCache, QueryCannotPoisonAnotherAddressEntry)
{
    server.serve("/big.osgb", cachetest::modelBytes(*cachetest::quadModel("big")));
    server.serve("/small.osgb", cachetest::modelBytes(*cachetest::quadModel("small")));
    const std::string small = server.address() + "/small.osgb";

    // A fragment is kept apart from the path just as a query is, so neither form may store the big
    // model under small.osgb's entry.
    for (const char* poison : {"/big.osgb?x=/../../small.osgb", "/big.osgb#/../small.osgb"})
    {
        osg::ref_ptr<osg::Node> big = bim::readNodeThroughCache(server.address() + poison, options.get());
        ASSERT_TRUE(big.valid()) << poison;
        EXPECT_EQ(big->getName(), "big") << poison;
        EXPECT_FALSE(cache->existsInCache(small)) << poison << " was stored as small.osgb";
    }

    osg::ref_ptr<osg::Node> node = bim::readNodeThroughCache(small, options.get());
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "small") << "the cache handed back another address's model";
    EXPECT_EQ(server.requests("/small.osgb"), 1);

    // The address with the query has an entry of its own, read again from the cache.
    const int before = server.requests("/big.osgb");
    // The request count for /big.osgb must not change, which shows this read came from the query
    // entry written above.
    osg::ref_ptr<osg::Node> again = bim::readNodeThroughCache(server.address() + "/big.osgb?x=/../../small.osgb", options.get());
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(again->getName(), "big");
    EXPECT_EQ(server.requests("/big.osgb"), before) << "the entry of the address with a query was not used";
}

TEST_F(ReadThroughCache, DamagedEntryIsFetchedAgainAndRewritten)
{
    ASSERT_TRUE(bim::readNodeThroughCache(address, options.get()).valid());
    const std::string entry = cache->createCacheFileName(address);
    const std::string good = readWholeFile(entry);
    // The first 16 bytes of the good entry are kept and 64 bytes of 0x7f follow, so both the size
    // and the content differ from what was recorded.
    ASSERT_TRUE(cachetest::writeFile(entry, good.substr(0, 16) + std::string(64, '\x7f')));

    // The damaged entry makes the helper fetch the model a second time and write it again, byte
    // for byte as before.
    osg::ref_ptr<osg::Node> node = bim::readNodeThroughCache(address, options.get());
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "served");
    EXPECT_EQ(server.requests("/models/a.osgb"), 2);
    EXPECT_EQ(readWholeFile(entry), good) << "the entry was not rewritten from the source";
}

// A cache prepared elsewhere keeps loading with the server unreachable.
TEST_F(ReadThroughCache, EntryWithoutARecordIsUsedWithoutAskingTheServer)
{
    // The server holds nothing at this path, so a valid node can only come from the entry placed
    // on disk.
    const std::string offline = server.address() + "/offline/site.osgb";
    const std::string entry = cache->createCacheFileName(offline);
    ASSERT_TRUE(osgDB::makeDirectory(osgDB::getFilePath(entry)));
    ASSERT_TRUE(cachetest::writeFile(entry, cachetest::modelBytes(*cachetest::quadModel("prepared offline"))));

    for (int read = 0; read < 2; ++read)
    {
        osg::ref_ptr<osg::Node> node = bim::readNodeThroughCache(offline, options.get());
        ASSERT_TRUE(node.valid()) << "read " << read;
        EXPECT_EQ(node->getName(), "prepared offline") << "read " << read;
    }
    // Neither read sent any request to the server.
    EXPECT_EQ(server.totalRequests(), 0);
    EXPECT_TRUE(fs::exists(entry));
}

TEST_F(ReadThroughCache, EntryWithoutARecordThatDoesNotReadIsFetchedAgainAndRewritten)
{
    const std::string entry = cache->createCacheFileName(address);
    ASSERT_TRUE(osgDB::makeDirectory(osgDB::getFilePath(entry)));
    // The entry has no record and is not a model, so the helper fetches the source and writes a
    // new entry that carries a record.
    ASSERT_TRUE(cachetest::writeFile(entry, "osgb? no: a page of text"));

    osg::ref_ptr<osg::Node> node = bim::readNodeThroughCache(address, options.get());
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "served");
    EXPECT_EQ(server.requests("/models/a.osgb"), 1);
    EXPECT_TRUE(fs::exists(cache->checkRecordFileName(address))) << "the fetched copy was written without a record";
    osg::ref_ptr<osg::Node> again = bim::readNodeThroughCache(address, options.get());
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(server.requests("/models/a.osgb"), 1) << "the rewritten entry was not used";
}

// Drives a database pager without a viewer, as a paged cell's parent does: asks for fileName
// frame after frame until the pager has merged it under a group (or the frames run out), and
// returns what was merged.
osg::ref_ptr<osg::Node> pageIn(const std::string& fileName, const osgDB::Options* options)
{
    // A pager set up with one thread in total, none of them reserved for network reads. The node
    // it merges goes under the single-group node path given with the request.
    osg::ref_ptr<osgDB::DatabasePager> pager = new osgDB::DatabasePager;
    pager->setUpThreads(1, 0);
    osg::ref_ptr<osg::Group> parent = new osg::Group;
    osg::NodePath path(1, parent.get());
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    osg::ref_ptr<osg::Referenced> request;
    // The loop runs up to 3000 frames with 60-per-second reference times and about 2 ms of sleep
    // each, so it gives up after roughly 6 s. The request is renewed every frame, and
    // updateSceneGraph merges a finished load under the parent.
    for (unsigned frame = 1; frame <= 3000 && parent->getNumChildren() == 0; ++frame)
    {
        stamp->setFrameNumber(frame);
        stamp->setReferenceTime(frame / 60.0);
        pager->signalBeginFrame(stamp.get());
        pager->requestNodeFile(fileName, path, 1.0f, stamp.get(), request, options);
        pager->signalEndFrame();
        pager->updateSceneGraph(*stamp);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));   // the rest of a frame
    }
    // The pager's thread is cancelled before returning, so it does not outlive the test's server
    // and cache.
    pager->cancel();
    return parent->getNumChildren() ? parent->getChild(0) : nullptr;
}

struct PagedCase
{
    const char* name;
    std::string entry;    // placed in the cache, without a record
    const char* served;   // the cell the server holds; null: none
    const char* paged;    // the cell the pager merges
    int requests;         // requests the server receives
};

// The database pager reads cells through the file cache itself and does not fall back to the
// source when the cache's read fails: an entry without a record that reads is used (the server
// down), and one that does not read is fetched from the server at the next request.
TEST_F(ReadThroughCache, PagerUsesEntriesWithoutARecordAndFetchesOnesThatDoNotRead)
{
    // In the first case the entry reads and the server has nothing, so no request is expected. In
    // the second the entry does not read and the server holds the cell, so exactly one fetch is
    // expected.
    const PagedCase cases[] = {
        {"cell prepared offline, server without it", cachetest::modelBytes(*cachetest::quadModel("offline cell")),
         nullptr, "offline cell", 0},
        {"cell that does not read, server with it", "not a cell at all", "served cell", "served cell", 1},
    };
    int n = 0;
    for (const PagedCase& c : cases)
    {
        // Each case has its own path, so entries and request counts from the two cases cannot mix.
        const std::string path = "/cells/c" + std::to_string(n++) + ".osgb";
        if (c.served)
            server.serve(path, cachetest::modelBytes(*cachetest::quadModel(c.served)));
        const std::string cell = server.address() + path;
        const std::string entry = cache->createCacheFileName(cell);
        ASSERT_TRUE(osgDB::makeDirectory(osgDB::getFilePath(entry)) && cachetest::writeFile(entry, c.entry)) << c.name;

        osg::ref_ptr<osg::Node> paged = pageIn(cell, options.get());
        ASSERT_TRUE(paged.valid()) << c.name << ": nothing was paged in";
        EXPECT_EQ(paged->getName(), c.paged) << c.name;
        EXPECT_EQ(server.requests(path), c.requests) << c.name;
    }
}

TEST_F(ReadThroughCache, WithoutAFileCacheEveryReadGoesToTheSource)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // The registry's file cache is saved and cleared, and the plain options carry none. The cache
    // is restored at the end, which is reached because EXPECT failures do not return early.
    osg::ref_ptr<osgDB::FileCache> saved = registry->getFileCache();
    registry->setFileCache(nullptr);
    osg::ref_ptr<osgDB::Options> plain = new osgDB::Options;

    EXPECT_TRUE(bim::readNodeThroughCache(address, plain.get()).valid());
    EXPECT_TRUE(bim::readNodeThroughCache(address, plain.get()).valid());
    EXPECT_EQ(server.requests("/models/a.osgb"), 2);
    registry->setFileCache(saved.get());
}

// The file is rewritten between the two reads. The second must read the edit, and nothing may
// appear in the cache directory.
TEST_F(ReadThroughCache, LocalModelIsReadFromItsFileEveryTime)
{
    const std::string local = scratchDirectory("file_cache_entries_local") + "/model.osgb";
    ASSERT_TRUE(cachetest::writeFile(local, cachetest::modelBytes(*cachetest::quadModel("before edit"))));
    osg::ref_ptr<osg::Node> first = bim::readNodeThroughCache(local, options.get());
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(first->getName(), "before edit");

    ASSERT_TRUE(cachetest::writeFile(local, cachetest::modelBytes(*cachetest::quadModel("after edit"))));
    osg::ref_ptr<osg::Node> second = bim::readNodeThroughCache(local, options.get());
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(second->getName(), "after edit") << "a cached copy hid the edit";
    EXPECT_TRUE(filesBelow(directory).empty());
}

} // namespace
