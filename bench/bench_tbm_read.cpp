// Reading a building's ".tbm" root against reading the same bytes as ".osgb" through osgDB, in
// the same run: the format's own cost (finding the file, the read options, the conversion into a
// room keeper) on top of the native binary reader.
//
//   bench_tbm_read [ELEMENTS=100000] [ROUNDS=300]
#include "bench_room_fixture.h"

#include "model/RoomKeeper.h"

#include <osg/Notify>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned long elements = argc > 1 ? std::strtoul(argv[1], 0, 10) : 100000ul;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
    const std::string tbm = roombench::ensureBuilding(elements);
    if (tbm.empty())
        return 1;
    const std::string osgb = roombench::buildingFolder(elements) + "/building-copy.osgb";
    std::filesystem::copy_file(tbm, osgb, std::filesystem::copy_options::overwrite_existing);

    // The reader's NOTICE lines would be timed too; keep them out of the figures.
    osg::setNotifyLevel(osg::WARN);
    osgDB::Registry::instance()->setOptions(new osgDB::Options);
    osgDB::Registry::instance()->getOptions()->setObjectCacheHint(osgDB::Options::CACHE_NONE);

    std::vector<double> tbmTimes, osgbTimes;
    unsigned int files = 0;
    for (int i = 0; i < rounds; ++i)
    {
        // Alternate which goes first so neither always reads a warmer cache.
        for (int k = 0; k < 2; ++k)
        {
            const bool tbmTurn = (i + k) % 2 == 0;
            const auto start = std::chrono::steady_clock::now();
            osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(tbmTurn ? tbm : osgb);
            const double t = seconds(std::chrono::steady_clock::now() - start);
            if (!node.valid())
            {
                std::cerr << "cannot read " << (tbmTurn ? tbm : osgb) << std::endl;
                return 1;
            }
            if (tbmTurn)
            {
                if (!dynamic_cast<RoomKeeper*>(node.get()))
                {
                    std::cerr << "the .tbm did not read as a room keeper" << std::endl;
                    return 1;
                }
                files = static_cast<osg::PagedLOD*>(node.get())->getNumFileNames();
                tbmTimes.push_back(t);
            }
            else
                osgbTimes.push_back(t);
        }
    }

    // The conversion alone, on a root read once.
    std::vector<double> convertTimes;
    osg::ref_ptr<osg::Node> plain = osgDB::readRefNodeFile(osgb);
    for (int i = 0; i < rounds; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        osg::ref_ptr<RoomKeeper> keeper = toRoomKeeper(plain.get());
        keeper = 0;
        convertTimes.push_back(seconds(std::chrono::steady_clock::now() - start));
    }

    const double tbmMedian = median(tbmTimes), osgbMedian = median(osgbTimes);
    std::cout << "building of " << elements << " elements, root listing " << files << " cell files, "
              << std::filesystem::file_size(tbm) << " bytes, " << rounds << " reads each" << std::endl;
    std::cout << "  .tbm  read (room keeper): median " << tbmMedian * 1000.0 << " ms" << std::endl;
    std::cout << "  .osgb read (same bytes):  median " << osgbMedian * 1000.0 << " ms" << std::endl;
    std::cout << "  of which the conversion into a room keeper: median " << median(convertTimes) * 1000.0 << " ms"
              << std::endl;
    std::cout << "  ratio tbm / osgb: " << (osgbMedian > 0.0 ? tbmMedian / osgbMedian : 0.0) << " (target: at most 1.10)"
              << std::endl;
    std::filesystem::remove(osgb);
    return 0;
}
