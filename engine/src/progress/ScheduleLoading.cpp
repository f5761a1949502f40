#include <bim/ProgressControl.h>

#include "progress/DayIndex.h"
#include "progress/ElementId.h"
#include "progress/ElementTable.h"
#include "progress/ScheduleDate.h"
#include "progress/ScheduleJson.h"

#include <OpenThreads/ScopedLock>
#include <osg/Geode>
#include <osg/Notify>
#include <osg/NodeVisitor>
#include <osg/observer_ptr>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// The demolition character 拆 in UTF-8.
const char* const kDemolition = "\xE6\x8B\x86";

// Collects every geode reachable from a node, without entering nodes whose mask is 0, each once
// and in address order. The node keeps them alive while they are used.
class NC : public osg::NodeVisitor
{
public:
    NC() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override { geodes.push_back(&geode); }
    void sort()
    {
        std::sort(geodes.begin(), geodes.end());
        geodes.erase(std::unique(geodes.begin(), geodes.end()), geodes.end());
    }

    std::vector<osg::Geode*> geodes;
};

void readDates(const Json::Value& element, ProgressControl::ProgressControlGroup& task, int flags)
{
    typedef ProgressControl::ProgressControlGroup Group;
    if (flags & 1)
    {
        task.dates[Group::START_P] = normalizeDate(element["startP"].asString());
        task.dates[Group::FINISH_P] = normalizeDate(element["finishP"].asString());
    }
    if (flags & 2)
    {
        task.dates[Group::START_A] = normalizeDate(element["startA"].asString());
        task.dates[Group::FINISH_A] = normalizeDate(element["finishA"].asString());
    }
}

// The element id in each geode's name (-1: none). Over a large model the names are a cache
// miss each, so they are read on several threads at once.
std::vector<int> elementIdsOf(const std::vector<osg::Geode*>& geodes)
{
    std::vector<int> ids(geodes.size());
    auto readRange = [&geodes, &ids](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            ids[i] = parseElementId(geodes[i]->getName());
    };
    const std::size_t kNamesPerThread = 1u << 16;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>({cores, 8, geodes.size() / kNamesPerThread});
    std::vector<std::thread> workers;
    std::size_t begin = 0;
    const std::size_t share = threads > 1 ? (geodes.size() + threads - 1) / threads : geodes.size();
    try
    {
        for (std::size_t t = 1; t < threads; ++t, begin += share)
            workers.emplace_back(readRange, begin, begin + share);
    }
    catch (const std::system_error&)
    {
        // No thread to be had: this one reads what is left.
    }
    readRange(begin, geodes.size());
    for (std::thread& worker : workers)
        worker.join();
    return ids;
}

// A schedule code as it was read, with the element ids the element map lists for it.
struct ListedCode
{
    std::string wbs;
    ProgressControl::ProgressControlGroup* group = 0;
};

} // namespace

