// Day evaluation: which elements a date shows, hides and tints, and the texts and lists it
// reports, by planned dates (mode 1), actual dates (mode 2) and both (mode 3).
#include "test_progress_fixture.h"

#include "progress/ScheduleDate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace progress_fixture;

namespace {

// Nine element names using both id forms, brackets and colon fields. The seven with ids 101 to 107
// are in the fixture's element map, "Unlisted [999]" has an id no task lists, and "NoId" has none.
const char* const kElements[] = {"Wall [101]", "Slab:Floor:102", "Column [103]", "Beam[104]", "Shed [105]",
                                 "Roof [106]", "Tree [107]", "Unlisted [999]", "NoId"};

// A fresh building and control for each case, so no mask or tint carries over from an earlier
// case.
struct Scene
{
    Building building = makeScheduleBuilding();
    osg::ref_ptr<ProgressControl> control;
    Recorder recorder;

    // Flags default to 3, and the fixture's schedule and element map are used unless a test passes
    // its own.
    explicit Scene(int flags = 3, const char* schedule = kScheduleJson, const char* elementMap = kElementMapJson)
    {
        control = ProgressControl::create(building.root.get(), schedule, elementMap, flags, true);
    }

    // Display of every element of the building, one "name=display" per line.
    std::string displays() const
    {
        // Each element is read through the fixture's displayOf as "mask/tint", e.g. "hidden/3" for
        // a hidden element with tint 3.
        std::ostringstream out;
        for (const char* name : kElements)
            out << name << "=" << displayOf(building.byName.at(name).get()) << "\n";
        return out.str();
    }
};

// Builds the expected displays text from the seven listed elements (the two unlisted ones are
// never touched and stay shown without a tint).
std::string expectedDisplays(const char* d101, const char* d102, const char* d103, const char* d104,
                             const char* d105, const char* d106, const char* d107)
{
    // Index i pairs with kElements[i], so the arguments must follow the same element order.
    const char* values[] = {d101, d102, d103, d104, d105, d106, d107, "shown/0", "shown/0"};
    std::ostringstream out;
    for (int i = 0; i < 9; ++i)
        out << kElements[i] << "=" << values[i] << "\n";
    return out.str();
}

// One day evaluated under one mode, with the reports the recorder must hold and the displays the
// elements must show afterwards.
struct DayCase
{
    const char* name;
    int mode;
    const char* rangeStart;   // null keeps the range that create computed
    const char* rangeEnd;
    const char* today;
    const char* taskText;
    const char* noteText;
    const char* planList;
    const char* actualList;
    // Built by expectedDisplays, one "name=display" line per element in kElements order.
    std::string displays;
};

TEST(DayEvaluation, MasksTintsTextsAndListsByMode)
{
    // Counts are elapsed/total days, both ends inclusive: on 2017-06-09 a plan from 2017-06-01 to
    // 2017-06-10 has run 9 of 10 days. With an open actual finish, mode 3 shows "?" as the total,
    // and the elapsed count can be negative, as "-2/?" for a start of 2017-06-11 seen on
    // 2017-06-08. Modes 0 and 5 write no element, so both expect the same displays, those create
    // left.
    const DayCase cases[] = {
        {"mode 1: two tasks in progress by plan", 1, 0, 0, "2017-06-09",
         "当前日期: 2017-06-09\n"
         "1.1 Foundation  计划[2017-06-01 ~ 2017-06-10] 9/10\n"
         "1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 2/13\n",
         "1.1: poured\n", "1.1,1.2", "",
         expectedDisplays("shown/3", "shown/3", "shown/3", "shown/3", "hidden/0", "hidden/0", "hidden/0")},
        {"mode 1: a finished task keeps its elements, the shared one takes the later task", 1, 0, 0, "2017-06-16",
         "当前日期: 2017-06-16\n"
         "1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 9/13\n"
         "1.9 Roof  计划[2017-06-15 ~ 2017-06-25] 2/11\n",
         "1.9: crane\n", "1.2,1.9", "",
         expectedDisplays("shown/0", "shown/0", "shown/3", "shown/3", "hidden/0", "shown/3", "hidden/0")},
        {"mode 1: a demolition in progress is hidden but tinted", 1, 0, 0, "2017-06-06",
         "当前日期: 2017-06-06\n"
         "1.1 Foundation  计划[2017-06-01 ~ 2017-06-10] 6/10\n"
         "1.10 Demolish shed  计划[2017-06-05 ~ 2017-06-07] 2/3\n",
         "1.1: poured\n", "1.1,1.10", "",
         expectedDisplays("shown/3", "shown/3", "hidden/0", "hidden/0", "hidden/3", "hidden/0", "hidden/0")},
        {"mode 1: a demolition not started still stands; start day counts 1", 1, 0, 0, "2017-06-01",
         "当前日期: 2017-06-01\n"
         "1.1 Foundation  计划[2017-06-01 ~ 2017-06-10] 1/10\n",
         "1.1: poured\n", "1.1", "",
         expectedDisplays("shown/3", "shown/3", "hidden/0", "hidden/0", "shown/0", "hidden/0", "hidden/0")},
        {"mode 1: on its finish day a task is still in progress", 1, 0, 0, "2017-06-10",
         "当前日期: 2017-06-10\n"
         "1.1 Foundation  计划[2017-06-01 ~ 2017-06-10] 10/10\n"
         "1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 3/13\n",
         "1.1: poured\n", "1.1,1.2", "",
         expectedDisplays("shown/3", "shown/3", "shown/3", "shown/3", "hidden/0", "hidden/0", "hidden/0")},
        {"mode 1: a plan after the range end is hidden, unlisted and keeps its tint", 1, "2017-06-01", "2017-06-12",
         "2017-06-12",
         "当前日期: 2017-06-12\n"
         "1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 5/13\n",
         "", "1.2", "",
         expectedDisplays("shown/0", "shown/0", "shown/3", "shown/3", "hidden/0", "hidden/3", "hidden/0")},
        {"mode 1: a plan before the range start is hidden", 1, "2017-06-11", "2017-06-30", "2017-06-11",
         "当前日期: 2017-06-11\n"
         "1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 4/13\n",
         "", "1.2", "",
         expectedDisplays("hidden/0", "hidden/0", "shown/3", "shown/3", "hidden/0", "hidden/0", "hidden/0")},
        {"mode 2: actual dates; an open finish counts 0/0", 2, 0, 0, "2017-06-11",
         "当前日期: 2017-06-11\n"
         "1.1 Foundation  实际[2017-06-02 ~ 2017-06-12] 10/11\n"
         "1.2 Columns  实际[2017-06-11 ~ ] 0/0\n",
         "1.1: poured\n", "", "1.1,1.2",
         expectedDisplays("shown/3", "shown/3", "shown/3", "shown/3", "hidden/0", "hidden/0", "hidden/0")},
        {"mode 2: a demolition in progress by actual dates is hidden", 2, 0, 0, "2017-06-08",
         "当前日期: 2017-06-08\n"
         "1.1 Foundation  实际[2017-06-02 ~ 2017-06-12] 7/11\n"
         "1.10 Demolish shed  实际[2017-06-05 ~ 2017-06-09] 4/5\n",
         "1.1: poured\n", "", "1.1,1.10",
         expectedDisplays("shown/3", "shown/3", "hidden/0", "hidden/0", "hidden/3", "hidden/0", "hidden/0")},
        {"mode 3: plan finished and actual running, both running with the plan ahead", 3, 0, 0, "2017-06-11",
         "当前日期: 2017-06-11\n"
         "1.1 Foundation  计划[2017-06-01 ~ 2017-06-10] 10/10  实际[2017-06-02 ~ 2017-06-12] 10/11\n"
         "1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 4/13  实际[2017-06-11 ~ ] 1/?\n",
         "1.1: poured\n", "1.2", "1.1,1.2",
         expectedDisplays("shown/1", "shown/1", "shown/2", "shown/2", "hidden/0", "hidden/0", "hidden/0")},
        {"mode 3: lines in the order plan finished, then plan in progress", 3, 0, 0, "2017-06-08",
         "当前日期: 2017-06-08\n"
         "1.10 Demolish shed  计划[2017-06-05 ~ 2017-06-07] 3/3  实际[2017-06-05 ~ 2017-06-09] 4/5\n"
         "1.1 Foundation  计划[2017-06-01 ~ 2017-06-10] 8/10  实际[2017-06-02 ~ 2017-06-12] 7/11\n"
         "1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 1/13  实际[2017-06-11 ~ ] -2/?\n",
         "1.1: poured\n", "1.1,1.2", "1.1,1.10",
         expectedDisplays("shown/2", "shown/2", "shown/1", "shown/1", "shown/1", "hidden/0", "hidden/0")},
        {"mode 3: a plan out of range alone hides nothing", 3, "2017-06-11", "2017-06-30", "2017-06-11",
         "当前日期: 2017-06-11\n"
         "1.1 Foundation  计划[2017-06-01 ~ 2017-06-10] 10/10  实际[2017-06-02 ~ 2017-06-12] 10/11\n"
         "1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 4/13  实际[2017-06-11 ~ ] 1/?\n",
         "1.1: poured\n", "1.2", "1.1,1.2",
         expectedDisplays("shown/1", "shown/1", "shown/2", "shown/2", "hidden/0", "hidden/0", "hidden/0")},
        {"mode 0: no element changes, header only", 0, 0, 0, "2017-06-11", "当前日期: 2017-06-11\n", "", "", "",
         expectedDisplays("shown/0", "shown/0", "shown/0", "shown/3", "hidden/0", "shown/3", "hidden/0")},
        {"mode 5: sorted by plan for the lists, nothing drawn", 5, 0, 0, "2017-06-16", "当前日期: 2017-06-16\n", "",
         "1.2,1.9", "",
         expectedDisplays("shown/0", "shown/0", "shown/0", "shown/3", "hidden/0", "shown/3", "hidden/0")},
    };

    for (const DayCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_TRUE(scene.control.valid());
        scene.control->setMode(c.mode);
        if (c.rangeStart)
            scene.control->setRange(c.rangeStart, c.rangeEnd);
        // Attached after setMode and setRange, so taskCalls can count only the report of setToday,
        // which must come exactly once.
        scene.recorder.attach(*scene.control);
        scene.control->setToday(c.today);

        // The getter must return the date exactly as given, and the today callback must receive
        // the same text.
        EXPECT_EQ(c.today, scene.control->getToday());
        EXPECT_EQ(1, scene.recorder.taskCalls);
        EXPECT_EQ(c.taskText, scene.recorder.taskText);
        EXPECT_EQ(c.noteText, scene.recorder.noteText);
        EXPECT_EQ(c.today, scene.recorder.today);
        EXPECT_EQ(c.planList, scene.recorder.planList);
        EXPECT_EQ(c.actualList, scene.recorder.actualList);
        EXPECT_EQ(c.displays, scene.displays());
    }
}

TEST(DayEvaluation, EqualElapsedCountsTintTheTaskAsOnSchedule)
{
    Scene scene;
    scene.control->setMode(3);
    // The columns really started on their planned day: equal counts.
    ASSERT_TRUE(scene.control->loadTasks(R"([{"wbs": "1.2", "startA": "2017-06-08"}])", 2));
    // The expected line below keeps the name and plan dates of task 1.2, while its actual start
    // becomes 2017-06-08.
    scene.recorder.attach(*scene.control);
    // On 2017-06-11 both counts are 4 (06-08 to 06-11 inclusive), and equal counts give tint 3.
    scene.control->setToday("2017-06-11");
    EXPECT_EQ("shown/3", displayOf(scene.building.byName["Column [103]"].get()));
    EXPECT_NE(std::string::npos,
              scene.recorder.taskText.find("1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 4/13  实际[2017-06-08 ~ ] 4/?\n"))
        << scene.recorder.taskText;

    // Actual work ahead of the plan: the plan's elapsed count is the smaller.
    ASSERT_TRUE(scene.control->loadTasks(R"([{"wbs": "1.2", "startA": "2017-06-05", "finishA": "2017-06-30"}])", 2));
    // An actual start of 2017-06-05 gives 7 elapsed days against the plan's 4. The smaller plan
    // count gives tint 1.
    scene.control->setToday("2017-06-11");
    EXPECT_EQ("shown/1", displayOf(scene.building.byName["Column [103]"].get()));
}

TEST(DayEvaluation, ACountOfZeroKeepsTheEarlierTint)
{
    Building building;
    building.add("A [1]");
    const char* schedule = R"([{"wbs": "1", "name": "Open", "startP": "2017-06-01", "startA": "2017-06-03"}])";
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(building.root.get(), schedule, R"({"1": [1]})", 3);
    ASSERT_TRUE(control.valid());
    // Open-ended tasks give no range of their own; with "" to "" every start would lie after it.
    control->setRange("2017-01-01", "2017-12-31");
    control->setMode(3);
    control->setToday("2017-06-05");   // plan 5 days, actual 3: tint 2
    EXPECT_EQ("shown/2", displayOf(building.byName["A [1]"].get()));

    // A page date that does not convert: both kinds still in progress by text order, but the
    // counts are 0 and the tint stays.
    Recorder recorder;
    recorder.attach(*control);
    // Compared as text, "2017-06-01" and "2017-06-03" both sort before "2017-6" because '0' < '6'.
    // The counts of 0 write no tint, so the 2 from the day before remains.
    control->setToday("2017-6");
    EXPECT_EQ("shown/2", displayOf(building.byName["A [1]"].get()));
    // Each kind has a start and an open finish, so both halves read "0/?".
    EXPECT_EQ("当前日期: 2017-6\n1 Open  计划[2017-06-01 ~ ] 0/?  实际[2017-06-03 ~ ] 0/?\n", recorder.taskText);
    EXPECT_EQ("1", recorder.planList);
    EXPECT_EQ("1", recorder.actualList);
}

TEST(DayEvaluation, TextsKeepTheLastTenLines)
{
    // Twelve tasks, each with notes. Mode 1: all in progress. Mode 3: 1-4 plan finished and
    // actual running, 5-8 actual running ahead of a plan not started, 9-12 both running.
    Building building;
    // Codes 1 to 12 each map to the one element with the same id, so every line and note traces to
    // one element.
    std::ostringstream schedule, elementMap;
    schedule << "[";
    elementMap << "{";
    for (int i = 1; i <= 12; ++i)
    {
        building.add("E [" + std::to_string(i) + "]");
        // Plan windows are May for tasks 1-4, July for 5-8, and June through July for 9-12. Every
        // actual window is June through July.
        const char* planStart = i <= 4 ? "2017-05-01" : i <= 8 ? "2017-07-01" : "2017-06-01";
        const char* planFinish = i <= 4 ? "2017-05-31" : "2017-07-30";
        schedule << (i > 1 ? "," : "") << "{\"wbs\": \"" << i << "\", \"name\": \"T" << i << "\", \"notes\": \"n"
                 << i << "\", \"startP\": \"" << planStart << "\", \"finishP\": \"" << planFinish
                 << "\", \"startA\": \"2017-06-01\", \"finishA\": \"2017-07-30\"}";
        elementMap << (i > 1 ? "," : "") << "\"" << i << "\": [" << i << "]";
    }
    schedule << "]";
    elementMap << "}";

    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), schedule.str(), elementMap.str(), 3);
    ASSERT_TRUE(control.valid());
    Recorder recorder;
    recorder.attach(*control);

    // Collects the code at the start of each report line, skipping the date header (rfind at 0 is
    // a starts-with test). Task lines end the code at a space, and note lines end it at the colon
    // of "code: notes".
    auto codesOfLines = [](const std::string& text, char separator) {
        std::string codes;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("当前日期", 0) != 0)
                codes += line.substr(0, line.find(separator)) + ",";
        return codes;
    };

    control->setMode(1);
    control->setToday("2017-06-15");
    // By plan: 1-4 finished, 5-8 not started, 9-12 running.
    EXPECT_EQ("9,10,11,12,", codesOfLines(recorder.taskText, ' '));

    control->setToday("2017-07-15");   // every plan running but 1-4 (finished)
    // Eight lines fit within the limit of ten, so none are dropped.
    EXPECT_EQ("5,6,7,8,9,10,11,12,", codesOfLines(recorder.taskText, ' '));

    control->setMode(2);
    control->setToday("2017-06-15");   // all twelve running by actual dates
    // Twelve lines exceed the limit of ten, so codes 1 and 2 are cut from the texts, while the
    // actual list still names all twelve.
    EXPECT_EQ("3,4,5,6,7,8,9,10,11,12,", codesOfLines(recorder.taskText, ' '));
    EXPECT_EQ("3,4,5,6,7,8,9,10,11,12,", codesOfLines(recorder.noteText, ':'));
    EXPECT_EQ("1,2,3,4,5,6,7,8,9,10,11,12", recorder.actualList);

    control->setMode(3);
    control->setToday("2017-06-15");
    // Plan not started in reverse code order, then plan finished, then plan in progress.
    EXPECT_EQ("6,5,1,2,3,4,9,10,11,12,", codesOfLines(recorder.taskText, ' '));
    // Every task has notes, so the note lines follow the same order and the same cut.
    EXPECT_EQ("6,5,1,2,3,4,9,10,11,12,", codesOfLines(recorder.noteText, ':'));
}

