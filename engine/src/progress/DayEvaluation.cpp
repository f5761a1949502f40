#include <bim/ProgressControl.h>

#include "progress/DayIndex.h"
#include "progress/ElementTable.h"
#include "progress/ScheduleDate.h"

#include <OpenThreads/ScopedLock>

#include <cstdio>

namespace {

typedef ProgressControl::ProgressControlGroup Task;

// A task's state by one kind of dates (the numbers DayIndex keeps).
enum TaskState { NOT_STARTED = 0, IN_PROGRESS = 1, FINISHED = 2 };

const unsigned int kShown = 0xFFFFFFFFu;
const unsigned int kHidden = 0u;
const std::size_t kMaxLines = 10;

const char* const kDateHeader = "当前日期: ";
const char* const kPlanOpen = "  计划[";
const char* const kActualOpen = "  实际[";

TaskState stateOf(const std::string& start, const std::string& finish, const std::string& today)
{
    if (!finish.empty() && finish < today)
        return FINISHED;
    if (!start.empty() && start <= today)
        return IN_PROGRESS;
    return NOT_STARTED;
}

bool outOfRange(const std::string& start, const std::string& finish, const std::string& rangeStart,
                const std::string& rangeEnd)
{
    return (!start.empty() && start > rangeEnd) || (!finish.empty() && finish < rangeStart);
}

std::string number(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%d", value);
    return buffer;
}

// Elapsed days of a kind's dates on today: from start to today, or to finish once that is not
// after today (an unset finish is the smaller text and gives -1 + 1 = 0).
int elapsedDays(const std::string& start, const std::string& finish, const std::string& today)
{
    const std::string& until = today < finish ? today : finish;
    return daysBetween(start, until) + 1;
}

// The elapsed count of one kind's dates on today (0 without a start).
int elapsedCount(const std::string& start, const std::string& finish, const std::string& today)
{
    if (start.empty())
        return 0;
    if (!finish.empty())
        return elapsedDays(start, finish, today);
    return daysBetween(start, today) + 1;
}

// One half of a two-kind line: its elapsed and total texts, as printed.
void halfCounts(const std::string& start, const std::string& finish, const std::string& today,
                std::string& elapsed, std::string& total, int& elapsedValue)
{
    elapsedValue = elapsedCount(start, finish, today);
    elapsed = start.empty() ? "0" : number(elapsedValue);
    total = !start.empty() && !finish.empty() ? number(daysBetween(start, finish) + 1) : "?";
}

} // namespace

std::string ProgressControl::makeSingleKindLine(const Task* task, bool plan)
{
    const std::string& s = plan ? task->startP() : task->startA();
    const std::string& f = plan ? task->finishP() : task->finishA();
    std::string line;
    line.reserve(task->wbs.size() + task->name.size() + 64);
    line += task->wbs;
    line += " ";
    line += task->name;
    line += plan ? kPlanOpen : kActualOpen;
    line += s;
    line += " ~ ";
    line += f;
    line += "] ";
    line += number(elapsedDays(s, f, today));
    line += "/";
    line += number(daysBetween(s, f) + 1);
    line += "\n";
    return line;
}

std::string ProgressControl::makeTaskLine(const Task* task, int* planElapsed, int* actualElapsed)
{
    if (!task)
        return std::string();
    std::string pe, pt, ae, at;
    int peValue = 0, aeValue = 0;
    halfCounts(task->startP(), task->finishP(), today, pe, pt, peValue);
    halfCounts(task->startA(), task->finishA(), today, ae, at, aeValue);
    if (planElapsed)
        *planElapsed = peValue;
    if (actualElapsed)
        *actualElapsed = aeValue;

    std::string line;
    line += task->wbs;
    line += " ";
    line += task->name;
    line += kPlanOpen;
    line += task->startP();
    line += " ~ ";
    line += task->finishP();
    line += "] ";
    line += pe;
    line += "/";
    line += pt;
    line += kActualOpen;
    line += task->startA();
    line += " ~ ";
    line += task->finishA();
    line += "] ";
    line += ae;
    line += "/";
    line += at;
    line += "\n";
    return line;
}