ProgressControl* ProgressControl::create(osg::Node* node, const std::string& tasksJson, const std::string& idsJson,
                                         int flags, bool)
{
    if (!node)
        return 0;

    osg::ref_ptr<ProgressControl> control = new ProgressControl;

    // The tick holds no counted reference: the control owns its callback and goes with its last
    // outside reference.
    control->timerCallback = new TimerCallback;
    osg::observer_ptr<ProgressControl> weak(control.get());
    control->timerCallback->tick = [weak]() -> bool {
        osg::ref_ptr<ProgressControl> c;
        if (!weak.lock(c))
            return true;
        return c->onFrame();
    };
    control->addUpdateCallback(control->timerCallback.get());
    control->addChild(node);

    try
    {
        Json::Value tasksRoot;
        std::string error;
        if (!parseScheduleJson(tasksJson, tasksRoot, error))
        {
            OSG_INFO << "ProgressControl: the tasks text is not JSON: " << error << std::endl;
            return 0;
        }

        std::vector<ListedCode> codes;
        std::unordered_map<std::string, std::size_t> codeIndex;
        for (Json::ArrayIndex i = 0; i < tasksRoot.size(); ++i)
        {
            const Json::Value& element = tasksRoot[i];
            if (element["summary"].asBool())
                continue;
            osg::ref_ptr<ProgressControlGroup> task = new ProgressControlGroup;
            task->isDemolition = element["type"].asString().find(kDemolition) != std::string::npos ? 1 : 0;
            task->wbs = element["wbs"].asString();
            task->name = element["name"].asString();
            task->notes = element["notes"].asString();
            readDates(element, *task, flags);
            control->tasks[task->wbs] = task;
            if (codeIndex.emplace(task->wbs, codes.size()).second)
            {
                ListedCode code;
                code.wbs = task->wbs;
                codes.push_back(code);
            }
        }

        // (id, listed code) pairs sorted by id, so that each geode finds its codes by a search
        // instead of a scan of every list. Which codes list an id is all that matters, not the
        // order in which the members are read.
        std::vector<std::pair<int, unsigned int> > codesOfId;
        std::vector<std::size_t> listedCount(codes.size(), 0);
        std::vector<std::pair<std::string, std::vector<int> > > plain;
        if (readPlainElementMap(idsJson, plain))
        {
            std::size_t listed = 0;
            for (const auto& member : plain)
                listed += member.second.size();
            codesOfId.reserve(listed);
            for (const auto& member : plain)
            {
                auto code = codeIndex.find(member.first);
                if (code == codeIndex.end())
                    continue;
                for (int id : member.second)
                    codesOfId.emplace_back(id, static_cast<unsigned int>(code->second));
                listedCount[code->second] += member.second.size();
            }
        }
        else
        {
            Json::Value idsRoot;
            if (!parseScheduleJson(idsJson, idsRoot, error))
            {
                OSG_INFO << "ProgressControl: the ids text is not JSON: " << error << std::endl;
                return 0;
            }
            const std::vector<std::string> members = idsRoot.getMemberNames();
            for (const std::string& member : members)
            {
                auto code = codeIndex.find(member);
                if (code == codeIndex.end())
                    continue;
                const Json::Value& ids = idsRoot[member];
                for (Json::ArrayIndex j = 0; j < ids.size(); ++j)
                    codesOfId.emplace_back(ids[j].asInt(), static_cast<unsigned int>(code->second));
                listedCount[code->second] += ids.size();
            }
        }
        std::sort(codesOfId.begin(), codesOfId.end());
        codesOfId.erase(std::unique(codesOfId.begin(), codesOfId.end()), codesOfId.end());
        // Ids are mostly a dense range: then each id finds its first pair in a table indexed by
        // the id itself, one memory access instead of a binary search over a million pairs.
        std::vector<unsigned int> firstOfId;
        long long lowestId = 0;
        if (!codesOfId.empty())
        {
            lowestId = codesOfId.front().first;
            const long long span = (long long)codesOfId.back().first - lowestId + 1;
            if (span <= 4 * (long long)codesOfId.size() + 1024)
            {
                firstOfId.assign(std::size_t(span), 0xFFFFFFFFu);
                for (std::size_t i = codesOfId.size(); i-- > 0;)
                    firstOfId[std::size_t(codesOfId[i].first - lowestId)] = static_cast<unsigned int>(i);
            }
        }
        for (std::size_t c = 0; c < codes.size(); ++c)
        {
            auto task = control->tasks.find(codes[c].wbs);
            codes[c].group = task != control->tasks.end() ? task->second.get() : 0;
            if (codes[c].group)
                codes[c].group->reserveElements(listedCount[c]);
        }

        NC collector;
        node->accept(collector);
        collector.sort();

        const std::vector<int> ids = elementIdsOf(collector.geodes);
        control->elements->reserve(collector.geodes.size());
        std::vector<ProgressControlGroup*> joined;
        for (std::size_t g = 0; g < collector.geodes.size(); ++g)
        {
            osg::Geode* geode = collector.geodes[g];
            const int id = ids[g];
            if (id == -1)
                continue;
            auto listed = codesOfId.end();
            if (!firstOfId.empty())
            {
                const long long at = (long long)id - lowestId;
                if (at >= 0 && at < (long long)firstOfId.size() && firstOfId[std::size_t(at)] != 0xFFFFFFFFu)
                    listed = codesOfId.begin() + firstOfId[std::size_t(at)];
            }
            else
                listed = std::lower_bound(codesOfId.begin(), codesOfId.end(), std::make_pair(id, 0u));
            // Codes that are one key under wbsLess share a group: join it once.
            joined.clear();
            for (; listed != codesOfId.end() && listed->first == id; ++listed)
            {
                ProgressControlGroup* group = codes[listed->second].group;
                if (group && std::find(joined.begin(), joined.end(), group) == joined.end())
                    joined.push_back(group);
            }
            if (joined.empty())
                continue;
            const unsigned int slot = control->elements->append(geode);
            for (ProgressControlGroup* group : joined)
            {
                group->addChild(geode);
                group->elementSlots.push_back(slot);
            }
        }
        for (auto it = control->tasks.begin(); it != control->tasks.end();)
        {
            if (it->second->getNumChildren() == 0)
                it = control->tasks.erase(it);
            else
                ++it;
        }
        control->elements->finishAppending(control->tasks);
        control->indexCodes();

        std::string start, end;
        control->getRange(start, end, 3);
        control->setRange(start, end);
    }
    catch (const std::exception& e)
    {
        OSG_INFO << "ProgressControl: unexpected value in the schedule: " << e.what() << std::endl;
        return 0;
    }

    return control.release();
}

bool ProgressControl::loadTasks(const std::string& json, int flags)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex);
    Json::Value root;
    std::string error;
    if (!parseScheduleJson(json, root, error))
    {
        OSG_INFO << "ProgressControl::loadTasks: the text is not JSON: " << error << std::endl;
        return false;
    }
    try
    {
        for (Json::ArrayIndex i = 0; i < root.size(); ++i)
        {
            const Json::Value& element = root[i];
            if (element["summary"].asBool())
                continue;
            auto task = tasks.find(element["wbs"].asString());
            if (task == tasks.end())
                continue;
            readDates(element, *task->second, flags);
            // The next evaluation judges every task against the new dates.
            days->invalidate();
        }
    }
    catch (const std::exception& e)
    {
        OSG_INFO << "ProgressControl::loadTasks: unexpected value in the schedule: " << e.what() << std::endl;
        return false;
    }
    return true;
}