TEST(DayEvaluation, OnlyBoundCallbacksAreCalled)
{
    Scene scene;
    int todayCalls = 0;
    // Only the today callback is bound here. The others being unbound must cause no failure.
    scene.control->todayCallback = [&](const std::string&, const std::string&, const std::string&) { ++todayCalls; };
    scene.control->setToday("2017-06-09");
    EXPECT_EQ(1, todayCalls);

    // A control without tasks still reports the header and empty lists.
    Building empty;
    empty.add("Slab");
    // An empty schedule and an empty map still give a valid control.
    osg::ref_ptr<ProgressControl> bare = ProgressControl::create(empty.root.get(), "[]", "{}", 1);
    ASSERT_TRUE(bare.valid());
    Recorder recorder;
    recorder.attach(*bare);
    bare->setToday("2017-06-09");
    EXPECT_EQ("当前日期: 2017-06-09\n", recorder.taskText);
    EXPECT_EQ("", recorder.noteText);
    // The note callback is still called once, with an empty text.
    EXPECT_EQ(1, recorder.noteCalls);
    EXPECT_EQ("", recorder.planList);
    EXPECT_EQ("", recorder.actualList);
}

TEST(DayEvaluation, CallbacksMayCallTheControlAgain)
{
    // The callbacks run with the control's lock held; a callback that reads or even sets the
    // date again on the same thread must not deadlock.
    Scene scene;
    std::string seen;
    int depth = 0;
    // depth lets only the outermost call set a new date. The nested setToday therefore runs once,
    // and its callback appends "2017-06-10;" after the outer one's "2017-06-09;".
    scene.control->todayCallback = [&](const std::string& today, const std::string&, const std::string&) {
        seen += scene.control->getToday() + ";";
        if (depth++ == 0)
            scene.control->setToday("2017-06-10");
        (void)today;
    };
    scene.control->setToday("2017-06-09");
    EXPECT_EQ("2017-06-09;2017-06-10;", seen);
}

