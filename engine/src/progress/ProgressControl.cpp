/*
 * Drives a control's schedule playback and hands its per-task display writes to the element table.
 * The frame timer's tick calls onFrame, which turns elapsed clock time times speed into whole days
 * and moves today forward, looping or stopping once past the range end; state is 0 stopped, 1
 * playing, 2 paused. Task groups count every change of their children in the GroupOwner they share
 * with the control, and comparing that count with the one saved at indexing tells whether the
 * table's slots still match the groups. Mask and tint writes go to the table by task index, alpha
 * straight to each slot of the group.
 */
#include <bim/ProgressControl.h>

#include "progress/DayIndex.h"
#include "progress/ElementTable.h"
#include "progress/ScheduleDate.h"

#include <OpenThreads/ScopedLock>
#include <osg/Timer>

#include <atomic>
#include <climits>
#include <cmath>

namespace {

const int kLongStep = 36500;
const char* const kLastDate = "9999-12-31";

double clockNow()
{
    return osg::Timer::instance()->time_s();
}

// Whole days of a clock step, truncated toward zero; a step too large for an int is clamped.
int wholeDays(double days)
{
    if (std::isnan(days))
        return 0;
    if (days >= double(INT_MAX))
        return INT_MAX;
    if (days <= double(INT_MIN))
        return INT_MIN;
    return static_cast<int>(days);
}

} // namespace

ProgressControl::ProgressControlGroup::ProgressControlGroup()
    : isDemolition(0)
{
}

ProgressControl::ProgressControlGroup::~ProgressControlGroup()
{
}

void ProgressControl::ProgressControlGroup::childrenChanged()
{
    // Counted before the base call and whether or not it succeeds; an extra count only costs one
    // more rebuild of the table.
    if (owner.valid())
        ++owner->childChanges;
}

bool ProgressControl::ProgressControlGroup::addChild(osg::Node* child)
{
    childrenChanged();
    return osg::Group::addChild(child);
}

bool ProgressControl::ProgressControlGroup::insertChild(unsigned int index, osg::Node* child)
{
    childrenChanged();
    return osg::Group::insertChild(index, child);
}

bool ProgressControl::ProgressControlGroup::removeChildren(unsigned int pos, unsigned int numChildrenToRemove)
{
    childrenChanged();
    return osg::Group::removeChildren(pos, numChildrenToRemove);
}

bool ProgressControl::ProgressControlGroup::replaceChild(osg::Node* origChild, osg::Node* newChild)
{
    childrenChanged();
    return osg::Group::replaceChild(origChild, newChild);
}

bool ProgressControl::ProgressControlGroup::setChild(unsigned int i, osg::Node* node)
{
    childrenChanged();
    return osg::Group::setChild(i, node);
}

ProgressControl::TimerCallback::TimerCallback()
{
}

ProgressControl::TimerCallback::~TimerCallback()
{
}

void ProgressControl::TimerCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // An empty tick traverses every frame; a tick returning false skips the subtree for that
    // frame.
    if (tick && !tick())
        return;
    traverse(node, nv);
}

ProgressControl::ProgressControl()
    : state(0)
    , mode(1)
    , loop(false)
    , lastTick(0.0)
    , pauseStart(0.0)
    , speed(10.0)
    , mutex(OpenThreads::Mutex::MUTEX_RECURSIVE)
    , groupOwner(new GroupOwner)
{
    elements.reset(new ElementTable(groupOwner.get()));
    days.reset(new DayIndex);
    groupOwner->table = elements.get();
}

ProgressControl::~ProgressControl()
{
    taskTextCallback = nullptr;
    noteTextCallback = nullptr;
    todayCallback = nullptr;
    // A timer callback still attached to a node calls nothing of the control once tick is empty.
    if (timerCallback.valid())
        timerCallback->tick = nullptr;
    timerCallback = 0;
    // No other control learns from this one's table any more; the elements go back to the
    // model's look before the task groups let go of them.
    groupOwner->table = nullptr;
    elements->release();
    tasksByCode.clear();
    tasks.clear();
    elements.reset();
}

bool ProgressControl::onFrame()
{
    if (state != 1)
        return true;
    const double now = clockNow();
    if (now < lastTick)
    {
        // The process clock was restarted (the viewer does so when it realizes its window):
        // count from now instead of stepping back in time.
        lastTick = now;
        return true;
    }
    // Example: 0.25 s at speed 10 is 2.5, so 2 days. lastTick moves only when at least one whole
    // day passed, so short frames add up: at speed 10 lastTick stays put until 0.1 s has gone by.
    int days = wholeDays((now - lastTick) * speed);
    if (days == 0)
        return true;
    if (days > kLongStep)
    {
        // Dates compare as texts, which is calendar order only up to the year 9999: a step
        // beyond it would sort before the range end and play on for ever.
        const int bound = daysBetween(today, kLastDate);
        // When today is already at or past kLastDate the bound is not positive and the step is
        // left as it is.
        if (bound > 0 && days > bound)
            days = bound;
    }
    lastTick = now;
    setToday(addDays(today, days));
    // Dates compare as texts here, which matches calendar order for this fixed format.
    if (today > rangeEnd)
    {
        // start() puts today back at rangeStart; returning false makes the timer callback skip
        // traversal this frame.
        if (loop)
            start();
        else
            state = 0;
        return false;
    }
    return true;
}

