// Creating a progress control over a large building, against reading that building's model.
//
// The model (every cell of the generated building in one file) is written once into the build
// folder's benchmark data (LUMORA_BENCH_DATA_DIR) and reused by later runs, then read back with
// osgDB; ProgressControl::create then matches its element geodes to the schedule's tasks.
// Goals: create under one second, and under a third of the model read, measured in this run.
// For contrast, the matching done by scanning every task's id list for every geode is timed on
// a sample of the geodes and scaled up.
//
// Two more cases:
//  - elements that share 20 state sets (as exporters write one material per type): create and
//    the first evaluation of a day with many tasks running, against the same model with no state
//    sets on the elements (the tints then give shared tinted copies of the 20 state sets);
//  - setProgressControlChildrenAlpha with every task code: one setChildAlpha per code, found in
//    the index of exact codes, against the search in map order it replaces (timed by itself).
//
// usage: bench_progress_create [--elements N] [--tasks T] [--dir DIR]
//        (defaults 100000 elements, 5000 tasks, DIR = LUMORA_BENCH_DATA_DIR/progress-create-N)
#include "bench_progress_fixture.h"

#include "progress/ElementId.h"

#include <bim/ProgressControl.h>

#include <osg/Material>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <malloc.h>
#include <iostream>
#include <map>
#include <set>
#include <thread>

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

// Gives the element geodes `count` shared state sets (one material each), or none.
class ShareStateSets : public osg::NodeVisitor
{
public:
    explicit ShareStateSets(unsigned int count) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
        setNodeMaskOverride(0xFFFFFFFFu);
        for (unsigned int i = 0; i < count; ++i)
        {
            osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
            osg::ref_ptr<osg::Material> material = new osg::Material;
            material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0.1f * (i % 10), 0.5f, 0.5f, 1.0f));
            ss->setAttributeAndModes(material.get());
            if (i % 5 == 4)
            {
                // Glazing: translucent.
                ss->setMode(GL_BLEND, osg::StateAttribute::ON);
                ss->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
            }
            looks.push_back(ss);
        }
    }
    void apply(osg::Geode& geode) override
    {
        geode.setStateSet(looks.empty() ? 0 : looks[next++ % looks.size()].get());
    }
    std::vector<osg::ref_ptr<osg::StateSet> > looks;
    std::size_t next = 0;
};

void sharedStateSets(osg::Node* model, const BenchBuilding& b)
{
    std::printf("elements sharing state sets: create, then the first evaluation of a day with many tasks running\n");
    const std::string day = addDays(b.firstDay, 365);
    double baseline[2] = {0.0, 0.0};
    for (unsigned int count : {0u, 20u})
    {
        ShareStateSets share(count);
        model->accept(share);
        std::vector<double> creates, firsts;
        std::size_t tinted = 0;
        for (int i = 0; i < 3; ++i)
        {
            double start = wallSeconds();
            osg::ref_ptr<ProgressControl> control =
                ProgressControl::create(model, b.scheduleJson, b.elementMapJson, 1, true);
            creates.push_back(wallSeconds() - start);
            start = wallSeconds();
            control->setToday(day);
            firsts.push_back(wallSeconds() - start);
            tinted = 0;
            for (const auto& task : control->getTasks())
                for (unsigned int c = 0; c < task.second->getNumChildren(); ++c)
                    if (const osg::StateSet* ss = task.second->getChild(c)->getStateSet())
                        tinted += ss->getAttribute(osg::StateAttribute::PROGRAM) ? 1 : 0;
            control = 0;
            ShowAll showAll;
            model->accept(showAll);
        }
        const double c = median(creates), f = median(firsts);
        if (count == 0)
        {
            baseline[0] = c;
            baseline[1] = f;
        }
        std::printf("  %-28s create %8.1f ms  first evaluation %8.1f ms  (%zu elements tinted)", 
                    count ? "20 shared state sets" : "no state sets (baseline)", c * 1e3, f * 1e3, tinted);
        if (count)
            std::printf("  ratios %5.2f / %5.2f", baseline[0] > 0 ? c / baseline[0] : 0.0,
                        baseline[1] > 0 ? f / baseline[1] : 0.0);
        std::printf("\n");
    }
    ShareStateSets none(0);
    model->accept(none);
}

