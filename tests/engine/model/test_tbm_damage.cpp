// Damaged ".tbm" roots: the reader checks a root's counts and lengths against its bytes before the
// native reader, which trusts them, sees it. Every damaged variant of a root as the building writer
// writes it is refused or read, at once and in little memory; sound roots of other shapes still read.
// Run this one under AddressSanitizer too: an allocation of gigabytes stops the run there.
#include <gtest/gtest.h>

#include "test_room_support.h"
#include "model/NativeRootCheck.h"

#include <osg/Geode>
#include <osg/StateSet>
#include <osg/ValueObject>
#include <osgDB/Registry>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>

#include <sys/resource.h>

using namespace roomtest;

namespace {

osgDB::ReaderWriter* tbm()
{
    return osgDB::Registry::instance()->getReaderWriterForExtension("tbm");
}

std::string nativeBytes(const osg::Node& node)
{
    osgDB::ReaderWriter* osgb = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    std::ostringstream out(std::ios::out | std::ios::binary);
    EXPECT_TRUE(osgb && osgb->writeNode(node, out).success());
    return out.str();
}

// A root as the building writer makes it: cell files, ranges, the home view and the bound.
osg::ref_ptr<osg::PagedLOD> writersRoot()
{
    osg::ref_ptr<osg::PagedLOD> root = lumora::makePagedRoot({"L00+0X+0Y+0Z.osgb", "L00+1X+0Y+0Z.osgb", "L01+0X+0Y+0Z.osgb"},
                                                             {10.0f, 20.0f}, osg::Vec3f(5, 5, 5), 30.0f);
    root->setName("building");
    root->setUserValue("home_eye", osg::Vec3d(0, -60, 20));
    root->setUserValue("home_center", osg::Vec3d(5, 5, 5));
    root->setUserValue("home_up", osg::Vec3d(0, 0, 1));
    root->setUserValue("center", osg::Vec3d(5, 5, 5));
    root->setUserValue("radius", 30.0);
    return root;
}

long peakResidentKilobytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Variant
{
    std::string what;
    std::string bytes;
};

// Every damage of one kind: truncation at each length, a large count written over each four
// bytes, each byte inverted.
std::vector<Variant> damagedVariants(const std::string& sound)
{
    std::vector<Variant> variants;
    for (std::size_t length = 0; length < sound.size(); ++length)
        variants.push_back({"cut to " + std::to_string(length) + " bytes", sound.substr(0, length)});
    const std::uint32_t counts[] = {0xFFFFFFFFu, 0x7FFFFFF0u, 0x10000000u, 0x00100000u};
    for (std::uint32_t count : counts)
        for (std::size_t at = 0; at + 4 <= sound.size(); ++at)
        {
            std::string bytes = sound;
            std::memcpy(&bytes[at], &count, 4);
            variants.push_back({"count " + std::to_string(count) + " at byte " + std::to_string(at), bytes});
        }
    for (std::size_t at = 0; at < sound.size(); ++at)
    {
        std::string bytes = sound;
        bytes[at] = static_cast<char>(~bytes[at]);
        variants.push_back({"byte " + std::to_string(at) + " inverted", bytes});
    }
    return variants;
}

} // namespace

TEST(TbmDamage, EveryDamagedVariantOfAWrittenRootIsRefusedOrReadInLittleMemory)
{
    const std::string sound = nativeBytes(*writersRoot());
    ASSERT_GT(sound.size(), 200u);
    {
        std::istringstream in(sound);
        osgDB::ReaderWriter::ReadResult rr = tbm()->readNode(in, 0);
        ASSERT_TRUE(rr.success()) << "the sound root reads";
        ASSERT_NE(nullptr, dynamic_cast<RoomKeeper*>(rr.getNode()));
        EXPECT_EQ("", checkNativeRoot(sound.data(), sound.size()));
    }

    const std::vector<Variant> variants = damagedVariants(sound);
    const long peakBefore = peakResidentKilobytes();
    std::size_t refused = 0, read = 0;
    std::string damagedButRead;
    {
        LogCapture quiet;
        for (const Variant& v : variants)
        {
            std::istringstream in(v.bytes);
            osgDB::ReaderWriter::ReadResult rr = tbm()->readNode(in, 0);
            if (!rr.success())
            {
                ++refused;
                continue;
            }
            ++read;
            RoomKeeper* keeper = dynamic_cast<RoomKeeper*>(rr.getNode());
            EXPECT_NE(nullptr, keeper) << v.what << ": a read gives a keeper";
            if (keeper && keeper->getNumFileNames() > 3)
                damagedButRead += v.what + "; ";
        }
    }
    EXPECT_EQ(variants.size(), refused + read);
    EXPECT_EQ("", damagedButRead) << "reads that gave more cell files than the root holds";
    const long grownMegabytes = (peakResidentKilobytes() - peakBefore) / 1024;
    EXPECT_LT(grownMegabytes, 256) << "reading " << variants.size() << " damaged roots took " << grownMegabytes << " MB";
    std::cout << variants.size() << " damaged variants: " << refused << " refused, " << read << " read" << std::endl;
}

