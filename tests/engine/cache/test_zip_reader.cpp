// The "zip" reader-writer: the model (or image) inside an archive, local or over http, with the
// model's own references served from the archive; and zip addresses kept as .osgb in the cache.
#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "test_file_cache_support.h"
#include "test_zip_support.h"

#include "cache/CachedRead.h"
#include "cache/ServerFileCache.h"
#include "cache/ZipArchive.h"

#include <osgDB/Archive>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

// ReadResult::status(), message() and validNode()/validImage() are what every check below
// inspects.
typedef osgDB::ReaderWriter::ReadResult ReadResult;
using cachetest::ZipEntries;

const osg::Vec4ub kGreen(40, 170, 60, 255);
const osg::Vec4ub kOrange(230, 120, 20, 255);

// Each test gets its own scratch directory named after the test, so archives written by different
// tests never collide.
class ZipReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scratch = scratchDirectory(std::string("zip_reader/") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // ext selects the writer, so "osgt" gives the text form of the native format instead of binary
    // osgb.
    std::string model(const std::string& name, const std::string& texture = "", const std::string& ext = "osgb")
    {
        return cachetest::modelBytes(*cachetest::quadModel(name, texture), ext);
    }
    std::string png(const osg::Vec4ub& colour)
    {
        return cachetest::imageBytes(*cachetest::solidImage(colour), "png");
    }
    // EXPECT rather than ASSERT: a failed write is reported, and the path is still returned so
    // that the read fails visibly after it.
    std::string archive(const std::string& file, const ZipEntries& entries)
    {
        const std::string path = scratch + "/" + file;
        EXPECT_TRUE(cachetest::writeZip(path, entries)) << path;
        return path;
    }

    std::string scratch;
};

// The reader declines any name that does not end in .zip with FILE_NOT_HANDLED, so the registry
// can go on to other readers.
TEST_F(ZipReader, RegisteredForTheZipExtension)
{
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("zip");
    ASSERT_NE(rw, nullptr);
    EXPECT_STREQ(rw->className(), "Zip archive reader");
    EXPECT_EQ(rw->readNode("model.osgb").status(), ReadResult::FILE_NOT_HANDLED);
}

struct LayoutCase
{
    const char* name;
    ZipEntries entries;
    std::vector<std::string> models;   // one: the node read is that model; several: a group of them
};

// Read as a model, an archive gives (a zip records no master file) its one model, else a group of
// all its models in archive order; entries of other formats are left out.
TEST_F(ZipReader, LocalArchiveReadsAsItsModels)
{
    // "b.osgb" comes before "a.osgt" in the archive, and the group keeps that order, not
    // alphabetical order.
    const LayoutCase cases[] = {
        {"model alone", {{"house.osgb", model("house")}}, {"house"}},
        {"model in a folder after other files",
         {{"readme.txt", "read me"}, {"textures/wall.png", png(kGreen)}, {"models/house.osgb", model("house")}},
         {"house"}},
        {"text form of the native format", {{"house.osgt", model("house text", "", "osgt")}}, {"house text"}},
        {"upper-case extension", {{"HOUSE.OSGB", model("shouting")}}, {"shouting"}},
        {"two models make a group in archive order", {{"b.osgb", model("first")}, {"a.osgt", model("second", "", "osgt")}},
         {"first", "second"}},
        {"three models in folders",
         {{"site/ground.osgb", model("ground")}, {"site/wall.png", png(kGreen)}, {"blocks/a.osgb", model("block a")},
          {"blocks/b.osgb", model("block b", "../site/wall.png")}},
         {"ground", "block a", "block b"}},
        {"a model entry that does not read is left out",
         {{"broken.osgb", "not a model"}, {"house.osgb", model("house")}}, {"house"}},
        {"a model in a refused format is left out", {{"old.ive", model("old")}, {"house.osgb", model("house")}}, {"house"}},
    };
    // n numbers the archive files so that each case writes its own file.
    int n = 0;
    for (const LayoutCase& c : cases)
    {
        const std::string path = archive("layout" + std::to_string(n++) + ".zip", c.entries);
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
        ASSERT_TRUE(node.valid()) << c.name;
        if (c.models.size() == 1)
        {
            EXPECT_EQ(node->getName(), c.models.front()) << c.name;
            continue;
        }
        osg::Group* group = node->asGroup();
        // The node must be a plain Group, not merely something that converts to one through
        // asGroup.
        ASSERT_TRUE(group && std::string(node->className()) == "Group") << c.name << ": " << node->className();
        std::vector<std::string> names;
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            names.push_back(group->getChild(i)->getName());
        EXPECT_EQ(names, c.models) << c.name;
    }
}

