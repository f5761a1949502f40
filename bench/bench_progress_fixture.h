#ifndef LUMORA_BENCH_PROGRESS_FIXTURE_H
#define LUMORA_BENCH_PROGRESS_FIXTURE_H

// The benchmark building of the progress playback: the generated sample building with every cell
// loaded into one scene, and a schedule of many small tasks over its elements.

#include "BuildingGenerator.h"

#include "progress/ScheduleDate.h"

#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/Geode>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace progress_bench {

inline double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double wallSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

inline double maximum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Resident memory of the process in MiB.
inline double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

// Counts geodes: the plain visitor pass every day step is compared with.
class GeodeCounter : public osg::NodeVisitor
{
public:
    GeodeCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode&) override { ++count; }
    unsigned long count = 0;
};

struct BenchBuilding
{
    lumora::BuildingPlan plan;
    osg::ref_ptr<osg::Group> model;
    std::string scheduleJson;
    std::string elementMapJson;
    unsigned int tasks = 0;
    std::string firstDay;
    std::string lastDay;
};

// Every cell of the generated building under one group: the model as a playback sees it once all
// of it is loaded.
inline osg::ref_ptr<osg::Group> buildWholeModel(const lumora::BuildingPlan& plan)
{
    osg::ref_ptr<osg::Group> model = new osg::Group;
    model->setName("building");
    for (const auto& cell : plan.cells())
        model->addChild(plan.buildCell(cell.first, cell.second, "building.ifc").get());
    return model;
}

// A schedule of `tasks` tasks over the elements in construction order, each a run of about
// elements / tasks elements: codes "a.b.c", planned dates staggered over about two years with
// 5 to 30 days each, actual dates for the first 60 % of the tasks, every 10th task sharing two
// elements with the next, every 97th a demolition, notes on every 3rd.
inline void makeSchedule(BenchBuilding& b, unsigned int tasks)
{
    const std::vector<lumora::Element>& elements = b.plan.elements;
    const std::size_t n = elements.size();
    const std::string base = "2017-03-01";
    std::string schedule = "[\n";
    std::string map = "{\n";
    b.firstDay = base;
    b.lastDay = base;
    for (unsigned int t = 0; t < tasks; ++t)
    {
        const std::size_t begin = n * t / tasks;
        std::size_t end = n * (t + 1) / tasks;
        if (t % 10 == 9 && t + 1 < tasks)
            end = std::min(n, end + 2);   // two elements shared with the next task
        const std::string code = std::to_string(t / 500 + 1) + "." + std::to_string((t / 50) % 10 + 1) + "." +
                                 std::to_string(t % 50 + 1);
        const int start = int(t * 730ull / tasks);
        const int days = 5 + int(t % 26);
        const std::string startP = addDays(base, start);
        const std::string finishP = addDays(base, start + days);
        b.lastDay = std::max(b.lastDay, finishP);
        std::string row = std::string(t ? ",\n" : "") + "  {\"wbs\": \"" + code + "\", \"name\": \"task " +
                          std::to_string(t) + "\", \"type\": \"" + (t % 97 == 96 ? "拆除" : "施工") + "\"";
        if (t % 3 == 0)
            row += ", \"notes\": \"" + std::to_string(end - begin) + " elements\"";
        row += ", \"startP\": \"" + startP + "\", \"finishP\": \"" + finishP + "\"";
        if (t < tasks * 6 / 10)
            row += ", \"startA\": \"" + addDays(startP, int(t % 3)) + "\", \"finishA\": \"" +
                   addDays(finishP, int(t % 5) - 1) + "\"";
        schedule += row + "}";

        map += std::string(t ? ",\n" : "") + "  \"" + code + "\": [";
        for (std::size_t i = begin; i < end; ++i)
            map += (i > begin ? ", " : "") + std::to_string(elements[i].id);
        map += "]";
    }
    schedule += "\n]\n";
    map += "\n}\n";
    b.scheduleJson.swap(schedule);
    b.elementMapJson.swap(map);
    b.tasks = tasks;
}

inline BenchBuilding makeBenchBuilding(unsigned long elements, unsigned int tasks)
{
    BenchBuilding b;
    lumora::BuildingSpec spec;
    spec.elements = elements;
    b.plan = lumora::BuildingPlan::make(spec);
    b.model = buildWholeModel(b.plan);
    makeSchedule(b, tasks);
    return b;
}

// "--elements N --tasks T" from the command line, with defaults.
inline void parseSize(int argc, char** argv, unsigned long& elements, unsigned int& tasks)
{
    for (int i = 1; i + 1 < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--elements")
            elements = std::strtoul(argv[++i], 0, 10);
        else if (a == "--tasks")
            tasks = static_cast<unsigned int>(std::strtoul(argv[++i], 0, 10));
    }
}

} // namespace progress_bench

#endif
