// Day evaluation: which elements a date shows, hides and tints, and the texts and lists it
// reports, by planned dates (mode 1), actual dates (mode 2) and both (mode 3).
#include "test_progress_fixture.h"

#include "progress/ScheduleDate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

using namespace progress_fixture;

namespace {

const char* const kElements[] = {"Wall [101]", "Slab:Floor:102", "Column [103]", "Beam[104]", "Shed [105]",
                                 "Roof [106]", "Tree [107]", "Unlisted [999]", "NoId"};

struct Scene
{
    Building building = makeScheduleBuilding();
    osg::ref_ptr<ProgressControl> control;
    Recorder recorder;

    explicit Scene(int flags = 3, const char* schedule = kScheduleJson, const char* elementMap = kElementMapJson)
    {
        control = ProgressControl::create(building.root.get(), schedule, elementMap, flags, true);
    }

    // Display of every element of the building, one "name=display" per line.
    std::string displays() const
    {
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
    const char* values[] = {d101, d102, d103, d104, d105, d106, d107, "shown/0", "shown/0"};
    std::ostringstream out;
    for (int i = 0; i < 9; ++i)
        out << kElements[i] << "=" << values[i] << "\n";
    return out.str();
}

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
    std::string displays;
};

TEST(DayEvaluation, MasksTintsTextsAndListsByMode)
{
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
        scene.recorder.attach(*scene.control);
        scene.control->setToday(c.today);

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
    scene.recorder.attach(*scene.control);
    scene.control->setToday("2017-06-11");
    EXPECT_EQ("shown/3", displayOf(scene.building.byName["Column [103]"].get()));
    EXPECT_NE(std::string::npos,
              scene.recorder.taskText.find("1.2 Columns  计划[2017-06-08 ~ 2017-06-20] 4/13  实际[2017-06-08 ~ ] 4/?\n"))
        << scene.recorder.taskText;

    // Actual work ahead of the plan: the plan's elapsed count is the smaller.
    ASSERT_TRUE(scene.control->loadTasks(R"([{"wbs": "1.2", "startA": "2017-06-05", "finishA": "2017-06-30"}])", 2));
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
    control->setToday("2017-6");
    EXPECT_EQ("shown/2", displayOf(building.byName["A [1]"].get()));
    EXPECT_EQ("当前日期: 2017-6\n1 Open  计划[2017-06-01 ~ ] 0/?  实际[2017-06-03 ~ ] 0/?\n", recorder.taskText);
    EXPECT_EQ("1", recorder.planList);
    EXPECT_EQ("1", recorder.actualList);
}

TEST(DayEvaluation, TextsKeepTheLastTenLines)
{
    // Twelve tasks, each with notes. Mode 1: all in progress. Mode 3: 1-4 plan finished and
    // actual running, 5-8 actual running ahead of a plan not started, 9-12 both running.
    Building building;
    std::ostringstream schedule, elementMap;
    schedule << "[";
    elementMap << "{";
    for (int i = 1; i <= 12; ++i)
    {
        building.add("E [" + std::to_string(i) + "]");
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
    EXPECT_EQ("5,6,7,8,9,10,11,12,", codesOfLines(recorder.taskText, ' '));

    control->setMode(2);
    control->setToday("2017-06-15");   // all twelve running by actual dates
    EXPECT_EQ("3,4,5,6,7,8,9,10,11,12,", codesOfLines(recorder.taskText, ' '));
    EXPECT_EQ("3,4,5,6,7,8,9,10,11,12,", codesOfLines(recorder.noteText, ':'));
    EXPECT_EQ("1,2,3,4,5,6,7,8,9,10,11,12", recorder.actualList);

    control->setMode(3);
    control->setToday("2017-06-15");
    // Plan not started in reverse code order, then plan finished, then plan in progress.
    EXPECT_EQ("6,5,1,2,3,4,9,10,11,12,", codesOfLines(recorder.taskText, ' '));
    EXPECT_EQ("6,5,1,2,3,4,9,10,11,12,", codesOfLines(recorder.noteText, ':'));
}

TEST(DayEvaluation, OnlyBoundCallbacksAreCalled)
{
    Scene scene;
    int todayCalls = 0;
    scene.control->todayCallback = [&](const std::string&, const std::string&, const std::string&) { ++todayCalls; };
    scene.control->setToday("2017-06-09");
    EXPECT_EQ(1, todayCalls);

    // A control without tasks still reports the header and empty lists.
    Building empty;
    empty.add("Slab");
    osg::ref_ptr<ProgressControl> bare = ProgressControl::create(empty.root.get(), "[]", "{}", 1);
    ASSERT_TRUE(bare.valid());
    Recorder recorder;
    recorder.attach(*bare);
    bare->setToday("2017-06-09");
    EXPECT_EQ("当前日期: 2017-06-09\n", recorder.taskText);
    EXPECT_EQ("", recorder.noteText);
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
    std::string scheduleJson;
    std::string elementMapJson;
    std::vector<std::string> names;

    explicit RandomSchedule(unsigned int seed, int taskCount = 60, int elementCount = 150)
    {
        std::mt19937 random(seed);
        auto below = [&random](int n) { return int(random() % unsigned(n)); };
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
            const int memberships = 1 + below(3);
            for (int m = 0; m < memberships; ++m)
                members[below(taskCount)].push_back(1000 + e);
        }
        std::ostringstream schedule, map;
        schedule << "[";
        map << "{";
        for (int t = 0; t < taskCount; ++t)
        {
            const int planStart = below(300), actualStart = planStart + below(40) - 20;
            schedule << (t ? "," : "") << "{\"wbs\": \"" << 1 + t / 10 << "." << t % 10 + 1 << "\", \"name\": \"T" << t
                     << "\", \"type\": \"" << (below(8) == 0 ? "拆除" : "新建") << "\"";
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

// A day step evaluates only the tasks whose state can change since the day before; reloading the
// schedule makes the next day evaluate every task. Both must show and report the same.
TEST(DaySteps, StepsShowAndReportWhatEvaluatingEveryTaskDoes)
{
    for (unsigned int seed : {1u, 2u, 3u})
    {
        const RandomSchedule random(seed);
        Building stepped, reference;
        for (const std::string& name : random.names)
        {
            stepped.add(name);
            reference.add(name);
        }
        osg::ref_ptr<ProgressControl> a =
            ProgressControl::create(stepped.root.get(), random.scheduleJson, random.elementMapJson, 3);
        osg::ref_ptr<ProgressControl> b =
            ProgressControl::create(reference.root.get(), random.scheduleJson, random.elementMapJson, 3);
        ASSERT_TRUE(a.valid() && b.valid());
        Recorder ra, rb;
        ra.attach(*a);
        rb.attach(*b);

        // Day by day, jumps both ways, a day far outside the schedule, a changed range, each mode.
        std::vector<std::string> days;
        for (int d = 0; d < 60; ++d)
            days.push_back(addDays("2017-01-20", d));
        for (int d : {300, -120, 45, -7, 1, 1, 1, 3650, -3700, 200})
            days.push_back(addDays(days.back(), d));
        days.push_back("2017-6");   // a page date that does not convert

        for (int mode : {1, 2, 3})
            for (int rangeCase = 0; rangeCase < 2; ++rangeCase)
            {
                a->setMode(mode);
                b->setMode(mode);
                if (rangeCase == 1)
                {
                    a->setRange("2017-03-01", "2017-08-31");
                    b->setRange("2017-03-01", "2017-08-31");
                }
                for (const std::string& day : days)
                {
                    a->setToday(day);
                    ASSERT_TRUE(b->loadTasks(random.scheduleJson, 3));
                    b->setToday(day);
                    const std::string where = "seed " + std::to_string(seed) + ", mode " + std::to_string(mode) +
                                              ", range case " + std::to_string(rangeCase) + ", day " + day;
                    for (const std::string& name : random.names)
                        ASSERT_EQ(displayOf(reference.byName[name].get()), displayOf(stepped.byName[name].get()))
                            << name << " at " << where;
                    ASSERT_EQ(rb.taskText, ra.taskText) << where;
                    ASSERT_EQ(rb.noteText, ra.noteText) << where;
                    ASSERT_EQ(rb.planList, ra.planList) << where;
                    ASSERT_EQ(rb.actualList, ra.actualList) << where;
                }
            }
    }
}

} // namespace