struct EntryPathCase
{
    const char* name;
    const char* path;      // below the archive's own path
    const char* model;     // null: the read fails
};

// "archive.zip/<entry>" reads that entry of the archive, whatever else the archive holds.
TEST_F(ZipReader, PathThroughTheArchiveReadsThatEntry)
{
    // old.ive holds osgb bytes, so its refusal comes from its extension, not its contents.
    const std::string path = archive("site.zip", {{"ground.osgb", model("ground")},
                                                  {"blocks/a.osgb", model("block a", "textures/wall.png")},
                                                  {"blocks/textures/wall.png", png(kGreen)},
                                                  {"old.ive", model("old")}});
    // Backslashes in the entry path are matched as if they were forward slashes.
    const EntryPathCase cases[] = {
        {"entry at the root", "/ground.osgb", "ground"},
        {"entry in a folder, its texture from the archive", "/blocks/a.osgb", "block a"},
        {"backslash", "\\blocks\\a.osgb", "block a"},
        {"entry not in the archive", "/blocks/b.osgb", nullptr},
        {"entry in a refused format", "/old.ive", nullptr},
    };
    for (const EntryPathCase& c : cases)
    {
        // Calls the registry directly so the ReadResult message is available when a case fails.
        ReadResult result = osgDB::Registry::instance()->readNode(path + c.path, nullptr);
        EXPECT_EQ(result.validNode(), c.model != nullptr) << c.name << ": " << result.message();
        if (!c.model || !result.validNode())
            continue;
        EXPECT_EQ(result.getNode()->getName(), c.model) << c.name;
        // Only "block a" names a texture, which must come from blocks/textures/wall.png inside the
        // archive, relative to the model's folder.
        if (std::string(c.model) == "block a")
        {
            osg::Image* image = cachetest::textureImageOf(result.getNode());
            ASSERT_TRUE(image && image->data()) << c.name << ": the texture was not read from the archive";
            EXPECT_TRUE(colourNear(cachetest::centrePixel(*image), kGreen, 2)) << c.name;
        }
    }
    // The registry caches opened archives, so it is cleared to release site.zip after the test.
    osgDB::Registry::instance()->clearArchiveCache();
}

struct TextureCase
{
    const char* name;
    const char* modelEntry;
    const char* reference;     // what the model names
    const char* textureEntry;  // where the archive holds it
};

TEST_F(ZipReader, ModelReferencesAreServedFromTheArchive)
{
    // The third reference is an absolute Windows path that the archive does not hold, so it is
    // found by its simple name "wall.png" under maps/.
    const TextureCase cases[] = {
        {"relative to the model's folder", "models/house.osgb", "textures/wall.png", "models/textures/wall.png"},
        {"from the archive's root", "models/house.osgb", "textures/wall.png", "textures/wall.png"},
        {"by simple name elsewhere", "house.osgb", "C:\\project\\maps\\wall.png", "maps/wall.png"},
    };
    int n = 0;
    for (const TextureCase& c : cases)
    {
        const std::string path = archive("textured" + std::to_string(n++) + ".zip",
                                         {{c.modelEntry, model("house", c.reference)}, {c.textureEntry, png(kGreen)}});
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
        ASSERT_TRUE(node.valid()) << c.name;
        osg::Image* image = cachetest::textureImageOf(node.get());
        ASSERT_TRUE(image && image->data()) << c.name << ": the texture was not read from the archive";
        EXPECT_TRUE(colourNear(cachetest::centrePixel(*image), kGreen, 2)) << c.name;
    }
}

// The text entry before the image is skipped; the archive reads as its one image.
TEST_F(ZipReader, ArchiveImageReadsAsThatImage)
{
    const std::string path = archive("image.zip", {{"notes.txt", "x"}, {"wall.png", png(kOrange)}});
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    ASSERT_TRUE(image.valid());
    EXPECT_TRUE(colourNear(cachetest::centrePixel(*image), kOrange, 2));
}

struct DamageCase
{
    const char* name;
    std::function<std::string(const std::string&)> bytes;   // from a good archive's bytes
};

