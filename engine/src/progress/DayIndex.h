#ifndef BIM_PROGRESS_DAYINDEX_H
#define BIM_PROGRESS_DAYINDEX_H

#include <bim/ProgressControl.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What one evaluation made of a task.
struct ProgressControl::TaskVerdict
{
    bool hidden = false;          // outside the played range
    signed char planState = -1;   // by planned dates; -1: not judged by them
    signed char actualState = -1; // by actual dates
    bool hasLine = false;         // prints a line in the task text
    bool everyDay = false;        // its tint follows the day, not only its states
    unsigned int order = 0;       // its place in the day's evaluation order
};

// What the last evaluated day made of each task, and the tasks' date boundaries.
//
// A task's state by one kind of dates changes only where the day passes one of its dates: it is
// in progress from its start on (start <= day) and finished after its finish (finish < day),
// both compared as texts. Between two days of the same mode, range and schedule, only the tasks
// with a date between the two days can change, so a day step evaluates those (and the tasks
// whose tint follows the day itself) instead of every task. The lists the callbacks report, the
// tasks in progress and the tasks that print a line, are kept up to date task by task.
class ProgressControl::DayIndex
{
public:
    enum State { NOT_STARTED = 0, IN_PROGRESS = 1, FINISHED = 2 };

    typedef ProgressControl::TaskVerdict Verdict;

    // Starts an evaluation of every task, in map order (task indices 0 to n - 1).
    void beginFull(const ProgressControl::TaskMap& tasks, int mode, const std::string& rangeStart,
                   const std::string& rangeEnd);
    // Whether the last evaluated day can be stepped from: same mode, range and schedule.
    bool canStep(int mode, const std::string& rangeStart, const std::string& rangeEnd) const;
    // The tasks to evaluate for a step from the last evaluated day to `day`, in map order.
    void stepTasks(const std::string& day, std::vector<ProgressControl::ProgressControlGroup*>& out);
    // Keeps a task's verdict and the lists it belongs to.
    void store(const ProgressControl::ProgressControlGroup* task, const Verdict& verdict);
    // Ends an evaluation of `day`.
    void finish(const std::string& day) { _day = day; }
    // The next evaluation evaluates every task (the schedule's dates changed).
    void invalidate() { _valid = false; }

    // The tasks in progress by planned (kind 0) or actual (kind 1) dates, in map order.
    template <typename F>
    void forEachInProgress(int kind, F f) const
    {
        for (unsigned int index : _inProgress[kind])
            f(_tasks[index]);
    }
    // The tasks that print a line, last first, until f returns false.
    template <typename F>
    void forEachLineBackwards(F f) const
    {
        for (auto it = _lines.rbegin(); it != _lines.rend(); ++it)
            if (!f(_tasks[it->second]))
                return;
    }

private:
    typedef std::pair<const std::string*, unsigned int> Boundary;   // a date and its task

    void addBoundaries(std::vector<Boundary>& list, int dateIndex);
    // Tasks whose date in `list` lies in [from, to) (upper: (from, to]).
    void collect(const std::vector<Boundary>& list, const std::string& from, const std::string& to, bool upper);
    void mark(unsigned int index);

    bool _valid = false;
    int _mode = 0;
    std::string _rangeStart, _rangeEnd, _day;
    std::vector<ProgressControl::ProgressControlGroup*> _tasks;   // by task index
    std::vector<Verdict> _verdicts;
    // Starts and finishes of each kind, sorted as texts.
    std::vector<Boundary> _starts[2], _finishes[2];
    std::set<unsigned int> _inProgress[2];
    std::set<std::pair<unsigned int, unsigned int> > _lines;   // (order, task index)
    std::set<unsigned int> _everyDay;
    // Tasks marked for the step being gathered.
    std::vector<std::uint32_t> _marks;
    std::uint32_t _mark = 0;
    std::vector<unsigned int> _marked;
};

#endif
