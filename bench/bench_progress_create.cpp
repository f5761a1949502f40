// Creating a progress control over a large building, against reading that building's model.
//
// The model (every cell of the generated building in one file) is written once, then read back
// with osgDB; ProgressControl::create then matches its element geodes to the schedule's tasks.
// Targets: create under one second, and under a third of the model read, measured in this run.
// For contrast, the matching done by scanning every task's id list for every geode is timed on
// a sample of the geodes and scaled up.
//
// usage: bench_progress_create [--elements N] [--tasks T] [--dir DIR]
//        (defaults 100000 elements, 5000 tasks, DIR = ./bench-progress-create)
#include "bench_progress_fixture.h"

#include "progress/ElementId.h"

#include <bim/ProgressControl.h>

#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <json/json.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

using namespace progress_bench;

namespace {

// Shows every geode again: a control hides the elements of finished demolition tasks, and the
// next create over the same model would not enter them.
class ShowAll : public osg::NodeVisitor
{
public:
    ShowAll() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) { setNodeMaskOverride(0xFFFFFFFFu); }
    void apply(osg::Geode& geode) override { geode.setNodeMask(0xFFFFFFFFu); }
};

class GeodeCollector : public osg::NodeVisitor
{
public:
    GeodeCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override { geodes.push_back(&geode); }
    std::vector<osg::Geode*> geodes;
};

// Seconds per geode of matching by scanning every code's id list, on a sample of geodes.
double scanMatchingPerGeode(osg::Node* model, const std::string& elementMapJson, std::size_t sample)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string error;
    reader->parse(elementMapJson.data(), elementMapJson.data() + elementMapJson.size(), &root, &error);
    std::vector<std::vector<int> > lists;
    for (const std::string& name : root.getMemberNames())
    {
        lists.emplace_back();
        for (const Json::Value& id : root[name])
            lists.back().push_back(id.asInt());
    }
    GeodeCollector collector;
    model->accept(collector);
    const std::size_t n = std::min(sample, collector.geodes.size());
    std::size_t found = 0;
    const double start = cpuSeconds();
    for (std::size_t g = 0; g < n; ++g)
    {
        const int id = parseElementId(collector.geodes[g * (collector.geodes.size() / n)]->getName());
        for (const std::vector<int>& list : lists)
            for (int listed : list)
                if (listed == id)
                    ++found;
    }
    const double seconds = cpuSeconds() - start;
    if (found == 0)
        std::cerr << "(the sample matched nothing)\n";
    return n ? seconds / double(n) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long elements = 100000;
    unsigned int tasks = 5000;
    std::string dir = "bench-progress-create";
    parseSize(argc, argv, elements, tasks);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--dir")
            dir = argv[++i];

    BenchBuilding b = makeBenchBuilding(elements, tasks);
    std::filesystem::create_directories(dir);
    const std::string modelPath = dir + "/building-whole.osgb";
    if (!osgDB::writeNodeFile(*b.model, modelPath))
    {
        std::cerr << "cannot write " << modelPath << "\n";
        return 1;
    }
    b.model = 0;

    // Reading the model itself (the file was just written, so it comes from the page cache).
    const double readStart = wallSeconds();
    osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(modelPath);
    const double readSeconds = wallSeconds() - readStart;
    if (!model.valid())
    {
        std::cerr << "cannot read " << modelPath << "\n";
        return 1;
    }
    GeodeCounter counter;
    model->accept(counter);

    std::vector<double> creates;
    unsigned long grouped = 0;
    std::size_t taskCount = 0;
    for (int i = 0; i < 5; ++i)
    {
        const double start = wallSeconds();
        osg::ref_ptr<ProgressControl> control =
            ProgressControl::create(model.get(), b.scheduleJson, b.elementMapJson, 1, true);
        creates.push_back(wallSeconds() - start);
        if (!control.valid())
        {
            std::cerr << "create failed\n";
            return 1;
        }
        taskCount = control->getTasks().size();
        grouped = 0;
        for (const auto& task : control->getTasks())
            grouped += task.second->getNumChildren();
        control = 0;
        ShowAll showAll;
        model->accept(showAll);
    }
    const double create = median(creates);
    const double scanPerGeode = scanMatchingPerGeode(model.get(), b.elementMapJson, 200);

    std::printf("building: %lu element geodes, %u schedule rows (%.1f MiB of schedule and element map JSON)\n",
                counter.count, b.tasks, (b.scheduleJson.size() + b.elementMapJson.size()) / 1048576.0);
    std::printf("  read the model (%s)            %8.1f ms (baseline)\n", modelPath.c_str(), readSeconds * 1e3);
    std::printf("  ProgressControl::create                median %8.1f ms  max %8.1f ms  ratio to the read %5.3f\n",
                create * 1e3, maximum(creates) * 1e3, create / readSeconds);
    std::printf("  tasks %zu, element memberships %lu\n", taskCount, grouped);
    std::printf("  matching by scanning id lists (scaled from a sample)  %8.1f ms\n",
                scanPerGeode * double(counter.count) * 1e3);
    std::printf("  targets: create < 1000 ms: %s; create < read / 3: %s\n", create < 1.0 ? "met" : "MISSED",
                create < readSeconds / 3.0 ? "met" : "MISSED");
    return 0;
}