TEST_F(ZipReader, DamagedOrEmptyArchivesFailWithoutAModel)
{
    // The 4096 padding bytes make the entry longer, so the archive has more compressed bytes for
    // the damage cases to cut or change.
    const std::string good =
        cachetest::zipBytes(scratch + "/good.zip", {{"house.osgb", model("house") + std::string(4096, 'p')}});
    ASSERT_FALSE(good.empty());
    const DamageCase cases[] = {
        {"not an archive", [](const std::string&) { return std::string(1000, 'z'); }},
        {"empty file", [](const std::string&) { return std::string(); }},
        {"cut in half", [](const std::string& g) { return g.substr(0, g.size() / 2); }},
        {"compressed data changed",
         [](const std::string& g) {
             std::string d = g;
             // XORs each byte from offset 60 to 119 with 0x5a; the size check ends the loop early
             // on a shorter archive.
             for (size_t i = 60; i < 120 && i < d.size(); ++i)
                 d[i] = char(d[i] ^ 0x5a);
             return d;
         }},
        {"no model inside", [this](const std::string&) {
             return cachetest::zipBytes(scratch + "/nomodel.zip", {{"readme.txt", "nothing to see"}});
         }},
        {"empty archive", [this](const std::string&) { return cachetest::zipBytes(scratch + "/empty.zip", {}); }},
    };
    int n = 0;
    for (const DamageCase& c : cases)
    {
        const std::string path = scratch + "/damaged" + std::to_string(n++) + ".zip";
        ASSERT_TRUE(cachetest::writeFile(path, c.bytes(good))) << c.name;
        ReadResult result = osgDB::Registry::instance()->readNode(path, nullptr);
        EXPECT_FALSE(result.validNode()) << c.name;
        EXPECT_FALSE(result.success()) << c.name;
    }
    // A missing file reports FILE_NOT_FOUND, unlike the damaged files, which just fail.
    EXPECT_EQ(osgDB::Registry::instance()->readNode(scratch + "/absent.zip", nullptr).status(),
              ReadResult::FILE_NOT_FOUND);
}

TEST_F(ZipReader, OpensAsAnArchive)
{
    const std::string path = archive("listing.zip", {{"docs/readme.txt", "r"},
                                                     {"models/house.osgb", model("house")},
                                                     {"models/textures/wall.png", png(kGreen)}});
    osg::ref_ptr<osgDB::Archive> archive = osgDB::openArchive(path, osgDB::ReaderWriter::READ);
    ASSERT_TRUE(archive.valid());
    osgDB::Archive::FileNameList names;
    ASSERT_TRUE(archive->getFileNames(names));
    EXPECT_EQ(names, (osgDB::Archive::FileNameList{"docs/readme.txt", "models/house.osgb", "models/textures/wall.png"}));
    EXPECT_EQ(archive->getMasterFileName(), "") << "a zip archive records no master file";
    // A leading "./" is ignored, but a name without its extension does not match.
    EXPECT_TRUE(archive->fileExists("./models/house.osgb"));
    EXPECT_FALSE(archive->fileExists("models/house"));
    // "models" is not an entry itself; it is a directory because entries lie below it.
    EXPECT_EQ(archive->getFileType("models"), osgDB::DIRECTORY);
    EXPECT_EQ(archive->getFileType("models/textures/wall.png"), osgDB::REGULAR_FILE);
    EXPECT_EQ(archive->getFileType("nothing"), osgDB::FILE_NOT_FOUND);

    osg::ref_ptr<osg::Node> node = archive->readNode("models/house.osgb").getNode();
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "house");
    EXPECT_EQ(archive->readNode("models/missing.osgb").status(), ReadResult::FILE_NOT_FOUND);
}

// Sets the entry limit for one test and puts the default back after it.
class EntryLimit
{
public:
    // Overrides the limit for this object's lifetime. Setting 0 in the destructor drops the
    // override, so the environment or the built-in default applies again, as EntryLimitSetting
    // shows.
    explicit EntryLimit(std::uint64_t bytes) { bim::setZipEntryLimit(bytes); }
    ~EntryLimit() { bim::setZipEntryLimit(0); }
};