// A schedule of many overlapping tasks over elements that belong to one to three tasks each,
// with open dates, demolitions, notes and dates outside the calendar, made from a seed.
struct RandomSchedule
{
    // The schedule JSON, the element map JSON, and the names of the elements to add to the
    // building.
    std::string scheduleJson;
    std::string elementMapJson;
    std::vector<std::string> names;

    // A given seed always yields the same mt19937 sequence, so a failure replays from the seed
    // named in its message.
    explicit RandomSchedule(unsigned int seed, int taskCount = 60, int elementCount = 150)
    {
        std::mt19937 random(seed);
        auto below = [&random](int n) { return int(random() % unsigned(n)); };
        // Maps a day number onto 28-day months: day 299 gives 2017-11-20. Numbers from 336 on give
        // month 13, which actual finishes reach: an actual start can be up to 318, plus up to 39
        // days.
        auto date = [&](int day) {
            if (below(25) == 0)
                return std::string("2017-02-30");   // rolls over to March
            char text[16];
            std::snprintf(text, sizeof(text), "2017-%02d-%02d", 1 + day / 28, 1 + day % 28);
            return std::string(text);
        };
        std::vector<std::vector<int> > members(taskCount);
        for (int e = 0; e < elementCount; ++e)
        {
            names.push_back("E [" + std::to_string(1000 + e) + "]");
            // Each element joins one to three tasks drawn at random. The same task may be drawn
            // twice, listing an id twice, and some tasks may get no element.
            const int memberships = 1 + below(3);
            for (int m = 0; m < memberships; ++m)
                members[below(taskCount)].push_back(1000 + e);
        }
        std::ostringstream schedule, map;
        schedule << "[";
        map << "{";
        for (int t = 0; t < taskCount; ++t)
        {
            // The actual start lies within 20 days either side of the plan start, and is clamped
            // to day 0 where used below.
            const int planStart = below(300), actualStart = planStart + below(40) - 20;
            // Codes run 1.1 to 1.10, 2.1 to 2.10 and so on up to 6.10, so "1.10" must sort after
            // "1.9". One task in eight is a demolition (拆除).
            schedule << (t ? "," : "") << "{\"wbs\": \"" << 1 + t / 10 << "." << t % 10 + 1 << "\", \"name\": \"T" << t
                     << "\", \"type\": \"" << (below(8) == 0 ? "拆除" : "新建") << "\"";
            // Each optional field is left out by its own chance: notes 2 in 3, plan dates 1 in 10,
            // actual start 1 in 5, actual finish 1 in 4.
            if (below(3) == 0)
                schedule << ", \"notes\": \"n" << t << "\"";
            if (below(10) != 0)
                schedule << ", \"startP\": \"" << date(planStart) << "\"";
            if (below(10) != 0)
                schedule << ", \"finishP\": \"" << date(planStart + below(30)) << "\"";
            if (below(5) != 0)
                schedule << ", \"startA\": \"" << date(std::max(0, actualStart)) << "\"";
            if (below(4) != 0)
                schedule << ", \"finishA\": \"" << date(std::max(0, actualStart) + below(40)) << "\"";
            schedule << "}";
            map << (t ? "," : "") << "\"" << 1 + t / 10 << "." << t % 10 + 1 << "\": [";
            for (std::size_t i = 0; i < members[t].size(); ++i)
                map << (i ? "," : "") << members[t][i];
            map << "]";
        }
        schedule << "]";
        map << "}";
        scheduleJson = schedule.str();
        elementMapJson = map.str();
    }
};