void ProgressControl::start()
{
    // The mutex is recursive, so setRange may call itself while holding it.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex);
    lastTick = clockNow();
    today = rangeStart;
    state = 1;
}

void ProgressControl::pause(bool paused)
{
    if (state == 0)
        return;
    // Asking for the state already held does nothing, so pauseStart is not overwritten by a second
    // pause.
    if (paused == (state == 2))
        return;
    if (paused)
    {
        state = 2;
        pauseStart = clockNow();
    }
    else
    {
        state = 1;
        // The paused span is added to lastTick so that it plays no days on resume.
        lastTick = lastTick + (clockNow() - pauseStart);
    }
}

void ProgressControl::stop()
{
    state = 0;
}

int ProgressControl::getState()
{
    return state;
}

void ProgressControl::setMode(int m)
{
    mode = m;
    // Marks that every task must be evaluated again, since a mode change may alter any task's
    // look.
    evaluateAll = true;
}

int ProgressControl::getMode()
{
    return mode;
}

void ProgressControl::setLoop(bool l)
{
    loop = l;
}

bool ProgressControl::getLoop()
{
    return loop;
}

void ProgressControl::setSpeed(double s)
{
    // Zero, negative and NaN speeds are ignored.
    if (s > 0.0)
        speed = s;
}

double ProgressControl::getSpeed()
{
    return speed;
}

std::string ProgressControl::getToday()
{
    return today;
}

void ProgressControl::setRange(const std::string& start, const std::string& end)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex);
    if (end < start)
    {
        // Reversed bounds are swapped, so rangeStart never sorts after rangeEnd.
        setRange(end, start);
        return;
    }
    rangeStart = start;
    rangeEnd = end;
    evaluateAll = true;
    // After a new range the display shows its end date.
    setToday(rangeEnd);
}

void ProgressControl::getRange(std::string& start, std::string& end, int flags)
{
    static const char* const kNoStart = "2099-12-31";
    static const char* const kNoEnd = "2000-01-01";
    // Start begins late and end early so any task date replaces them; if none does, both come back
    // empty.
    start = kNoStart;
    end = kNoEnd;
    for (const auto& entry : tasks)
    {
        const ProgressControlGroup* task = entry.second.get();
        for (int kind = 0; kind < 2; ++kind)
        {
            // Bit 0 of flags selects the pair dates[0]/dates[1], bit 1 the pair dates[2]/dates[3].
            if (!(flags & (1 << kind)))
                continue;
            const std::string& s = task->dates[kind * 2];
            const std::string& f = task->dates[kind * 2 + 1];
            // A pair whose finish sorts before its start is skipped, which includes an empty
            // finish with a non-empty start.
            if (!(f >= s))
                continue;
            if (!s.empty() && s < start)
                start = s;
            if (!f.empty() && f > end)
                end = f;
        }
    }
    if (start == kNoStart)
        start.clear();
    if (end == kNoEnd)
        end.clear();
}

void ProgressControl::setChildAlpha(const std::string& wbs, float alpha)
{
    // NaN is rejected first because it would pass through the clamp unchanged.
    if (std::isnan(alpha))
        return;
    alpha = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
    auto found = tasksByCode.find(wbs);
    if (found != tasksByCode.end())
        setGroupAlpha(found->second, alpha);
}

void ProgressControl::indexCodes()
{
    // Walking the map in order and keeping the first group of each text gives what a search in
    // map order for the exact text finds.
    tasksByCode.clear();
    tasksByCode.reserve(tasks.size());
    for (auto& entry : tasks)
        tasksByCode.emplace(entry.second->wbs, entry.second.get());
}

void ProgressControl::setAllAlpha(float alpha)
{
    if (std::isnan(alpha))
        return;
    alpha = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
    for (auto& entry : tasks)
        setGroupAlpha(entry.second.get(), alpha);
}

bool ProgressControl::elementsIndexed()
{
    // Nothing changed the children of any task group since the table last matched them.
    return groupOwner->childChanges.load() == indexedChildChanges;
}

void ProgressControl::indexElements()
{
    // The count is read before indexing, so a change made during the rebuild leaves the counts
    // unequal and the next check rebuilds again.
    indexedChildChanges = groupOwner->childChanges.load();
    elements->index(tasks);
}

void ProgressControl::setGroupNodeMask(ProgressControlGroup* group, unsigned int mask)
{
    if (!group)
        return;
    elements->setTaskMask(group->taskIndex, mask);
}

void ProgressControl::setGroupColorMode(ProgressControlGroup* group, int tint)
{
    if (!group)
        return;
    elements->setTaskTint(group->taskIndex, tint);
}

void ProgressControl::setGroupAlpha(ProgressControlGroup* group, float alpha)
{
    if (!group)
        return;
    // The group's slots are only valid while the table matches the groups' children.
    if (!elementsIndexed())
        indexElements();
    for (unsigned int slot : group->elementSlots)
        elements->applyAlpha(slot, alpha);
}