// Writes size into the uncompressed-size fields of the first entry's local and central headers,
// as a forged archive would record it.
std::string withRecordedSize(std::string zip, std::uint32_t size)
{
    // Writes size little-endian over four bytes. For example, 1000 (0x3E8) becomes E8 03 00 00.
    const auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char((size >> (8 * i)) & 0xff);
    };
    // Patches only when the archive begins with a ZIP local file header, whose uncompressed-size
    // field sits at offset 22.
    if (zip.compare(0, 4, "PK\x03\x04") == 0)
        put(22);
    // find returns the first central directory header, so only the first entry's recorded size, at
    // offset 24 of that header, is changed.
    const std::size_t central = zip.find("PK\x01\x02");
    if (central != std::string::npos)
        put(central + 24);
    return zip;
}

struct BombCase
{
    const char* name;
    std::function<std::string(const std::string& good)> bytes;   // the archive, from a good bomb
    const char* message;                                          // part of the failure message
};

// A small archive whose entry inflates to far more than a model holds fails its read with a
// message, bounded by the entry limit (1 MiB here, far lower than the default), without taking
// the memory the entry claims.
TEST_F(ZipReader, EntryInflatingBeyondTheLimitFailsTheRead)
{
    // 1 << 20 is 1048576 bytes, the number the expected message quotes.
    EntryLimit limit(1 << 20);
    // Sixteen MiB of zeros compresses to a small file, which the next assertion checks.
    const std::string bomb = cachetest::zipBytes(scratch + "/bomb.zip", {{"bomb.osgb", std::string(16 << 20, '\0')}});
    ASSERT_FALSE(bomb.empty());
    ASSERT_LT(bomb.size(), 100000u) << "the fixture is meant to be a small file";

    // The forged sizes claim the entry is small, so the reader must stop on the bytes it actually
    // inflates, not on the recorded size. Only the entry name is required in those two messages.
    const BombCase cases[] = {
        {"sixteen MiB of zeros", [](const std::string& g) { return g; }, "inflates to more than 1048576 bytes"},
        {"size recorded below the limit", [](const std::string& g) { return withRecordedSize(g, 1000); },
         "bomb.osgb"},
        {"size recorded as zero", [](const std::string& g) { return withRecordedSize(g, 0); }, "bomb.osgb"},
    };
    int n = 0;
    for (const BombCase& c : cases)
    {
        const std::string path = scratch + "/bomb" + std::to_string(n++) + ".zip";
        ASSERT_TRUE(cachetest::writeFile(path, c.bytes(bomb))) << c.name;

        ReadResult fromFile = osgDB::Registry::instance()->readNode(path, nullptr);
        EXPECT_FALSE(fromFile.validNode()) << c.name;
        EXPECT_EQ(fromFile.status(), ReadResult::ERROR_IN_READING_FILE) << c.name;
        EXPECT_NE(fromFile.message().find(c.message), std::string::npos) << c.name << ": " << fromFile.message();

        // An archive from a server reaches the reader as a stream.
        std::ifstream in(path.c_str(), std::ios::binary);
        osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("zip");
        ReadResult fromStream = rw->readNode(in, nullptr);
        EXPECT_FALSE(fromStream.validNode()) << c.name;
        EXPECT_NE(fromStream.message().find(c.message), std::string::npos) << c.name << ": " << fromStream.message();

        osg::ref_ptr<bim::ZipArchive> archive = bim::ZipArchive::openFile(path);
        ASSERT_TRUE(archive.valid()) << c.name;
        std::string bytes, error;
        EXPECT_FALSE(archive->readEntryBytes("bomb.osgb", bytes, &error)) << c.name;
        // The byte buffer stays within 2 MiB, which shows that inflation stopped near the 1 MiB
        // limit instead of growing toward the 16 MiB the entry holds.
        EXPECT_LE(bytes.capacity(), std::size_t(2 << 20)) << c.name << ": the entry's bytes were kept";
        EXPECT_NE(error.find("bomb.osgb"), std::string::npos) << c.name << ": " << error;
    }

    // A model below the limit reads as before, and the bound is a setting.
    const std::string fine = archive("fine.zip", {{"house.osgb", model("house")}});
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(fine);
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "house");
    // At 32 MiB the unmodified 16 MiB entry in bomb0.zip is under the limit. The read may still
    // fail because zeros are not a model, so only the limit message is checked.
    bim::setZipEntryLimit(32 << 20);
    ReadResult zeros = osgDB::Registry::instance()->readNode(scratch + "/bomb0.zip", nullptr);
    EXPECT_EQ(zeros.message().find("inflates to more than"), std::string::npos)
        << "a raised limit still refused the entry: " << zeros.message();
}