// The day evaluation written literally from its tables: every task on every day, each element's
// mask and tint written in the evaluation order, a tint left as it was where none is written.
// It shares nothing with the control's element table: it keeps what each element should show,
// and models what a host does to the elements (and what the control does with an element that
// leaves every task: the model's mask back, where it still has the playback's, and no tint).
class LiteralPlayback
{
public:
    // The tasks are the control's own groups, read through the same accessors the control uses.
    typedef ProgressControl::ProgressControlGroup Task;
    // The state a task's start and finish give on the evaluated day; its value also indexes the
    // three lists kept for each kind.
    enum State { NOT_STARTED, IN_PROGRESS, FINISHED };

    // What one element should show, plus the two masks needed to restore it when it leaves every
    // task.
    struct Element
    {
        // All bits set reads as "shown", the state of an element nothing has written.
        unsigned int mask = 0xFFFFFFFFu;
        int tint = 0;
        unsigned int wanted = 0xFFFFFFFFu;   // the mask the playback last wrote
        unsigned int joinMask = 0xFFFFFFFFu; // the mask it had when it joined a task
    };

    // Elements absent from this map read as the defaults, shown with tint 0.
    std::map<const osg::Node*, Element> elements;
    std::set<const osg::Node*> governed;   // in a task group at the last evaluation
    std::string taskText, noteText, planList, actualList;