void ProgressControl::setToday(const std::string& date)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex);
    today = date;

    if (!elementsIndexed())
        indexElements();
    std::vector<Task*>& evaluated = evaluatedTasks;
    if (!evaluateAll && elements->hasPrevious() && days->canStep(mode, rangeStart, rangeEnd))
    {
        // Only the tasks whose state can differ from the day evaluated last.
        elements->beginStep();
        days->stepTasks(today, evaluated);
    }
    else
    {
        elements->begin(tasks.size());
        days->beginFull(tasks, mode, rangeStart, rangeEnd);
        evaluated.clear();
        evaluated.reserve(tasks.size());
        for (auto& entry : tasks)
            evaluated.push_back(entry.second.get());
        evaluateAll = false;
    }
    for (Task* task : evaluated)
        days->store(task, evaluateTask(task));
    days->finish(today);
    elements->commit(evaluated);

    // The texts are made before any callback runs: a callback may set another date.
    std::string taskText, noteText, lists[2];
    if (taskTextCallback)
    {
        // The last ten line tasks, in line order.
        std::vector<const Task*> last;
        days->forEachLineBackwards([&last](const Task* task) {
            last.push_back(task);
            return last.size() < kMaxLines;
        });
        taskText = kDateHeader;
        taskText += today;
        taskText += "\n";
        for (auto it = last.rbegin(); it != last.rend(); ++it)
            taskText += (mode == 3) ? makeTaskLine(*it, 0, 0) : makeSingleKindLine(*it, mode == 1);
    }
    if (noteTextCallback)
    {
        // The notes of the last ten line tasks that carry notes, in line order.
        std::vector<const Task*> noted;
        days->forEachLineBackwards([&noted](const Task* task) {
            if (!task->notes.empty())
                noted.push_back(task);
            return noted.size() < kMaxLines;
        });
        for (auto it = noted.rbegin(); it != noted.rend(); ++it)
        {
            noteText += (*it)->wbs;
            noteText += ": ";
            noteText += (*it)->notes;
            noteText += "\n";
        }
    }
    if (todayCallback)
    {
        for (int kind = 0; kind < 2; ++kind)
        {
            // The codes, each followed by "," and the last "," removed.
            days->forEachInProgress(kind, [&lists, kind](const Task* task) {
                lists[kind] += task->wbs;
                lists[kind] += ",";
            });
            if (!lists[kind].empty())
                lists[kind].erase(lists[kind].size() - 1);
        }
    }
    const std::string day = today;
    if (taskTextCallback)
        taskTextCallback(taskText);
    if (noteTextCallback)
        noteTextCallback(noteText);
    if (todayCallback)
        todayCallback(day, lists[0], lists[1]);
}

// One task on today: its state by each kind of dates the mode uses, and the mask and tint it
// writes on its elements (the mask before the tint).
//
// The day's evaluation order, which decides which task an element of several tasks follows:
// first the tasks outside the range (hidden), then those not started by the mode's kind of
// dates (planned dates in mode 3) in reverse map order, then the finished ones and then those
// in progress, both in map order.
ProgressControl::TaskVerdict ProgressControl::evaluateTask(Task* task)
{
    TaskVerdict v;
    const unsigned int count = static_cast<unsigned int>(tasks.size());
    const unsigned int index = task->taskIndex;
    const bool planOut = outOfRange(task->startP(), task->finishP(), rangeStart, rangeEnd);
    const bool actualOut = outOfRange(task->startA(), task->finishA(), rangeStart, rangeEnd);
    if ((mode == 1 && planOut) || (mode == 2 && actualOut) || (mode == 3 && planOut && actualOut))
    {
        v.hidden = true;
        v.order = index;
        elements->beginTask(index, v.order, -1);
        setGroupNodeMask(task, kHidden);
        return v;
    }
    int key = mode & 0xFF;
    if (mode & 1)
    {
        v.planState = static_cast<signed char>(stateOf(task->startP(), task->finishP(), today));
        key |= int(v.planState) << 8;
    }
    if (mode & 2)
    {
        v.actualState = static_cast<signed char>(stateOf(task->startA(), task->finishA(), today));
        key |= int(v.actualState) << 12;
    }
    const int listed = mode == 2 ? v.actualState : v.planState;
    switch (listed)
    {
    case NOT_STARTED: v.order = count + (count - 1 - index); break;
    case FINISHED: v.order = 2 * count + index; break;
    case IN_PROGRESS: v.order = 3 * count + index; break;
    default: v.order = index; break;
    }
    elements->beginTask(index, v.order, key);

    if (mode == 1 || mode == 2)
    {
        if (listed == NOT_STARTED)
            setGroupNodeMask(task, task->isDemolition ? kShown : kHidden);
        else
            setGroupNodeMask(task, task->isDemolition ? kHidden : kShown);
        setGroupColorMode(task, listed == IN_PROGRESS ? 3 : 0);
        v.hasLine = listed == IN_PROGRESS;
        return v;
    }
    if (mode != 3)
        return v;

    const int planState = v.planState, actualState = v.actualState;
    if (planState == actualState && planState != IN_PROGRESS)
    {
        // Not started or finished by both kinds: like a single kind, without a line.
        const bool shown = (planState == NOT_STARTED) == (task->isDemolition != 0);
        setGroupNodeMask(task, shown ? kShown : kHidden);
        setGroupColorMode(task, 0);
        return v;
    }
    v.hasLine = true;
    setGroupNodeMask(task, kShown);
    if (planState == NOT_STARTED)
        setGroupColorMode(task, 2);
    else if (planState == FINISHED)
        setGroupColorMode(task, 1);
    else if (actualState == NOT_STARTED)
        setGroupColorMode(task, 1);
    else if (actualState == FINISHED)
        setGroupColorMode(task, 2);
    else
    {
        // In progress by both: the tint compares the elapsed counts, evaluated again every day.
        v.everyDay = true;
        const int pe = elapsedCount(task->startP(), task->finishP(), today);
        const int ae = elapsedCount(task->startA(), task->finishA(), today);
        // A count of 0 (a date that does not convert) keeps the tint of an earlier evaluation.
        if (pe != 0 && ae != 0)
            setGroupColorMode(task, pe < ae ? 1 : (pe == ae ? 3 : 2));
    }
    return v;
}