TEST_F(ZipReader, EntryLimitSetting)
{
    // Clears any override so that zipEntryLimit reads the environment. The object also clears the
    // override again when the test ends.
    EntryLimit reset(0);
    ::unsetenv("LUMORA_ZIP_ENTRY_LIMIT_MB");
    // The default is in MiB; shifting left by 20 gives bytes.
    EXPECT_EQ(bim::zipEntryLimit(), std::uint64_t(bim::kDefaultZipEntryLimitMiB) << 20);
    EXPECT_GE(bim::zipEntryLimit(), std::uint64_t(256) << 20) << "the default must stay far above any real entry";
    const struct
    {
        const char* value;
        std::uint64_t bytes;
    } cases[] = {
        {"3", std::uint64_t(3) << 20},
        {"0", std::uint64_t(bim::kDefaultZipEntryLimitMiB) << 20},
        {"-5", std::uint64_t(bim::kDefaultZipEntryLimitMiB) << 20},
        {"12MB", std::uint64_t(bim::kDefaultZipEntryLimitMiB) << 20},
        {"", std::uint64_t(bim::kDefaultZipEntryLimitMiB) << 20},
    };
    for (const auto& c : cases)
    {
        ::setenv("LUMORA_ZIP_ENTRY_LIMIT_MB", c.value, 1);
        EXPECT_EQ(bim::zipEntryLimit(), c.bytes) << "LUMORA_ZIP_ENTRY_LIMIT_MB=" << c.value;
    }
    // The explicit setting of 4096 bytes wins while LUMORA_ZIP_ENTRY_LIMIT_MB=… is still set from
    // the last case.
    bim::setZipEntryLimit(4096);
    EXPECT_EQ(bim::zipEntryLimit(), 4096u) << "the value set wins over the environment";
    ::unsetenv("LUMORA_ZIP_ENTRY_LIMIT_MB");
}

struct ReasonCase
{
    const char* name;
    ZipEntries entries;
    std::vector<std::string> said;   // parts of the message, each also in a NOTICE
};

// A host that shows a failed read's message (ReadResult::message()) can tell the user why: an
// entry over the inflate limit and an archive holding only formats not read from archives say so
// in the result, and as a NOTICE.
TEST_F(ZipReader, FailedReadsSayWhyInTheResultAndAsANotice)
{
    EntryLimit limit(1 << 20);
    const ReasonCase cases[] = {
        {"entry over the inflate limit", {{"big.osgb", std::string(2 << 20, '\0')}},
         {"big.osgb", "inflates to more than 1048576 bytes", "LUMORA_ZIP_ENTRY_LIMIT_MB"}},
        {"only refused formats", {{"house.ive", model("house")}, {"notes.3ds", "x"}},
         {"no model in", "house.ive", "notes.3ds", "only osgb, osgt and tbm models"}},
        {"many refused formats",
         {{"a.ive", "x"}, {"b.ive", "x"}, {"c.ive", "x"}, {"d.ive", "x"}, {"e.ive", "x"}},
         {"a.ive, b.ive, c.ive and 2 more"}},
        {"no model at all", {{"readme.txt", "r"}}, {"no model in"}},
    };
    int n = 0;
    for (const ReasonCase& c : cases)
    {
        const std::string path = archive("reason" + std::to_string(n++) + ".zip", c.entries);
        std::string notices;
        ReadResult result;
        {
            // Raises the notify level to NOTICE so that the reader's notices reach the recorder,
            // then restores the previous level.
            osg::NotifySeverity level = osg::getNotifyLevel();
            osg::setNotifyLevel(osg::NOTICE);
            cachetest::ScopedNotifyRecorder log;
            result = osgDB::Registry::instance()->readNode(path, nullptr);
            notices = log.text();
            osg::setNotifyLevel(level);
        }
        EXPECT_FALSE(result.validNode()) << c.name;
        EXPECT_EQ(result.status(), ReadResult::ERROR_IN_READING_FILE) << c.name;
        for (const std::string& part : c.said)
        {
            EXPECT_NE(result.message().find(part), std::string::npos) << c.name << ": message " << result.message();
            EXPECT_NE(notices.find(part), std::string::npos) << c.name << ": notices " << notices;
        }
        // The first and last occurrences of the message coincide, so the full reason was logged at
        // most once.
        EXPECT_EQ(notices.find(result.message()), notices.rfind(result.message()))
            << c.name << ": the reason was said more than once: " << notices;
    }
}