    // Formats as displayOf does: "shown" for all bits, "hidden" for none, and other masks in hex,
    // e.g. 0x4 gives "4/0".
    std::string display(const osg::Node* node) const
    {
        auto found = elements.find(node);
        const Element e = found != elements.end() ? found->second : Element();
        std::string mask = e.mask == 0xFFFFFFFFu ? "shown" : e.mask == 0 ? "hidden" : "";
        if (mask.empty())
        {
            char buffer[16];
            std::snprintf(buffer, sizeof(buffer), "%x", e.mask);
            mask = buffer;
        }
        return mask + "/" + std::to_string(e.tint);
    }

    // The host changes an element's mask or gives it a state set without a tint.
    void hostMask(const osg::Node* node, unsigned int mask) { elements[node].mask = mask; }
    // A state set added or removed from outside carries no tint, so the model's tint drops to 0.
    void hostStateSet(const osg::Node* node) { elements[node].tint = 0; }

    // Membership is followed first, so leavers are restored and joiners record their masks before
    // this evaluation writes anything.
    void evaluate(const ProgressControl::TaskMap& tasks, int mode, const std::string& rangeStart,
                  const std::string& rangeEnd, const std::string& today)
    {
        followMembership(tasks);
        // Dates compare as text, which orders ISO dates. An empty start or finish never puts a
        // task out of range; with a range of 2017-06-01 to 2017-06-12, a start of 2017-06-15 is
        // out.
        auto outOfRange = [&](const std::string& s, const std::string& f) {
            return (!s.empty() && s > rangeEnd) || (!f.empty() && f < rangeStart);
        };
        // A task is finished only once its finish lies before today, so the finish day itself
        // still counts as in progress, and so does the start day. An empty finish never finishes a
        // task.
        auto stateOf = [&](const std::string& s, const std::string& f) {
            if (!f.empty() && f < today)
                return FINISHED;
            if (!s.empty() && s <= today)
                return IN_PROGRESS;
            return NOT_STARTED;
        };
        // Three lists per kind, indexed by State.
        std::deque<const Task*> plan[3], actual[3];
        for (const auto& entry : tasks)
        {
            const Task* t = entry.second.get();
            const bool planOut = outOfRange(t->startP(), t->finishP());
            const bool actualOut = outOfRange(t->startA(), t->finishA());
            // Modes 1 and 2 drop a task whose own kind is out of range; mode 3 drops only one out
            // of range on both kinds. A dropped task is hidden with its tint left as it was, and
            // gets no state, line or list entry.
            if ((mode == 1 && planOut) || (mode == 2 && actualOut) || (mode == 3 && planOut && actualOut))
            {
                writeMask(t, 0);
                continue;
            }
            // The mode works as bits: bit 1 sorts by plan, bit 2 by actual dates. Mode 5 therefore
            // fills the plan lists, but neither drawing branch below runs.
            if (mode & 1)
                sort(plan, t, stateOf(t->startP(), t->finishP()));
            if (mode & 2)
                sort(actual, t, stateOf(t->startA(), t->finishA()));
        }
        // Lines and notes are collected in evaluation order before the cut to ten.
        std::vector<std::string> lines, notes;
        // A task without notes adds a line but no note, so the two cuts can keep different tasks.
        auto addLines = [&](const Task* t, const std::string& line) {
            lines.push_back(line);
            if (!t->notes.empty())
                notes.push_back(t->wbs + ": " + t->notes + "\n");
        };
        // Not-started tasks are written first, then finished, then in-progress ones, so an element
        // shared by tasks ends with the last write. A demolition is shown before it starts and
        // hidden after. Only in-progress tasks get tint 3 and a line.
        if (mode == 1 || mode == 2)
        {
            std::deque<const Task*>* lists = mode == 1 ? plan : actual;
            for (const Task* t : lists[NOT_STARTED])
                writeMaskAndTint(t, t->isDemolition ? 0xFFFFFFFFu : 0u, 0);
            for (const Task* t : lists[FINISHED])
                writeMaskAndTint(t, t->isDemolition ? 0u : 0xFFFFFFFFu, 0);
            for (const Task* t : lists[IN_PROGRESS])
            {
                writeMaskAndTint(t, t->isDemolition ? 0u : 0xFFFFFFFFu, 3);
                addLines(t, singleKindLine(t, mode == 1, today));
            }
        }
        else if (mode == 3)
        {
            // Tasks are taken plan state by plan state in this order. Each task's actual state is
            // found by its code in the actual lists, and is NOT_STARTED when the code is in
            // neither.
            for (State p : {NOT_STARTED, FINISHED, IN_PROGRESS})
                for (const Task* t : plan[p])
                {
                    State a = NOT_STARTED;
                    for (State k : {FINISHED, IN_PROGRESS})
                        for (const Task* u : actual[k])
                            if (u->wbs == t->wbs)
                                a = k;
                    int pe = 0, ae = 0;
                    const std::string line = twoKindLine(t, today, pe, ae);
                    // When both kinds share a state other than running, the element is drawn as a
                    // single kind would draw it: a non-demolition is hidden before it starts and
                    // shown once finished, a demolition the reverse. It gets no tint and no line.
                    if (p == a && p != IN_PROGRESS)
                    {
                        const bool shown = (p == NOT_STARTED) == (t->isDemolition != 0);
                        writeMaskAndTint(t, shown ? 0xFFFFFFFFu : 0u, 0);
                        continue;
                    }
                    // Otherwise the element is shown whatever the task type, and the tint follows
                    // the pair: plan not started gives 2, plan finished gives 1, plan running with
                    // actual not started gives 1, and with actual finished gives 2. When both are
                    // running the elapsed counts decide, e.g. 4 against 7 gives 1. A zero count
                    // writes no tint.
                    writeMask(t, 0xFFFFFFFFu);
                    if (p == NOT_STARTED)
                        writeTint(t, 2);
                    else if (p == FINISHED)
                        writeTint(t, 1);
                    else if (a == NOT_STARTED)
                        writeTint(t, 1);
                    else if (a == FINISHED)
                        writeTint(t, 2);
                    else if (pe != 0 && ae != 0)
                        writeTint(t, pe < ae ? 1 : pe == ae ? 3 : 2);
                    addLines(t, line);
                }
        }
        // Only the last ten lines and notes are kept: with twelve lines the loop starts at index
        // 2.
        taskText = "当前日期: " + today + "\n";
        for (std::size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i)
            taskText += lines[i];
        noteText.clear();
        for (std::size_t i = notes.size() > 10 ? notes.size() - 10 : 0; i < notes.size(); ++i)
            noteText += notes[i];
        // In-progress lists keep map order, because sort appends them; only not-started lists are
        // reversed.
        planList = joined(plan[IN_PROGRESS]);
        actualList = joined(actual[IN_PROGRESS]);
    }

private:
    // Elements that joined a task since the last evaluation, and those that left every task.
    void followMembership(const ProgressControl::TaskMap& tasks)
    {
        // Every element now in some task group, counted once even when it sits in several.
        std::set<const osg::Node*> now;
        for (const auto& entry : tasks)
            for (unsigned int c = 0; c < entry.second->getNumChildren(); ++c)
                now.insert(entry.second->getChild(c));
        // An element that left every task gets its join mask back only if its mask is still the
        // one the playback wrote, so a mask the host set stays. Its tint is cleared either way.
        for (const osg::Node* node : governed)
            if (!now.count(node))
            {
                Element& e = elements[node];
                if (e.mask == e.wanted)
                    e.mask = e.joinMask;
                e.tint = 0;
            }
        // A newly joined element records its current mask, whether host-set or default, as the one
        // to restore later.
        for (const osg::Node* node : now)
            if (!governed.count(node))
            {
                Element& e = elements[node];
                e.joinMask = e.mask;
                e.wanted = e.mask;
            }
        // The current membership becomes the baseline for the next evaluation.
        governed.swap(now);
    }