// The check follows the layout the native writer gives every part of a paged root, and steps over
// objects it does not walk: sound roots of many shapes pass and read.
TEST(TbmDamage, SoundRootsOfOtherShapesPassTheCheckAndRead)
{
    typedef std::function<void(osg::PagedLOD&)> Shape;
    struct Case
    {
        const char* what;
        Shape shape;
    } cases[] = {
        {"as the writer writes it", [](osg::PagedLOD&) {}},
        {"with a database path", [](osg::PagedLOD& r) { r.setDatabasePath("/data/models/"); }},
        {"with an initial bound", [](osg::PagedLOD& r) { r.setInitialBound(osg::BoundingSphere(osg::Vec3(1, 2, 3), 9)); }},
        {"with a state set and a node mask", [](osg::PagedLOD& r) { r.getOrCreateStateSet()->setMode(GL_LIGHTING, 0); r.setNodeMask(0x5); }},
        {"with a loaded child", [](osg::PagedLOD& r) { r.addChild(new osg::Geode); r.setFileName(0, ""); }},
        {"with descriptions", [](osg::PagedLOD& r) { r.addDescription("first"); r.addDescription("second"); }},
        {"with user values of other types", [](osg::PagedLOD& r) { r.setUserValue("floors", 12); r.setUserValue("scale", 1.5f); r.setUserValue("shown", true); }},
        {"with user data", [](osg::PagedLOD& r) { r.getOrCreateUserDataContainer()->setUserData(new osg::StringValueObject("note", "x")); }},
        {"in pixel-size mode with a user centre", [](osg::PagedLOD& r) { r.setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN); r.setCenterMode(osg::LOD::USER_DEFINED_CENTER); }},
        {"with a shared user object", [](osg::PagedLOD& r) {
             osg::ref_ptr<osg::StringValueObject> shared = new osg::StringValueObject("a", "b");
             r.getOrCreateUserDataContainer()->addUserObject(shared.get());
             r.getOrCreateUserDataContainer()->addUserObject(shared.get());
         }},
        {"with many cells", [](osg::PagedLOD& r) {
             for (int i = 0; i < 5000; ++i)
                 r.setFileName(r.getNumFileNames(), makeCellName(0, i, 1, 2) + ".osgb");
         }},
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<osg::PagedLOD> root = writersRoot();
        c.shape(*root);
        const std::string bytes = nativeBytes(*root);
        EXPECT_EQ("", checkNativeRoot(bytes.data(), bytes.size())) << c.what;
        std::istringstream in(bytes);
        osgDB::ReaderWriter::ReadResult rr = tbm()->readNode(in, 0);
        ASSERT_TRUE(rr.success()) << c.what;
        RoomKeeper* keeper = dynamic_cast<RoomKeeper*>(rr.getNode());
        ASSERT_NE(nullptr, keeper) << c.what;
        EXPECT_EQ(root->getNumFileNames(), keeper->getNumFileNames()) << c.what;
    }
}

// What the check says of a damaged root, as the reader's warning gives it.
TEST(TbmDamage, TheWarningSaysWhatDoesNotFit)
{
    const std::string sound = nativeBytes(*writersRoot());
    // The file list's count stands before its block; make it count far more names than there are.
    const std::string firstName = "L00+0X+0Y+0Z.osgb";
    const std::size_t nameAt = sound.find(firstName);
    ASSERT_NE(std::string::npos, nameAt);
    std::string damaged = sound;
    const std::uint32_t huge = 0x40000000u;
    const std::size_t countAt = nameAt - 4 - 8 - 4;  // count, block size, the name's length
    std::memcpy(&damaged[countAt], &huge, 4);
    EXPECT_NE(std::string::npos, checkNativeRoot(damaged.data(), damaged.size()).find("the file list counts 1073741824 names"));

    LogCapture log;
    std::istringstream in(damaged);
    EXPECT_EQ(osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE, tbm()->readNode(in, 0).status());
    EXPECT_EQ(1u, log.linesWith("tbm plugin: the model root is damaged: the file list counts").size());
}
