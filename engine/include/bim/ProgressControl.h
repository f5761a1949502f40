#ifndef BIM_PROGRESSCONTROL_H
#define BIM_PROGRESSCONTROL_H

#include <bim/Export.h>

#include <OpenThreads/Mutex>
#include <osg/Group>
#include <osg/NodeCallback>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Construction progress playback over a loaded building model.
//
// The control takes the model as its only child, reads a schedule (a JSON array of tasks) and an
// element map (task code -> element ids) and gathers the model's element geodes into one task
// group per task. A simulated date then moves through the schedule; each evaluated day shows,
// hides and tints the elements of every task and reports texts through the three callbacks.
//
// Task groups are not part of the scene: each holds its task's element geodes as extra children,
// so an element geode may have task groups as parents besides its place in the model.
//
// Instances come only from create() and live under osg::ref_ptr.
class BIM_EXPORT ProgressControl : public osg::Group
{
    class GroupOwner;

public:
    // One schedule task and its element geodes (its children, each at most once).
    class BIM_EXPORT ProgressControlGroup : public osg::Group
    {
    public:
        enum DateIndex { START_P = 0, FINISH_P = 1, START_A = 2, FINISH_A = 3 };

        ProgressControlGroup();

        // 1 when the task's type contains the demolition character 拆.
        int isDemolition;
        std::string wbs;
        std::string name;
        std::string notes;
        // Planned start, planned finish, actual start, actual finish: schedule dates or "".
        std::string dates[4];

        const std::string& startP() const { return dates[START_P]; }
        const std::string& finishP() const { return dates[FINISH_P]; }
        const std::string& startA() const { return dates[START_A]; }
        const std::string& finishA() const { return dates[FINISH_A]; }

        // Any change of the children is counted on the control that made the group, which then
        // brings its element table in line with the groups' real children before it writes to
        // an element again. The group may be edited like any osg::Group.
        bool addChild(osg::Node* child) override;
        bool insertChild(unsigned int index, osg::Node* child) override;
        bool removeChildren(unsigned int pos, unsigned int numChildrenToRemove) override;
        bool replaceChild(osg::Node* origChild, osg::Node* newChild) override;
        bool setChild(unsigned int i, osg::Node* node) override;

    protected:
        ~ProgressControlGroup() override;

    private:
        friend class ProgressControl;
        void childrenChanged();
        void reserveElements(std::size_t n)
        {
            _children.reserve(n);
            elementSlots.reserve(n);
        }
        // What the group shares with the control that made it (null for a group made elsewhere).
        osg::ref_ptr<GroupOwner> owner;
        // Index of each child in the control's element table, in child order.
        std::vector<unsigned int> elementSlots;
        // Place of the task in map order.
        unsigned int taskIndex = 0;
    };

    // The control's update callback: calls tick once per update traversal and, when it returns
    // false, ends the traversal below the node for that frame.
    class BIM_EXPORT TimerCallback : public osg::NodeCallback
    {
    public:
        TimerCallback();
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

        std::function<bool()> tick;

    protected:
        ~TimerCallback() override;
    };

    // Order of task codes: dot-separated components compared as the integers atoi reads from
    // them, a code that is a prefix of another first. "1.2" and "1.02" are one key, "1.9" sorts
    // before "1.10", and codes that differ only in letters ("A.1", "B.1") are one key.
    struct BIM_EXPORT wbsLess
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    typedef std::map<std::string, osg::ref_ptr<ProgressControlGroup>, wbsLess> TaskMap;

    // Builds a control over node from the schedule and element-map JSON texts; null when node is
    // null or a text is not valid JSON of the expected shape. flags & 1 reads the planned dates,
    // flags & 2 the actual dates. The last argument has no effect. The result carries no
    // reference: hold it in an osg::ref_ptr at once.
    static ProgressControl* create(osg::Node* node, const std::string& tasksJson, const std::string& idsJson,
                                   int flags, bool unused = true);