struct FormatCase
{
    const char* name;
    const char* entry;
    std::string bytes;
    bool read;   // false: refused, the read fails saying so
};

// OpenSceneGraph's readers of other formats crash or hang on damaged input (a damaged ".rgb"
// killed the process); inside an archive only the formats the system writes and documents are read.
TEST_F(ZipReader, OnlyTheSystemsOwnFormatsAreReadFromArchives)
{
    osg::ref_ptr<osg::Image> image = cachetest::solidImage(kOrange);
    std::string noise(3000, '\0');
    // A fixed seed of 7 makes the noise, and so the damaged rgb, the same on every run.
    std::mt19937 random(7);
    for (char& c : noise)
        c = char(random());
    const std::string rgb = cachetest::imageBytes(*image, "rgb");
    ASSERT_FALSE(rgb.empty());
    const FormatCase images[] = {
        {"jpg", "wall.jpg", cachetest::imageBytes(*image, "jpg"), true},
        {"jpeg", "WALL.JPEG", cachetest::imageBytes(*image, "jpg"), true},
        {"png", "wall.png", png(kOrange), true},
        {"sound rgb", "wall.rgb", rgb, false},
        {"damaged rgb", "wall.rgb", rgb.substr(0, 512) + noise, false},
        {"sgi", "wall.sgi", rgb, false},
        {"bmp", "wall.bmp", cachetest::imageBytes(*image, "bmp"), false},
        {"tga", "wall.tga", cachetest::imageBytes(*image, "tga"), false},
    };
    int n = 0;
    for (const FormatCase& c : images)
    {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        const std::string path = archive("image" + std::to_string(n++) + ".zip", {{c.entry, c.bytes}});
        ReadResult result = osgDB::Registry::instance()->readImage(path, nullptr);
        EXPECT_EQ(result.validImage(), c.read) << c.name << ": " << result.message();
        if (!c.read)
        {
            EXPECT_NE(result.message().find(c.entry), std::string::npos) << c.name << ": " << result.message();
            EXPECT_NE(result.message().find("only"), std::string::npos) << c.name << ": " << result.message();
            // Reading the entry straight from ZipArchive also refuses it, with "is not read" in
            // the message.
            osg::ref_ptr<bim::ZipArchive> opened = bim::ZipArchive::openFile(path);
            ReadResult direct = opened->readImage(c.entry);
            EXPECT_EQ(direct.status(), ReadResult::ERROR_IN_READING_FILE) << c.name;
            EXPECT_NE(direct.message().find("is not read"), std::string::npos) << c.name << ": " << direct.message();
        }
    }

    const std::string osgb = model("house");
    const FormatCase models[] = {
        {"osgb", "house.osgb", osgb, true},
        {"osgt", "house.osgt", model("house", "", "osgt"), true},
        {"ive", "house.ive", osgb, false},
        {"osg", "house.osg", osgb, false},
        {"osgx", "house.osgx", osgb, false},
        {"3ds", "house.3ds", osgb, false},
    };
    for (const FormatCase& c : models)
    {
        const std::string path = archive("model" + std::to_string(n++) + ".zip", {{c.entry, c.bytes}});
        ReadResult result = osgDB::Registry::instance()->readNode(path, nullptr);
        EXPECT_EQ(result.validNode(), c.read) << c.name << ": " << result.message();
        if (!c.read)
            EXPECT_NE(result.message().find(c.entry), std::string::npos) << c.name << ": " << result.message();
    }

    // A model's texture in a refused format is left out; the model itself still reads.
    const std::string textured = archive("textured-rgb.zip", {{"house.osgb", model("house", "wall.rgb")},
                                                              {"wall.rgb", rgb.substr(0, 512) + noise}});
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(textured);
    ASSERT_TRUE(node.valid());
    osg::Image* texture = cachetest::textureImageOf(node.get());
    EXPECT_FALSE(texture && texture->data()) << "the rgb texture was read from the archive";
}

// The cache lives under scratch + "/cache", and the options carry it for readNodeThroughCache.
class ZipOverHttp : public ZipReader
{
protected:
    void SetUp() override
    {
        ZipReader::SetUp();
        ASSERT_TRUE(server.started());
        cache = new bim::ServerFileCache(scratch + "/cache");
        options = new osgDB::Options("WriteImageHint=IncludeData");
        options->setFileCache(cache.get());
    }