void childAlphaByCode(osg::Node* model, const BenchBuilding& b)
{
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(model, b.scheduleJson, b.elementMapJson, 1, true);
    std::vector<std::string> codes;
    for (const auto& task : control->getTasks())
        codes.push_back(task.second->wbs);
    // What the page sends: every code, in reverse map order (the worst case of a search in order).
    std::reverse(codes.begin(), codes.end());

    double start = wallSeconds();
    for (const std::string& code : codes)
        control->setChildAlpha(code, 0.5f);
    const double indexed = wallSeconds() - start;
    // Again with another alpha: the elements have their transparency already, only its value changes.
    start = wallSeconds();
    for (const std::string& code : codes)
        control->setChildAlpha(code, 0.6f);
    const double again = wallSeconds() - start;

    // The search it replaces, by itself: for each code, the first task in map order whose code is
    // the same text.
    start = wallSeconds();
    std::size_t found = 0;
    for (const std::string& code : codes)
        for (const auto& task : control->getTasks())
            if (task.second->wbs == code)
            {
                ++found;
                break;
            }
    const double search = wallSeconds() - start;
    std::printf("setProgressControlChildrenAlpha with all %zu codes (alpha on every element)\n", codes.size());
    std::printf("  one setChildAlpha per code, by the code index   %8.1f ms (first alpha), %8.1f ms (next alpha)\n",
                indexed * 1e3, again * 1e3);
    std::printf("  finding the codes by a search in map order only %8.1f ms  (%zu found; grows with the square"
                " of the schedule)\n", search * 1e3, found);
    control = 0;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long elements = 100000;
    unsigned int tasks = 5000;
    std::string dir;
    parseSize(argc, argv, elements, tasks);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--dir")
            dir = argv[++i];
    if (dir.empty())
        dir = std::string(LUMORA_BENCH_DATA_DIR) + "/progress-create-" + std::to_string(elements);

    BenchBuilding b = makeBenchBuilding(elements, tasks);
    std::filesystem::create_directories(dir);
    const std::string modelPath = dir + "/building-whole.osgb";
    if (!std::filesystem::exists(modelPath))
    {
        // Written under a temporary name first: an interrupted run leaves no half-written model.
        const std::string partial = dir + "/building-whole.partial.osgb";
        if (!osgDB::writeNodeFile(*b.model, partial))
        {
            std::cerr << "cannot write " << partial << "\n";
            return 1;
        }
        std::filesystem::rename(partial, modelPath);
    }
    // The generated model is the benchmark's own: a viewer never holds it. Its million freed
    // blocks would leave the allocator sorting them inside the first timed call, so they are
    // handed back before the read.
    b.model = 0;
    malloc_trim(0);

    // Reading the model itself (the file was just written, so it comes from the page cache), on
    // a thread of its own as the database pager reads a viewer's cells: the reader's freed
    // temporaries stay with that thread's allocator arena, not in the arena of the thread that
    // creates the control.
    const double readStart = wallSeconds();
    osg::ref_ptr<osg::Node> model;
    std::thread reading([&]() { model = osgDB::readRefNodeFile(modelPath); });
    reading.join();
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
    const std::vector<double> later(creates.begin() + 1, creates.end());
    const double create = median(later);
    const double scanPerGeode = scanMatchingPerGeode(model.get(), b.elementMapJson, 200);

    std::printf("building: %lu element geodes, %u schedule rows (%.1f MiB of schedule and element map JSON)\n",
                counter.count, b.tasks, (b.scheduleJson.size() + b.elementMapJson.size()) / 1048576.0);
    std::printf("  read the model (%s)            %8.1f ms (baseline)\n", modelPath.c_str(), readSeconds * 1e3);
    std::printf("  ProgressControl::create, first call    %8.1f ms  (goal: at most 1000 ms)\n", creates.front() * 1e3);
    std::printf("  ProgressControl::create, later calls   median %8.1f ms  max %8.1f ms  ratio to the read %5.3f\n",
                create * 1e3, maximum(later) * 1e3, create / readSeconds);
    std::printf("  tasks %zu, element memberships %lu\n", taskCount, grouped);
    std::printf("  matching by scanning id lists (scaled from a sample)  %8.1f ms\n",
                scanPerGeode * double(counter.count) * 1e3);
    std::printf("  targets: first create < 1000 ms: %s; create < read / 3: %s\n",
                creates.front() < 1.0 ? "met" : "MISSED", create < readSeconds / 3.0 ? "met" : "MISSED");

    sharedStateSets(model.get(), b);
    childAlphaByCode(model.get(), b);
    return 0;
}
