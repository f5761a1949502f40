/*
 * Remembers what the last evaluated day made of each task, so that stepping to another day
 * re-evaluates only the tasks whose state can change. beginFull snapshots the tasks in map order
 * and builds sorted start and finish lists for planned dates (kind 0) and actual dates (kind 1).
 * Callers then store each task's verdict and call finish with the day. When canStep agrees,
 * stepTasks binary-searches those lists between the old and new day. The boundaries point into the
 * tasks' date texts, so they hold only while those texts stay as they were.
 */
#include "progress/DayIndex.h"

#include <algorithm>

namespace {

// Only the texts behind the pointers are compared, so a key built from any string can be searched
// against a list.
bool dateLess(const std::pair<const std::string*, unsigned int>& a, const std::pair<const std::string*, unsigned int>& b)
{
    return *a.first < *b.first;
}

} // namespace

void ProgressControl::DayIndex::beginFull(const ProgressControl::TaskMap& tasks, int mode,
                                          const std::string& rangeStart, const std::string& rangeEnd)
{
    _tasks.clear();
    _tasks.reserve(tasks.size());
    for (const auto& entry : tasks)
        _tasks.push_back(entry.second.get());
    _verdicts.assign(_tasks.size(), Verdict());
    _inProgress[0].clear();
    _inProgress[1].clear();
    _lines.clear();
    _everyDay.clear();
    // Every mark is 0 and _mark is 0; the first step raises _mark to 1, so no task starts out
    // marked.
    _marks.assign(_tasks.size(), 0);
    _mark = 0;

    _valid = true;
    _mode = mode;
    _rangeStart = rangeStart;
    _rangeEnd = rangeEnd;
    typedef ProgressControl::ProgressControlGroup Task;
    addBoundaries(_starts[0], Task::START_P);
    addBoundaries(_finishes[0], Task::FINISH_P);
    addBoundaries(_starts[1], Task::START_A);
    addBoundaries(_finishes[1], Task::FINISH_A);
}

void ProgressControl::DayIndex::addBoundaries(std::vector<Boundary>& list, int dateIndex)
{
    list.clear();
    for (unsigned int index = 0; index < _tasks.size(); ++index)
    {
        const std::string& date = _tasks[index]->dates[dateIndex];
        // A task without this date never crosses a boundary of this kind, so a step never picks it
        // through this list.
        if (!date.empty())
            list.emplace_back(&date, index);
    }
    std::sort(list.begin(), list.end(), dateLess);
}

bool ProgressControl::DayIndex::canStep(int mode, const std::string& rangeStart, const std::string& rangeEnd) const
{
    // Bit 0 of mode selects planned dates and bit 1 actual dates, so a mode of 0 or above 3 always
    // forces a full evaluation.
    return _valid && mode == _mode && rangeStart == _rangeStart && rangeEnd == _rangeEnd && mode >= 1 && mode <= 3;
}

void ProgressControl::DayIndex::mark(unsigned int index)
{
    // A task with both its start and its finish between the two days is still reported once.
    if (_marks[index] == _mark)
        return;
    _marks[index] = _mark;
    _marked.push_back(index);
}

void ProgressControl::DayIndex::collect(const std::vector<Boundary>& list, const std::string& from,
                                        const std::string& to, bool upper)
{
    const Boundary lowKey(&from, 0), highKey(&to, 0);
    // upper: from < date <= to; otherwise from <= date < to.
    auto first = upper ? std::upper_bound(list.begin(), list.end(), lowKey, dateLess)
                       : std::lower_bound(list.begin(), list.end(), lowKey, dateLess);
    // The search starts at first, which is valid because to is never below from.
    auto last = upper ? std::upper_bound(first, list.end(), highKey, dateLess)
                      : std::lower_bound(first, list.end(), highKey, dateLess);
    for (auto it = first; it != last; ++it)
        mark(it->second);
}

void ProgressControl::DayIndex::stepTasks(const std::string& day,
                                          std::vector<ProgressControl::ProgressControlGroup*>& out)
{
    out.clear();
    ++_mark;
    // After 2^32 steps the counter wraps; clearing every mark stops an old generation from
    // matching.
    if (_mark == 0)
    {
        std::fill(_marks.begin(), _marks.end(), 0);
        _mark = 1;
    }
    _marked.clear();
    // Whether the step goes forward or backward, the same dates lie between the days; when the day
    // repeats, both ranges are empty and only every-day tasks are picked.
    const bool forward = _day < day;
    const std::string& from = forward ? _day : day;
    const std::string& to = forward ? day : _day;
    for (int kind = 0; kind < 2; ++kind)
    {
        if (!(_mode & (1 << kind)))
            continue;
        // In progress from the start on: the state changes where from < start <= to.
        collect(_starts[kind], from, to, true);
        // Finished once the finish is passed: the state changes where from <= finish < to.
        collect(_finishes[kind], from, to, false);
    }
    for (unsigned int index : _everyDay)
        mark(index);
    // Indices ascend in map order, because beginFull filled _tasks in that order.
    std::sort(_marked.begin(), _marked.end());
    for (unsigned int index : _marked)
        if (!_verdicts[index].hidden)
            out.push_back(_tasks[index]);
}

void ProgressControl::DayIndex::store(const ProgressControl::ProgressControlGroup* task, const Verdict& verdict)
{
    // This must be the task's position in the map given to beginFull.
    const unsigned int index = task->taskIndex;
    Verdict& old = _verdicts[index];
    // The old key is removed before the new one is inserted because the task's order may change
    // between days.
    if (old.hasLine)
        _lines.erase(std::make_pair(old.order, index));
    if (verdict.hasLine)
        _lines.emplace(verdict.order, index);
    for (int kind = 0; kind < 2; ++kind)
    {
        const signed char state = kind == 0 ? verdict.planState : verdict.actualState;
        if (!verdict.hidden && state == IN_PROGRESS)
            _inProgress[kind].insert(index);
        else
            _inProgress[kind].erase(index);
    }
    if (verdict.everyDay)
        _everyDay.insert(index);
    else
        _everyDay.erase(index);
    // The verdict is stored last, so the next store can find this call's entries.
    old = verdict;
}
