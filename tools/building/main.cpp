// lumora-building: writes a sample paged building with its construction schedule and element map.
#include "BuildingGenerator.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

void usage()
{
    std::cerr << "usage: lumora-building --elements N --out DIR [--levels L] [--seed S] [--threads T]\n"
                 "  writes DIR/building.tbm with its cell files, DIR/schedule.json and DIR/elementmap.json\n"
                 "  N elements (1 to 5000000) on L storeys (default: chosen from N)\n";
}

bool parseCount(const std::string& text, unsigned long limit, unsigned long& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
        return false;
    value = std::strtoul(text.c_str(), 0, 10);
    return value <= limit;
}

} // namespace

int main(int argc, char** argv)
{
    lumora::BuildingSpec spec;
    std::string out;
    bool haveElements = false;
    unsigned long threads = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (i + 1 >= argc)
        {
            usage();
            return 2;
        }
        const std::string v = argv[++i];
        unsigned long n = 0;
        if (a == "--elements" && parseCount(v, 5000000ul, n) && n > 0)
        {
            spec.elements = n;
            haveElements = true;
        }
        else if (a == "--levels" && parseCount(v, 1000ul, n) && n > 0)
            spec.storeys = static_cast<int>(n);
        else if (a == "--seed" && parseCount(v, 4294967295ul, n))
            spec.seed = static_cast<unsigned int>(n);
        else if (a == "--threads" && parseCount(v, 64ul, n))
            threads = n;
        else if (a == "--out" && !v.empty())
            out = v;
        else
        {
            usage();
            return 2;
        }
    }
    if (!haveElements || out.empty())
    {
        usage();
        return 2;
    }

    lumora::BuildingReport report;
    std::string error;
    if (!lumora::writeBuilding(spec, out, report, error, static_cast<unsigned int>(threads)))
    {
        std::cerr << "lumora-building: " << error << std::endl;
        return 1;
    }
    std::cout << lumora::summaryLine(report) << std::endl;
    return 0;
}
