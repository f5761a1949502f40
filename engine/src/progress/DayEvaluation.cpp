#include <bim/ProgressControl.h>

#include "progress/ElementTable.h"
#include "progress/ScheduleDate.h"

#include <OpenThreads/ScopedLock>

#include <cstdio>

namespace {

typedef ProgressControl::ProgressControlGroup Task;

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

// One half of a two-kind line: its elapsed and total texts, as printed.
void halfCounts(const std::string& start, const std::string& finish, const std::string& today,
                std::string& elapsed, std::string& total, int& elapsedValue)
{
    elapsed = "0";
    total = "?";
    elapsedValue = 0;
    if (start.empty())
        return;
    if (!finish.empty())
    {
        elapsedValue = elapsedDays(start, finish, today);
        total = number(daysBetween(start, finish) + 1);
    }
    else
        elapsedValue = daysBetween(start, today) + 1;
    elapsed = number(elapsedValue);
}

// The tasks' codes, each followed by "," and the last "," removed.
std::string joinCodes(const std::vector<Task*>& list)
{
    std::string text;
    for (const Task* task : list)
    {
        text += task->wbs;
        text += ",";
    }
    if (!text.empty())
        text.erase(text.size() - 1);
    return text;
}

} // namespace

// What one evaluation sorts and produces. Lists hold the tasks in map order; the not-started
// lists are walked backwards where the day evaluation uses them, which is their reverse order.
struct ProgressControl::Evaluation
{
    std::vector<Task*> plan[3];
    std::vector<Task*> actual[3];
    std::vector<const Task*> lineTasks;       // tasks that print a line, in line order
};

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
    elements->begin(tasks.size());

    Evaluation e;
    evaluate(e);
    elements->commit(tasks);

    if (taskTextCallback)
    {
        std::string text = kDateHeader;
        text += today;
        text += "\n";
        const std::size_t n = e.lineTasks.size();
        for (std::size_t i = n > kMaxLines ? n - kMaxLines : 0; i < n; ++i)
            text += (mode == 3) ? makeTaskLine(e.lineTasks[i], 0, 0)
                                : makeSingleKindLine(e.lineTasks[i], mode == 1);
        taskTextCallback(text);
    }

    if (noteTextCallback)
    {
        // The last ten notes lines: walk back over the line tasks until ten carry notes.
        std::size_t first = e.lineTasks.size();
        std::size_t count = 0;
        while (first > 0 && count < kMaxLines)
        {
            --first;
            if (!e.lineTasks[first]->notes.empty())
                ++count;
        }
        std::string text;
        for (std::size_t i = first; i < e.lineTasks.size(); ++i)
        {
            const Task* task = e.lineTasks[i];
            if (task->notes.empty())
                continue;
            text += task->wbs;
            text += ": ";
            text += task->notes;
            text += "\n";
        }
        noteTextCallback(text);
    }

    if (todayCallback)
    {
        const std::string planList = joinCodes(e.plan[IN_PROGRESS]);
        const std::string actualList = joinCodes(e.actual[IN_PROGRESS]);
        todayCallback(today, planList, actualList);
    }
}

void ProgressControl::evaluate(Evaluation& e)
{
    const bool byPlan = (mode & 1) != 0;
    const bool byActual = (mode & 2) != 0;
    // First pass: hide what lies outside the range, sort the rest.
    for (auto& entry : tasks)
    {
        Task* task = entry.second.get();
        const bool planOut = outOfRange(task->startP(), task->finishP(), rangeStart, rangeEnd);
        const bool actualOut = outOfRange(task->startA(), task->finishA(), rangeStart, rangeEnd);
        const bool hidden = (mode == 1 && planOut) || (mode == 2 && actualOut) || (mode == 3 && planOut && actualOut);
        if (hidden)
        {
            elements->setTaskState(task->taskIndex, -1);
            setGroupNodeMask(task, kHidden);
            continue;
        }
        // What decides the task's place in the second pass: its lists, and the mode.
        int key = mode & 0xFF;
        if (byPlan)
        {
            const TaskState s = stateOf(task->startP(), task->finishP(), today);
            e.plan[s].push_back(task);
            key |= int(s) << 8;
        }
        if (byActual)
        {
            const TaskState s = stateOf(task->startA(), task->finishA(), today);
            e.actual[s].push_back(task);
            key |= int(s) << 12;
        }
        elements->setTaskState(task->taskIndex, key);
    }

    if (mode == 1 || mode == 2)
    {
        std::vector<Task*>* lists = mode == 1 ? e.plan : e.actual;
        for (auto it = lists[NOT_STARTED].rbegin(); it != lists[NOT_STARTED].rend(); ++it)
        {
            setGroupNodeMask(*it, (*it)->isDemolition ? kShown : kHidden);
            setGroupColorMode(*it, 0);
        }
        for (Task* task : lists[FINISHED])
        {
            setGroupNodeMask(task, task->isDemolition ? kHidden : kShown);
            setGroupColorMode(task, 0);
        }
        for (Task* task : lists[IN_PROGRESS])
        {
            setGroupNodeMask(task, task->isDemolition ? kHidden : kShown);
            setGroupColorMode(task, 3);
            e.lineTasks.push_back(task);
        }
        return;
    }
    if (mode != 3)
        return;

    for (auto it = e.plan[NOT_STARTED].rbegin(); it != e.plan[NOT_STARTED].rend(); ++it)
        processTask(e, *it, NOT_STARTED, stateOf((*it)->startA(), (*it)->finishA(), today));
    for (Task* task : e.plan[FINISHED])
        processTask(e, task, FINISHED, stateOf(task->startA(), task->finishA(), today));
    for (Task* task : e.plan[IN_PROGRESS])
        processTask(e, task, IN_PROGRESS, stateOf(task->startA(), task->finishA(), today));
}

// One task of the mode-3 second pass, by its planned and its actual state.
void ProgressControl::processTask(Evaluation& e, Task* task, int planState, int actualState)
{
    if (planState == actualState && planState != IN_PROGRESS)
    {
        // Not started or finished by both kinds: like a single kind, without a line.
        const bool shown = (planState == NOT_STARTED) == (task->isDemolition != 0);
        setGroupNodeMask(task, shown ? kShown : kHidden);
        setGroupColorMode(task, 0);
        return;
    }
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
        int pe = 0, ae = 0;
        std::string pe_, pt_, ae_, at_;
        halfCounts(task->startP(), task->finishP(), today, pe_, pt_, pe);
        halfCounts(task->startA(), task->finishA(), today, ae_, at_, ae);
        // A count of 0 (a date that does not convert) keeps the tint of an earlier evaluation.
        if (pe != 0 && ae != 0)
            setGroupColorMode(task, pe < ae ? 1 : (pe == ae ? 3 : 2));
    }
    e.lineTasks.push_back(task);
}
