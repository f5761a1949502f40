#include <bim/ProgressControl.h>

#include "progress/DayIndex.h"
#include "progress/ElementId.h"
#include "progress/ElementTable.h"
#include "progress/LargeBlockAllocator.h"
#include "progress/ScheduleDate.h"
#include "progress/ScheduleJson.h"

#include <OpenThreads/ScopedLock>
#include <osg/Geode>
#include <osg/Notify>
#include <osg/NodeVisitor>
#include <osg/observer_ptr>

#include <algorithm>
#include <exception>
#include <set>
#include <functional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// The demolition character 拆 in UTF-8.
const char* const kDemolition = "\xE6\x8B\x86";

// Collects every geode reachable from a node, without entering nodes whose mask is 0, each once
// and in address order. The node keeps them alive while they are used. A mask another control's
// playback wrote is not the model's: an element that playback hid is entered all the same.
class NC : public osg::NodeVisitor
{
public:
    typedef std::function<bool(osg::Node&)> HiddenByOtherControl;

    explicit NC(HiddenByOtherControl hidden = HiddenByOtherControl())
        : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
        , _hidden(std::move(hidden))
    {
        if (_hidden)
            setNodeMaskOverride(0xFFFFFFFFu);
    }
    void apply(osg::Node& node) override
    {
        if (entered(node))
            traverse(node);
    }
    void apply(osg::Geode& geode) override
    {
        if (entered(geode))
            geodes.push_back(&geode);
    }
    void sort()
    {
        std::sort(geodes.begin(), geodes.end());
        geodes.erase(std::unique(geodes.begin(), geodes.end()), geodes.end());
    }

    LargeVector<osg::Geode*> geodes;

private:
    bool entered(osg::Node& node)
    {
        return !_hidden || (getTraversalMask() & node.getNodeMask()) != 0 || _hidden(node);
    }

    HiddenByOtherControl _hidden;
};

// The dates of a schedule element that flags select, written into dates (a task's four dates).
void readDates(const Json::Value& element, std::string* dates, int flags)
{
    typedef ProgressControl::ProgressControlGroup Group;
    if (flags & 1)
    {
        dates[Group::START_P] = normalizeDate(element["startP"].asString());
        dates[Group::FINISH_P] = normalizeDate(element["finishP"].asString());
    }
    if (flags & 2)
    {
        dates[Group::START_A] = normalizeDate(element["startA"].asString());
        dates[Group::FINISH_A] = normalizeDate(element["finishA"].asString());
    }
}

// Calls work(begin, end) over [0, count) split between up to eight threads (this one included)
// when the count is large: element-by-element passes over a large model are cache misses that
// several cores can wait for side by side.
template <typename Work>
void parallelFor(std::size_t count, Work work)
{
    const std::size_t kPerThread = 1u << 16;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>({cores, 8, count / kPerThread});
    std::vector<std::thread> workers;
    std::size_t begin = 0;
    const std::size_t share = threads > 1 ? (count + threads - 1) / threads : count;
    try
    {
        for (std::size_t t = 1; t < threads; ++t, begin += share)
            workers.emplace_back(work, begin, begin + share);
    }
    catch (const std::system_error&)
    {
        // No thread to be had: this one does what is left.
    }
    work(begin, count);
    for (std::thread& worker : workers)
        worker.join();
}

