// Reading a building's ".tbm" root plus its first traversal, against reading the same bytes as
// ".osgb" plus the first traversal of the plain PagedLOD, in the same run: the format's own cost
// (the read options, the conversion into a room keeper, whatever the keeper defers to its first
// traversal) on top of the native binary reader. Then the cell lookups of a traversal and of an
// expiry pass, against the scan of the file names that found cells before.
//
//   bench_tbm_read [ELEMENTS...]   (default: 10000 100000 1000000)
//
// Fixtures are generated once under the build folder and reused.
#include "bench_room_fixture.h"

#include "model/RoomKeeper.h"

#include <osg/FrameStamp>
#include <osg/Notify>
#include <osg/ValueObject>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The .tbm read plus first traversal may take at most this much of the .osgb read plus first traversal.
const double kRatioGoal = 1.10;

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Stands in for the database pager: takes every request, as cheaply as possible, so that the
// figures are the model's own work.
class TakingPager : public osg::NodeVisitor::DatabaseRequestHandler
{
public:
    TakingPager() : handle(new osg::Referenced) {}
    void requestNodeFile(const std::string&, osg::NodePath&, float, const osg::FrameStamp*,
                         osg::ref_ptr<osg::Referenced>& request, const osg::Referenced*) override
    {
        ++requests;
        request = handle;
    }
    osg::ref_ptr<osg::Referenced> handle;
    unsigned int requests = 0;
};

// A cull-like traversal from a chosen eye.
class EyeVisitor : public osg::NodeVisitor
{
public:
    explicit EyeVisitor(const osg::Vec3& eye) : osg::NodeVisitor(CULL_VISITOR, TRAVERSE_ACTIVE_CHILDREN), eye(eye)
    {
        stamp = new osg::FrameStamp;
        stamp->setFrameNumber(1);
        stamp->setReferenceTime(1.0);
        setFrameStamp(stamp.get());
    }
    osg::Vec3 getEyePoint() const override { return eye; }
    osg::Vec3 getViewPoint() const override { return eye; }
    float getDistanceToViewPoint(const osg::Vec3& pos, bool) const override { return (pos - eye).length(); }
    float getDistanceFromEyePoint(const osg::Vec3& pos, bool) const override { return (pos - eye).length(); }

    osg::Vec3 eye;
    osg::ref_ptr<osg::FrameStamp> stamp;
};

struct Round
{
    double read = 0.0;
    double traversal = 0.0;
};

Round readAndTraverse(const std::string& file, const osg::Vec3& eye, bool expectKeeper, unsigned int* requests)
{
    Round r;
    const auto start = std::chrono::steady_clock::now();
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file);
    const auto read = std::chrono::steady_clock::now();
    if (!node.valid() || (dynamic_cast<RoomKeeper*>(node.get()) != nullptr) != expectKeeper)
    {
        std::cerr << "cannot read " << file << (expectKeeper ? " as a room keeper" : " as a plain root") << std::endl;
        std::exit(1);
    }
    osg::ref_ptr<TakingPager> pager = new TakingPager;
    EyeVisitor visitor(eye);
    visitor.setDatabaseRequestHandler(pager.get());
    node->accept(visitor);
    const auto traversed = std::chrono::steady_clock::now();
    r.read = seconds(read - start);
    r.traversal = seconds(traversed - read);
    if (requests)
        *requests = pager->requests;
    // Freeing the model is not part of either figure.
    return r;
}