    // Not-started tasks go to the front, reversing map order, which is why mode 3 reports 8,7,6,5
    // for tasks 5-8. Other states keep map order.
    static void sort(std::deque<const Task*>* lists, const Task* t, State state)
    {
        if (state == NOT_STARTED)
            lists[state].push_front(t);
        else
            lists[state].push_back(t);
    }
    // Records the written mask as wanted, so followMembership can tell it apart from a later host
    // change.
    void writeMask(const Task* t, unsigned int mask)
    {
        for (unsigned int c = 0; c < t->getNumChildren(); ++c)
        {
            Element& e = elements[t->getChild(c)];
            e.mask = mask;
            e.wanted = mask;
        }
    }
    void writeTint(const Task* t, int tint)
    {
        for (unsigned int c = 0; c < t->getNumChildren(); ++c)
            elements[t->getChild(c)].tint = tint;
    }
    void writeMaskAndTint(const Task* t, unsigned int mask, int tint)
    {
        writeMask(t, mask);
        writeTint(t, tint);
    }
    static std::string number(int value) { return std::to_string(value); }
    // Elapsed days run from the start to the earlier of today and the finish, both ends inclusive.
    // Start 06-01, finish 06-10 and today 06-09 give 9/10; on or after the finish the count equals
    // the total.
    static std::string singleKindLine(const Task* t, bool plan, const std::string& today)
    {
        const std::string& s = plan ? t->startP() : t->startA();
        const std::string& f = plan ? t->finishP() : t->finishA();
        const std::string& x = today < f ? today : f;
        return t->wbs + " " + t->name + (plan ? "  计划[" : "  实际[") + s + " ~ " + f + "] " +
               number(daysBetween(s, x) + 1) + "/" + number(daysBetween(s, f) + 1) + "\n";
    }
    // With no start the half reads "0/?". With an open finish, the elapsed count runs to today and
    // the total stays "?": a start of 06-11 seen on 06-08 gives -2.
    static void half(const std::string& s, const std::string& f, const std::string& today, std::string& e,
                     std::string& total)
    {
        e = "0";
        total = "?";
        if (s.empty())
            return;
        if (!f.empty())
        {
            e = number(daysBetween(s, today < f ? today : f) + 1);
            total = number(daysBetween(s, f) + 1);
        }
        else
            e = number(daysBetween(s, today) + 1);
    }
    // pe and ae come from the elapsed texts, so a missing start yields 0, which keeps the counts
    // from writing a tint.
    static std::string twoKindLine(const Task* t, const std::string& today, int& pe, int& ae)
    {
        std::string peText, ptText, aeText, atText;
        half(t->startP(), t->finishP(), today, peText, ptText);
        half(t->startA(), t->finishA(), today, aeText, atText);
        pe = std::atoi(peText.c_str());
        ae = std::atoi(aeText.c_str());
        return t->wbs + " " + t->name + "  计划[" + t->startP() + " ~ " + t->finishP() + "] " + peText + "/" +
               ptText + "  实际[" + t->startA() + " ~ " + t->finishA() + "] " + aeText + "/" + atText + "\n";
    }
    // Codes joined by commas in list order, e.g. "1.1,1.2".
    static std::string joined(const std::deque<const Task*>& list)
    {
        std::string text;
        for (const Task* t : list)
            text += (text.empty() ? "" : ",") + t->wbs;
        return text;
    }
};