    HttpTestServer server;
    osg::ref_ptr<bim::ServerFileCache> cache;
    osg::ref_ptr<osgDB::Options> options;
};

TEST_F(ZipOverHttp, ArchiveAtAnAddressReadsAsItsModel)
{
    server.serve("/m/c.zip", cachetest::zipBytes(scratch + "/c.zip", {{"models/house.osgb", model("remote house", "textures/wall.png")},
                                                                   {"models/textures/wall.png", png(kOrange)}}));
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(server.address() + "/m/c.zip");
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "remote house");
    osg::Image* image = cachetest::textureImageOf(node.get());
    ASSERT_TRUE(image && image->data());
    EXPECT_TRUE(colourNear(cachetest::centrePixel(*image), kOrange, 2));
    EXPECT_EQ(server.requests("/m/c.zip"), 1);
    // The texture inside the archive is read from the archive, so the server sees only the one
    // request.
    EXPECT_EQ(server.totalRequests(), 1) << "the texture inside the archive was asked of the server";
}

TEST_F(ZipOverHttp, PathThroughAnArchiveAtAnAddressReadsThatEntry)
{
    server.serve("/m/site.zip", cachetest::zipBytes(scratch + "/site.zip", {{"ground.osgb", model("ground")},
                                                                            {"blocks/a.osgb", model("block a")}}));
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(server.address() + "/m/site.zip/blocks/a.osgb");
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "block a");
    // Releases the archive that the registry kept open after reading through it.
    osgDB::Registry::instance()->clearArchiveCache();
}

// Lower- and upper-case extensions both work. modelCacheName swaps the extension for .osgb, so
// ".../m/c.zip" becomes ".../m/c.osgb", and the cache file name of the address is the same as that
// of its .osgb name.
TEST_F(ZipOverHttp, ArchiveIsCachedAsNativeModel)
{
    for (const char* file : {"c.zip", "d.ZIP"})
    {
        const std::string path = std::string("/m/") + file;
        server.serve(path, cachetest::zipBytes(scratch + "/" + file, {{"house.osgb", model(file, "wall.png")},
                                                                      {"wall.png", png(kGreen)}}));
        const std::string address = server.address() + path;

        osg::ref_ptr<osg::Node> first = bim::readNodeThroughCache(address, options.get());
        ASSERT_TRUE(first.valid()) << file;
        EXPECT_EQ(bim::modelCacheName(address), osgDB::getNameLessExtension(address) + ".osgb") << file;
        const std::string entry = cache->createCacheFileName(address);
        EXPECT_EQ(osgDB::getFileExtension(entry), "osgb") << file;
        EXPECT_EQ(entry, cache->createCacheFileName(bim::modelCacheName(address))) << file;
        EXPECT_TRUE(cache->existsInCache(bim::modelCacheName(address))) << file;

        // The second read is served from the cached .osgb, so the server count stays at 1 and the
        // texture is still present.
        osg::ref_ptr<osg::Node> second = bim::readNodeThroughCache(address, options.get());
        ASSERT_TRUE(second.valid()) << file;
        EXPECT_EQ(second->getName(), file);
        EXPECT_EQ(server.requests(path), 1) << file << ": the second read did not come from the cache";
        osg::Image* image = cachetest::textureImageOf(second.get());
        ASSERT_TRUE(image && image->data()) << file << ": the cached model lost its texture";
        EXPECT_TRUE(colourNear(cachetest::centrePixel(*image), kGreen, 2)) << file;
    }
}

TEST_F(ZipOverHttp, ArchiveBombAtAnAddressFailsTheRead)
{
    EntryLimit limit(1 << 20);
    server.serve("/m/bomb.zip", cachetest::zipBytes(scratch + "/bomb.zip", {{"bomb.osgb", std::string(8 << 20, '\0')}}));
    const std::string address = server.address() + "/m/bomb.zip";
    ReadResult result = osgDB::Registry::instance()->readNode(address, nullptr);
    EXPECT_FALSE(result.validNode());
    // The message names both the entry and the address it came from.
    EXPECT_NE(result.message().find("bomb.osgb in " + address + " inflates to more than"), std::string::npos)
        << "the message names the entry and the address: " << result.message();
    EXPECT_FALSE(bim::readNodeThroughCache(address, options.get()).valid());
    // A failed read leaves nothing in the cache under the model's cache name.
    EXPECT_FALSE(cache->existsInCache(bim::modelCacheName(address)));
}

} // namespace