    // Overwrites the dates of known tasks (flags as for create); false when the text does not
    // parse. Takes effect at the next evaluation.
    bool loadTasks(const std::string& json, int flags);

    // Evaluates the schedule for the date (stored as given) and calls the callbacks.
    void setToday(const std::string& today);
    std::string getToday();

    // The played range; setRange swaps a reversed pair and evaluates the range end at once.
    void setRange(const std::string& start, const std::string& end);
    // Earliest start and latest finish of the tasks' dates (flags & 1 planned, & 2 actual); ""
    // for an end that no task gives.
    void getRange(std::string& start, std::string& end, int flags);

    // 1 planned dates, 2 actual dates, 3 both.
    void setMode(int mode);
    int getMode();

    // Playback: 0 stopped, 1 playing, 2 paused.
    void start();
    void pause(bool paused);
    void stop();
    int getState();

    void setLoop(bool loop);
    bool getLoop();
    // Simulated days per real second; values not greater than 0 are ignored.
    void setSpeed(double speed);
    double getSpeed();

    // Constant-alpha transparency (clamped to 0..1) for the task whose code is exactly wbs, or
    // for every task.
    void setChildAlpha(const std::string& wbs, float alpha);
    void setAllAlpha(float alpha);

    // The tasks in code order (read only; the map keeps its shape after create).
    const TaskMap& getTasks() const { return tasks; }

    // The date and task lines of each evaluation.
    std::function<void(const std::string&)> taskTextCallback;
    // The notes lines of each evaluation.
    std::function<void(const std::string&)> noteTextCallback;
    // The evaluated date and the codes of the tasks in progress by planned and by actual dates.
    std::function<void(const std::string& today, const std::string& planWbsList, const std::string& actualWbsList)>
        todayCallback;

protected:
    // One clock step per update traversal; false on the frame that passes the range end.
    bool onFrame();

private:
    class ElementTable;
    class DayIndex;

    ProgressControl();
    ~ProgressControl() override;
    ProgressControl(const ProgressControl&) = delete;
    ProgressControl& operator=(const ProgressControl&) = delete;

    // What the task shows today (writes its elements' mask and tint); see DayIndex.
    struct TaskVerdict;
    TaskVerdict evaluateTask(ProgressControlGroup* task);
    std::string makeTaskLine(const ProgressControlGroup* task, int* planElapsed, int* actualElapsed);
    std::string makeSingleKindLine(const ProgressControlGroup* task, bool plan);
    void setGroupNodeMask(ProgressControlGroup* group, unsigned int mask);
    void setGroupColorMode(ProgressControlGroup* group, int tint);
    void setGroupAlpha(ProgressControlGroup* group, float alpha);
    void indexElements();
    bool elementsIndexed();
    void indexCodes();

    osg::ref_ptr<TimerCallback> timerCallback;
    TaskMap tasks;
    int state;
    int mode;
    bool loop;
    double lastTick;
    double pauseStart;
    double speed;
    std::string rangeStart;
    std::string rangeEnd;
    std::string today;
    OpenThreads::Mutex mutex;

    // Every element geode of every task with the display state last written to it.
    std::unique_ptr<ElementTable> elements;
    // What the last evaluated day made of each task, and the tasks' dates in order.
    std::unique_ptr<DayIndex> days;
    std::vector<ProgressControlGroup*> evaluatedTasks;
    // Shared with the task groups: counts changes of their children.
    osg::ref_ptr<GroupOwner> groupOwner;
    // The count when the groups' children last matched the element table.
    unsigned long indexedChildChanges = 0;
    // The next evaluation evaluates and writes every task (setMode, setRange).
    bool evaluateAll = true;
    // Task groups by the exact text of their code (the first in map order for each text).
    std::unordered_map<std::string, ProgressControlGroup*> tasksByCode;
};

#endif