// Day steps evaluate only the tasks whose state can change since the day before; evaluations of
// every task (a new mode, range or schedule, a changed task group) write every element again.
// Between the days a host edits the task groups (takes elements out, replaces them, adds elements
// of other tasks, of no task or new ones) and changes masks and state sets from outside, each
// outside change followed by an evaluation of every task. Everything shown and reported must be
// what the literal evaluation gives.
TEST(DaySteps, StepsAndHostEditsShowWhatTheLiteralEvaluationGives)
{
    typedef ProgressControl::ProgressControlGroup Task;
    // Four seeds, each giving its own schedule and edit sequence. Edits draw from their own
    // generator.
    for (unsigned int seed : {1u, 2u, 3u, 4u})
    {
        const RandomSchedule random(seed);
        std::mt19937 edits(seed * 7919u);
        auto below = [&edits](std::size_t n) { return std::size_t(edits() % n); };
        Building building;
        for (const std::string& name : random.names)
            building.add(name);
        // Ten elements in no task, which evaluation must leave alone and which edits can add into
        // tasks.
        for (int i = 0; i < 10; ++i)
            building.add("Loose [" + std::to_string(5000 + i) + "]");   // in no task
        osg::ref_ptr<ProgressControl> control =
            ProgressControl::create(building.root.get(), random.scheduleJson, random.elementMapJson, 3);
        ASSERT_TRUE(control.valid());
        Recorder recorder;
        recorder.attach(*control);
        std::string rangeStart, rangeEnd;
        // The range create computed. The model uses it until range case 1 replaces it.
        control->getRange(rangeStart, rangeEnd, 3);
        std::vector<Task*> tasks;
        for (const auto& entry : control->getTasks())
            tasks.push_back(entry.second.get());
        // The references keep every element alive and checkable, whether or not it is still in a
        // task group.
        std::vector<osg::ref_ptr<osg::Node> > pool;   // every element, in the model or not
        for (const auto& named : building.byName)
            pool.push_back(named.second.get());

        LiteralPlayback literal;
        // The model repeats create's evaluation as mode 1 on the range end, so model and control
        // start out equal.
        literal.evaluate(control->getTasks(), 1, rangeStart, rangeEnd, rangeEnd);   // what create did

        std::vector<std::string> days;
        // Sixty consecutive days exercise single day steps. Then come jumps forward and back
        // (+300, -120, +45, -7, three single days, +3650, -3700, +200), and a date that does not
        // convert ends the list.
        for (int d = 0; d < 60; ++d)
            days.push_back(addDays("2017-01-20", d));
        for (int d : {300, -120, 45, -7, 1, 1, 1, 3650, -3700, 200})
            days.push_back(addDays(days.back(), d));
        days.push_back("2017-6");   // a page date that does not convert

        int round = 0;
        // Modes 1, 2, 3 and 0, each first with create's range, then with a fixed range from March
        // to August.
        for (int mode : {1, 2, 3, 0})
            for (int rangeCase = 0; rangeCase < 2; ++rangeCase)
            {
                control->setMode(mode);
                if (rangeCase == 1)
                {
                    rangeStart = "2017-03-01";
                    rangeEnd = "2017-08-31";
                    control->setRange(rangeStart, rangeEnd);
                    // The model evaluates at the range end, the date setRange is expected to
                    // evaluate on, as the setRange edit below also assumes.
                    literal.evaluate(control->getTasks(), mode, rangeStart, rangeEnd, rangeEnd);
                }
                for (const std::string& day : days)
                {
                    std::string what = "a day step";
                    std::string evaluated = day;
                    Task* task = tasks[below(tasks.size())];
                    osg::Node* element = pool[below(pool.size())].get();
                    // Every third round picks an edit kind from 0 to 5. Kind 0, and kinds 1 and 2
                    // on a task with no children, leave a plain day step.
                    const std::size_t kind = ++round % 3 == 0 ? below(6) : 0;
                    if (kind == 1 && task->getNumChildren())
                    {
                        what = "an element taken out of its task";
                        // The element leaves this task but may still belong to others. The model
                        // restores it only once it leaves all of them.
                        task->removeChild(task->getChild(unsigned(below(task->getNumChildren()))));
                    }
                    else if (kind == 2 && task->getNumChildren())
                    {
                        what = "an element replaced";
                        if (below(3) == 0)
                        {
                            // A new element of the model.
                            element = building.add("New [" + std::to_string(9000 + round) + "]");
                            pool.push_back(element);
                        }
                        task->replaceChild(task->getChild(unsigned(below(task->getNumChildren()))), element);
                    }
                    else if (kind == 3)
                    {
                        what = "an element added";
                        // The element may be loose, in another task, or already in this one.
                        task->addChild(element);
                    }
                    else if (kind == 4 || kind == 5)
                    {
                        if (kind == 4)
                        {
                            what = "a mask changed from outside";
                            // 0x4 is a partial mask, which display shows in hex.
                            const unsigned int masks[] = {0u, 0xFFFFFFFFu, 0x4u};
                            const unsigned int mask = masks[below(3)];
                            element->setNodeMask(mask);
                            literal.hostMask(element, mask);
                        }
                        else
                        {
                            what = "a state set changed from outside";
                            // A new state set or none; either way the model expects tint 0.
                            element->setStateSet(below(2) ? new osg::StateSet : 0);
                            literal.hostStateSet(element);
                        }
                        // Then an evaluation of every task.
                        switch (below(3))
                        {
                        case 0:
                            what += ", then setRange";
                            // setRange evaluates at the range end, so no day step follows this
                            // round and the model evaluates at rangeEnd too.
                            evaluated = rangeEnd;
                            control->setRange(rangeStart, rangeEnd);
                            break;
                        case 1:
                            what += ", then setMode";
                            // Setting the current mode again is expected to evaluate every task.
                            control->setMode(mode);
                            break;
                        default:
                            what += ", then loadTasks";
                            // Reloading the same schedule with flag 3 must also evaluate every
                            // task.
                            ASSERT_TRUE(control->loadTasks(random.scheduleJson, 3));
                            break;
                        }
                    }
                    // setToday runs unless setRange already evaluated this round.
                    if (evaluated == day)
                        control->setToday(day);
                    literal.evaluate(control->getTasks(), mode, rangeStart, rangeEnd, evaluated);

                    const std::string where = "seed " + std::to_string(seed) + ", mode " + std::to_string(mode) +
                                              ", range case " + std::to_string(rangeCase) + ", day " + evaluated +
                                              " after " + what;
                    // Every pool element is checked, including removed, loose and new ones.
                    for (const osg::ref_ptr<osg::Node>& node : pool)
                        ASSERT_EQ(literal.display(node.get()), displayOf(node.get())) << node->getName() << " at "
                                                                                       << where;
                    ASSERT_EQ(literal.taskText, recorder.taskText) << where;
                    ASSERT_EQ(literal.noteText, recorder.noteText) << where;
                    ASSERT_EQ(literal.planList, recorder.planList) << where;
                    ASSERT_EQ(literal.actualList, recorder.actualList) << where;
                }
            }
        // Released, the control leaves the elements it still holds as the model had them.
        control = 0;
        // Once the test's reference is dropped, no element may keep a tint.
        for (const osg::ref_ptr<osg::Node>& node : pool)
            EXPECT_EQ(0, tintOf(node.get())) << node->getName();
    }
}

} // namespace