inline void prefetch(const void* address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

// A schedule code as it was read, with the element ids the element map lists for it.
struct ListedCode
{
    std::string wbs;
    ProgressControl::ProgressControlGroup* group = 0;
};

// The task groups that list each element id: (id, listed code) pairs sorted by id, so that each
// geode finds its codes by a search instead of a scan of every list. Which codes list an id is
// all that matters, not the order in which the members were read.
class ElementListings
{
public:
    typedef ProgressControl::ProgressControlGroup Group;

    ElementListings(LargeVector<std::pair<int, unsigned int> >& codesOfId, const std::vector<ListedCode>& codes)
        : _codes(codes)
    {
        std::sort(codesOfId.begin(), codesOfId.end());
        codesOfId.erase(std::unique(codesOfId.begin(), codesOfId.end()), codesOfId.end());
        _codesOfId.swap(codesOfId);
        // Ids are mostly a dense range: then each id finds its first pair in a table indexed by
        // the id itself, one memory access instead of a binary search over a million pairs.
        if (_codesOfId.empty())
            return;
        _lowestId = _codesOfId.front().first;
        const long long span = (long long)_codesOfId.back().first - _lowestId + 1;
        if (span <= 4 * (long long)_codesOfId.size() + 1024)
        {
            _firstOfId.assign(std::size_t(span), kNone);
            for (std::size_t i = _codesOfId.size(); i-- > 0;)
                _firstOfId[std::size_t(_codesOfId[i].first - _lowestId)] = static_cast<unsigned int>(i);
        }
    }

    // Appends the distinct groups that list the id, in listing order: codes that are one key
    // under wbsLess share a group, which is named once.
    void groupsOf(int id, std::vector<Group*>& out) const
    {
        auto listed = _codesOfId.end();
        if (!_firstOfId.empty())
        {
            const long long at = (long long)id - _lowestId;
            if (at >= 0 && at < (long long)_firstOfId.size() && _firstOfId[std::size_t(at)] != kNone)
                listed = _codesOfId.begin() + _firstOfId[std::size_t(at)];
        }
        else
            listed = std::lower_bound(_codesOfId.begin(), _codesOfId.end(), std::make_pair(id, 0u));
        for (; listed != _codesOfId.end() && listed->first == id; ++listed)
        {
            Group* group = _codes[listed->second].group;
            if (group && std::find(out.begin(), out.end(), group) == out.end())
                out.push_back(group);
        }
    }

private:
    static constexpr unsigned int kNone = 0xFFFFFFFFu;
    const std::vector<ListedCode>& _codes;
    LargeVector<std::pair<int, unsigned int> > _codesOfId;
    LargeVector<unsigned int> _firstOfId;
    long long _lowestId = 0;
};

// The task groups of one element geode.
struct ElementMatch
{
    ProgressControl::ProgressControlGroup* group = 0;   // its one group
    int severalOf = -1;                                  // or the id that several groups list
};

// Matches every geode to its groups by the id in its name, on several threads for a large model.
LargeVector<ElementMatch> matchElements(const LargeVector<osg::Geode*>& geodes, const ElementListings& listings)
{
    LargeVector<ElementMatch> matches(geodes.size());
    parallelFor(geodes.size(), [&geodes, &listings, &matches](std::size_t begin, std::size_t end) {
        std::vector<ElementListings::Group*> groups;
        for (std::size_t g = begin; g < end; ++g)
        {
            const int id = parseElementId(geodes[g]->getName());
            if (id == -1)
                continue;
            groups.clear();
            listings.groupsOf(id, groups);
            if (groups.size() == 1)
                matches[g].group = groups.front();
            else if (groups.size() > 1)
                matches[g].severalOf = id;
        }
    });
    return matches;
}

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
        // The element map's member names first: a task whose code is, by key, none of them can
        // have no element and would be removed below, so it is read (and checked) but not made.
        std::string error;
        std::vector<std::pair<std::string, std::vector<int> > > plain;
        Json::Value idsRoot;
        const bool plainMap = readPlainElementMap(idsJson, plain);
        if (!plainMap && !parseScheduleJson(idsJson, idsRoot, error))
        {
            OSG_INFO << "ProgressControl: the ids text is not JSON: " << error << std::endl;
            return 0;
        }
        std::set<std::string, wbsLess> listedKeys;
        if (plainMap)
            for (const auto& member : plain)
                listedKeys.insert(member.first);
        else
            for (const std::string& member : idsRoot.getMemberNames())
                listedKeys.insert(member);

        std::vector<ListedCode> codes;
        std::unordered_map<std::string, std::size_t> codeIndex;
        // One task per schedule element, read one element at a time.
        auto taskOf = [&](const Json::Value& element) {
            if (element["summary"].asBool())
                return true;
            const int isDemolition = element["type"].asString().find(kDemolition) != std::string::npos ? 1 : 0;
            std::string wbs = element["wbs"].asString();
            std::string name = element["name"].asString();
            std::string notes = element["notes"].asString();
            std::string dates[4];
            readDates(element, dates, flags);
            if (!listedKeys.count(wbs))
                return true;
            osg::ref_ptr<ProgressControlGroup> task = new ProgressControlGroup;
            task->owner = control->groupOwner;
            task->isDemolition = isDemolition;
            task->wbs.swap(wbs);
            task->name.swap(name);
            task->notes.swap(notes);
            for (int i = 0; i < 4; ++i)
                task->dates[i].swap(dates[i]);
            control->tasks[task->wbs] = task;
            if (codeIndex.emplace(task->wbs, codes.size()).second)
            {
                ListedCode code;
                code.wbs = task->wbs;
                codes.push_back(code);
            }
            return true;
        };
        bool isArray = true;
        Json::Value otherRoot;
        if (!readScheduleElements(tasksJson, taskOf, isArray, otherRoot, error))
        {
            OSG_INFO << "ProgressControl: the tasks text is not JSON: " << error << std::endl;
            return 0;
        }
        for (Json::ArrayIndex i = 0; !isArray && i < otherRoot.size(); ++i)
            taskOf(otherRoot[i]);

        // (id, listed code) pairs of the element map.
        LargeVector<std::pair<int, unsigned int> > codesOfId;
        std::vector<std::size_t> listedCount(codes.size(), 0);
        if (plainMap)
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
        for (std::size_t c = 0; c < codes.size(); ++c)
        {
            auto task = control->tasks.find(codes[c].wbs);
            codes[c].group = task != control->tasks.end() ? task->second.get() : 0;
            if (codes[c].group)
                codes[c].group->reserveElements(listedCount[c]);
        }

        NC::HiddenByOtherControl hidden;
        if (ElementTable::severalControls())
        {
            ElementTable* table = control->elements.get();
            hidden = [table](osg::Node& n) { return table->hiddenByOtherControl(n); };
        }
        NC collector(hidden);
        node->accept(collector);
        collector.sort();

        const ElementListings listings(codesOfId, codes);
        const LargeVector<ElementMatch> matches = matchElements(collector.geodes, listings);
        control->elements->reserve(collector.geodes.size());
        std::vector<ProgressControlGroup*> joined;
        const std::size_t geodeCount = collector.geodes.size();
        for (std::size_t g = 0; g < geodeCount; ++g)
        {
            // Joining reads and writes the geode: a cache miss, asked for a few geodes ahead.
            if (g + 16 < geodeCount)
                prefetch(collector.geodes[g + 16]);
            const ElementMatch& match = matches[g];
            joined.clear();
            if (match.group)
                joined.push_back(match.group);
            else if (match.severalOf != -1)
                listings.groupsOf(match.severalOf, joined);
            else
                continue;
            osg::Geode* geode = collector.geodes[g];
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
        control->indexedChildChanges = control->groupOwner->childChanges.load();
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
    // The text is read one element at a time; the dates are written once the whole text has
    // proved to be JSON, up to the first element whose values do not convert.
    struct Dates
    {
        ProgressControlGroup* task;
        std::string dates[4];
    };
    std::vector<Dates> read;
    bool converted = true;
    auto datesOf = [&](const Json::Value& element) {
        try
        {
            if (element["summary"].asBool())
                return true;
            auto task = tasks.find(element["wbs"].asString());
            if (task == tasks.end())
                return true;
            Dates d;
            d.task = task->second.get();
            for (int i = 0; i < 4; ++i)
                d.dates[i] = d.task->dates[i];
            readDates(element, d.dates, flags);
            read.push_back(std::move(d));
            return true;
        }
        catch (const std::exception& e)
        {
            OSG_INFO << "ProgressControl::loadTasks: unexpected value in the schedule: " << e.what() << std::endl;
            converted = false;
            return false;
        }
    };
    bool isArray = true;
    Json::Value otherRoot;
    std::string error;
    if (!readScheduleElements(json, datesOf, isArray, otherRoot, error))
    {
        OSG_INFO << "ProgressControl::loadTasks: the text is not JSON: " << error << std::endl;
        return false;
    }
    for (Json::ArrayIndex i = 0; !isArray && converted && i < otherRoot.size(); ++i)
    {
        const Json::Value* element = 0;
        try
        {
            element = &otherRoot[i];
        }
        catch (const std::exception& e)
        {
            OSG_INFO << "ProgressControl::loadTasks: unexpected value in the schedule: " << e.what() << std::endl;
            converted = false;
            break;
        }
        datesOf(*element);
    }
    for (Dates& d : read)
        for (int i = 0; i < 4; ++i)
            d.task->dates[i].swap(d.dates[i]);
    if (!read.empty())
    {
        // The next evaluation judges every task against the new dates.
        days->invalidate();
        evaluateAll = true;
    }
    return converted;
}