// The cell lookups of the traversal and of the pager's expiry pass, on a keeper whose block
// around the eye is resident.
void lookupFigures(const std::string& tbm, const osg::Vec3& eye)
{
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(tbm);
    osg::ref_ptr<RoomKeeper> keeper = dynamic_cast<RoomKeeper*>(node.get());
    if (!keeper.valid())
        return;
    // The block around the eye arrives as small cells.
    osg::ref_ptr<TakingPager> pager = new TakingPager;
    {
        EyeVisitor visitor(eye);
        visitor.setDatabaseRequestHandler(pager.get());
        keeper->accept(visitor);
    }
    unsigned int lookups = 0;
    for (int level : keeper->levels)
    {
        if (level < 0 || level > 11 || std::size_t(level) >= keeper->cellSizes.size())
            continue;
        const float s = keeper->cellSizes[level];
        const int ix = cellIndexOf(eye.x(), s), iy = cellIndexOf(eye.y(), s), iz = cellIndexOf(eye.z(), s);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz)
                {
                    ++lookups;
                    const std::string key = makeCellName(level, ix + dx, iy + dy, iz + dz);
                    if (!keeper->cells.count(key))
                        continue;
                    osg::ref_ptr<osg::LOD> cell = new osg::LOD;
                    cell->setName(key);
                    cell->setUserValue("CenterList", std::string());
                    keeper->addChild(cell.get());
                }
    }
    const unsigned int resident = keeper->getNumChildren();

    const int passes = 2000;
    std::vector<double> traversals, expiries, scans;
    for (int i = 0; i < passes; ++i)
    {
        EyeVisitor visitor(eye);
        visitor.stamp->setFrameNumber(2 + i);
        visitor.setDatabaseRequestHandler(pager.get());
        auto start = std::chrono::steady_clock::now();
        keeper->accept(visitor);
        traversals.push_back(seconds(std::chrono::steady_clock::now() - start));

        osg::NodeList removed;
        start = std::chrono::steady_clock::now();
        keeper->removeExpiredChildren(0.0, 0, removed);  // nothing expires: every resident cell is looked up
        expiries.push_back(seconds(std::chrono::steady_clock::now() - start));
    }
    // Before: each traversal found each listed cell's file by scanning the file names, and each
    // expiry pass each resident cell's file the same way.
    std::vector<std::string> keys;
    for (unsigned int c = 0; c < keeper->getNumChildren(); ++c)
        keys.push_back(keeper->getChild(c)->getName());
    for (int i = 0; i < std::max(20, passes / 50); ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        int sum = 0;
        for (int twice = 0; twice < 2; ++twice)
            for (const std::string& key : keys)
                sum += findFileNameIndex(*keeper, key);
        scans.push_back(seconds(std::chrono::steady_clock::now() - start));
        if (sum == -12345)
            std::printf(" ");
    }
    std::printf("  cell lookups: %u per traversal (%u resident cells): traversal %.4f ms, expiry pass %.4f ms per frame;\n"
                "    the file-name scans they replace: %.4f ms per frame  (goal: independent of the number of files)\n",
                lookups, resident, median(traversals) * 1000.0, median(expiries) * 1000.0, median(scans) * 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<unsigned long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], 0, 10));
    if (sizes.empty())
        sizes = {10000ul, 100000ul, 1000000ul};

    // The reader's NOTICE lines would be timed too; keep them out of the figures.
    osg::setNotifyLevel(osg::WARN);
    osgDB::Registry::instance()->setOptions(new osgDB::Options);
    osgDB::Registry::instance()->getOptions()->setObjectCacheHint(osgDB::Options::CACHE_NONE);

    std::vector<std::pair<unsigned long, double> > ratios;
    for (unsigned long elements : sizes)
    {
        const std::string tbm = roombench::ensureBuilding(elements);
        if (tbm.empty())
            return 1;
        const std::string osgb = roombench::buildingFolder(elements) + "/building-copy.osgb";
        std::filesystem::copy_file(tbm, osgb, std::filesystem::copy_options::overwrite_existing);

        osg::Vec3d homeEye;
        {
            osg::ref_ptr<osg::Node> root = osgDB::readRefNodeFile(tbm);
            root->getUserValue("home_eye", homeEye);
        }
        const osg::Vec3 eye(homeEye);

        const int rounds = elements >= 1000000ul ? 150 : 400;
        std::vector<double> tbmTotal, osgbTotal, tbmRead, osgbRead, tbmFirst, osgbFirst;
        unsigned int tbmRequests = 0, osgbRequests = 0;
        for (int i = 0; i < rounds; ++i)
        {
            // Alternate which goes first so neither always reads a warmer cache.
            for (int k = 0; k < 2; ++k)
            {
                const bool tbmTurn = (i + k) % 2 == 0;
                const Round r = readAndTraverse(tbmTurn ? tbm : osgb, eye, tbmTurn, tbmTurn ? &tbmRequests : &osgbRequests);
                (tbmTurn ? tbmTotal : osgbTotal).push_back(r.read + r.traversal);
                (tbmTurn ? tbmRead : osgbRead).push_back(r.read);
                (tbmTurn ? tbmFirst : osgbFirst).push_back(r.traversal);
            }
        }

        osg::ref_ptr<osg::Node> plain = osgDB::readRefNodeFile(osgb);
        const unsigned int files = static_cast<osg::PagedLOD*>(plain.get())->getNumFileNames();
        std::vector<double> convertTimes;
        for (int i = 0; i < rounds; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            osg::ref_ptr<RoomKeeper> keeper = toRoomKeeper(plain.get());
            convertTimes.push_back(seconds(std::chrono::steady_clock::now() - start));
        }

        const double ratio = median(tbmTotal) / std::max(1e-12, median(osgbTotal));
        ratios.emplace_back(elements, ratio);
        std::printf("building of %lu elements, root listing %u cell files, %lu bytes, %d rounds each\n", elements, files,
                    static_cast<unsigned long>(std::filesystem::file_size(tbm)), rounds);
        std::printf("  .tbm  read + first traversal (room keeper): median %.4f ms  (read %.4f, traversal %.4f, %u requests)\n",
                    median(tbmTotal) * 1000.0, median(tbmRead) * 1000.0, median(tbmFirst) * 1000.0, tbmRequests);
        std::printf("  .osgb read + first traversal (PagedLOD):    median %.4f ms  (read %.4f, traversal %.4f, %u requests)\n",
                    median(osgbTotal) * 1000.0, median(osgbRead) * 1000.0, median(osgbFirst) * 1000.0, osgbRequests);
        std::printf("  conversion of a shared root into a room keeper (copying its lists): median %.4f ms\n",
                    median(convertTimes) * 1000.0);
        std::printf("  ratio tbm / osgb: %.3f  (goal: at most %.2f: %s)\n", ratio, kRatioGoal,
                    ratio <= kRatioGoal ? "met" : "not met");
        lookupFigures(tbm, eye);
        std::filesystem::remove(osgb);
    }
    std::printf("summary, ratio tbm / osgb (read + first traversal; goal: at most %.2f):", kRatioGoal);
    for (const auto& r : ratios)
        std::printf("  %lu: %.3f%s", r.first, r.second, r.second <= kRatioGoal ? "" : " (not met)");
    std::printf("\n");
    return 0;
}
