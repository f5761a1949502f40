// Building a control from the schedule and element-map JSON texts, loading later dates, and
// how malformed texts fail.
#include "test_progress_fixture.h"

#include <gtest/gtest.h>

#include <osg/observer_ptr>
#include <osgUtil/UpdateVisitor>

#include <algorithm>
#include <sstream>
#include <string>

using namespace progress_fixture;

namespace {

// Linear search of the node's parent list for one exact group pointer.
bool hasParent(osg::Node* node, osg::Group* parent)
{
    const osg::Node::ParentList& parents = node->getParents();
    return std::find(parents.begin(), parents.end(), parent) != parents.end();
}

TEST(ScheduleLoading, AcceptanceFixture)
{
    Building building = makeScheduleBuilding();
    // The engine creates controls with the planned dates only.
    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 1, true);
    ASSERT_TRUE(control.valid());
    // A count of 1 means only this ref_ptr holds the control, so create returns it without keeping
    // a reference of its own.
    EXPECT_EQ(1, control->referenceCount()) << "create hands over the control without a reference of its own";
    EXPECT_STREQ("Group", control->className());

    // One task per schedule row but the summary, in code order.
    const std::vector<std::string> codes = {"1.1", "1.2", "1.9", "1.10", "2"};
    // 1.9 comes before 1.10, so codes are ordered by their numeric parts. Plain text order would
    // put "1.10" before "1.2".
    EXPECT_EQ(codes, taskCodes(*control));

    ProgressControl::ProgressControlGroup* foundation = taskOf(*control, "1.1");
    ASSERT_TRUE(foundation);
    EXPECT_EQ("Foundation", foundation->name);
    EXPECT_EQ("poured", foundation->notes);
    EXPECT_EQ(0, foundation->isDemolition);
    EXPECT_EQ("2017-06-01", foundation->startP());
    EXPECT_EQ("2017-06-10", foundation->finishP()) << "dates are normalised";
    EXPECT_EQ("", foundation->startA()) << "actual dates are not read with flags 1";
    EXPECT_EQ("", foundation->finishA());
    EXPECT_EQ("2017-06-15", taskOf(*control, "1.9")->startP());
    EXPECT_EQ(1, taskOf(*control, "1.10")->isDemolition);

    // The model stays the control's only child; task groups stay out of the scene.
    ASSERT_EQ(1u, control->getNumChildren());
    EXPECT_EQ(building.root.get(), control->getChild(0));
    // The fixture's nine elements all stay direct children of the model root.
    EXPECT_EQ(9u, building.root->getNumChildren());
    EXPECT_EQ(0u, foundation->getNumParents());

    // Elements: each task group holds its geodes; a shared element has both groups as parents.
    EXPECT_EQ(2u, foundation->getNumChildren());
    osg::Geode* beam = building.byName["Beam[104]"].get();
    // Three parents: the model root plus the groups of tasks 1.2 and 1.9, which both list this
    // element's id.
    EXPECT_EQ(3u, beam->getNumParents());
    EXPECT_TRUE(hasParent(beam, building.root.get()));
    EXPECT_TRUE(hasParent(beam, taskOf(*control, "1.2")));
    EXPECT_TRUE(hasParent(beam, taskOf(*control, "1.9")));
    // An element whose id no task lists, or whose name carries no id, keeps only the model root as
    // parent.
    EXPECT_EQ(1u, building.byName["Unlisted [999]"]->getNumParents());
    EXPECT_EQ(1u, building.byName["NoId"]->getNumParents());

    // Range from the loaded dates; the range end evaluated; stopped, planned, speed 10.
    std::string start, end;
    // Range kind 3 covers all loaded dates. With planned dates only, these are the earliest
    // planned start and the latest planned finish.
    control->getRange(start, end, 3);
    EXPECT_EQ("2017-06-01", start);
    EXPECT_EQ("2017-06-25", end);
    // State just after create: today at the range end, stopped (state 0), mode 1, speed 10.
    EXPECT_EQ("2017-06-25", control->getToday());
    EXPECT_EQ(0, control->getState());
    EXPECT_EQ(1, control->getMode());
    EXPECT_EQ(10.0, control->getSpeed());
    // Expected display of each element at the range end, as displayOf renders it from the fixture.
    const struct { const char* name; const char* display; } after[] = {
        {"Wall [101]", "shown/0"},  {"Slab:Floor:102", "shown/0"}, {"Column [103]", "shown/0"},
        {"Beam[104]", "shown/3"},   {"Shed [105]", "hidden/0"},    {"Roof [106]", "shown/3"},
        {"Tree [107]", "hidden/0"}, {"Unlisted [999]", "shown/0"}, {"NoId", "shown/0"},
    };
    for (const auto& a : after)
        EXPECT_EQ(a.display, displayOf(building.byName[a.name].get())) << a.name;
    EXPECT_FALSE(building.byName["Unlisted [999]"]->getStateSet()) << "elements of no task are never touched";

    // Actual dates later, then both kinds together.
    ASSERT_TRUE(control->loadTasks(kScheduleJson, 2));
    EXPECT_EQ("2017-06-02", foundation->startA());
    EXPECT_EQ("2017-06-12", foundation->finishA());
    EXPECT_EQ("2017-06-01", foundation->startP()) << "flags 2 leave the planned dates";
    EXPECT_EQ("2017-06-25", control->getToday()) << "loadTasks evaluates nothing";
    // Mode 3 evaluates plan and actual together. On 06-11 the plan of 1.1 has ended (06-10), but
    // its actual finish is 06-12, so 1.1 appears only in the actual list.
    control->setMode(3);
    Recorder recorder;
    recorder.attach(*control);
    control->setToday("2017-06-11");
    EXPECT_EQ("1.2", recorder.planList);
    EXPECT_EQ("1.1,1.2", recorder.actualList);
    EXPECT_EQ("shown/1", displayOf(building.byName["Wall [101]"].get()));
    EXPECT_EQ("shown/2", displayOf(building.byName["Column [103]"].get()));
}

TEST(ScheduleLoading, LoadTasksMatchesCodesByKeyAndClearsMissingDates)
{
    Building building = makeScheduleBuilding();
    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 3);
    ASSERT_TRUE(control.valid());
    ProgressControl::ProgressControlGroup* columns = taskOf(*control, "1.2");
    // "1.02" finds task 1.2 and "2017/6/5" is normalised. The summary row is skipped even though
    // its code matches, and the unknown code 9.9 is ignored without failing the call.
    ASSERT_TRUE(control->loadTasks(R"([{"wbs": "1.02", "startA": "2017/6/5"},
                                       {"wbs": "1.2", "summary": true, "startA": "2001-01-01"},
                                       {"wbs": "9.9", "startA": "2017-01-01"}])",
                                   2));
    EXPECT_EQ("2017-06-05", columns->startA()) << "1.02 finds the task 1.2; the summary row is skipped";
    // A row replaces the task's dates of the loaded kind as a whole, so a date the row leaves out
    // becomes empty.
    EXPECT_EQ("", columns->finishA()) << "an absent date clears it";
    EXPECT_EQ("2017-06-08", columns->startP()) << "flags 2 leave the planned dates";
    EXPECT_EQ(5u, control->getTasks().size()) << "loadTasks adds no task";
    // Tasks that no row names keep the dates they already had.
    EXPECT_EQ("2017-06-02", taskOf(*control, "1.1")->startA()) << "tasks no element names keep their dates";

    // Kind 1 replaces only the planned pair: the missing finishP is cleared and the actual start
    // from the earlier load stays.
    ASSERT_TRUE(control->loadTasks(R"([{"wbs": "1.2", "startP": "2017-07-01"}])", 1));
    EXPECT_EQ("2017-07-01", columns->startP());
    EXPECT_EQ("", columns->finishP());
    EXPECT_EQ("2017-06-05", columns->startA());
}

TEST(ScheduleLoading, CodesAndIds)
{
    struct Case
    {
        const char* name;
        const char* schedule;
        const char* elementMap;
        const char* expectedTasks;   // "code:id,id;" per task in map order
    };
    // Element-map members match task codes by exact text only, while schedule rows match one
    // another by key: "1.02" in the map misses task 1.2, yet schedule rows "1.2" and "1.02" merge,
    // and the later row's code wins.
    const Case cases[] = {
        {"an element-map member matches a code by exact text only",
         R"([{"wbs": "1.2"}, {"wbs": "3"}])", R"({"1.02": [1], "3": [2]})", "3:2;"},
        {"a later row of the same key replaces the earlier; ids of both codes go to it",
         R"([{"wbs": "1.2", "name": "first"}, {"wbs": "1.02", "name": "second"}])", R"({"1.2": [1], "1.02": [2]})",
         "1.02:1,2;"},
        {"an id listed twice joins once", R"([{"wbs": "5"}])", R"({"5": [3, 3, 1]})", "5:1,3;"},
        {"a row without wbs and a null row make the code \"\"", R"([{"name": "x"}, null])", R"({"": [4]})",
         ":4;"},
        {"a task without elements in the model is dropped", R"([{"wbs": "1"}, {"wbs": "2"}])",
         R"({"1": [1], "2": [77]})", "1:1;"},
        {"fractional ids read as integers", R"([{"wbs": "1"}])", R"({"1": [2.9]})", "1:2;"},
        {"a member that is not an array gives no ids", R"([{"wbs": "1"}, {"wbs": "2"}, {"wbs": "3"}, {"wbs": "4"}])",
         R"({"1": 5, "2": "6", "3": null, "4": true})", ""},
        {"a summary row's member is ignored", R"([{"wbs": "1", "summary": true}, {"wbs": "2", "summary": false}])",
         R"({"1": [1], "2": [2]})", "2:2;"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Building building;
        // Six elements named "E [1]" .. "E [6]". An id such as 77 matches no element, and a task
        // left with no elements is dropped.
        for (int id = 1; id <= 6; ++id)
            building.add("E [" + std::to_string(id) + "]");
        osg::ref_ptr<ProgressControl> control = ProgressControl::create(building.root.get(), c.schedule, c.elementMap, 3);
        ASSERT_TRUE(control.valid());
        std::string got;
        for (const auto& entry : control->getTasks())
        {
            std::vector<std::string> names;
            // Names are sorted as text. Ids here are only 1..6, so text order equals numeric
            // order.
            for (unsigned int i = 0; i < entry.second->getNumChildren(); ++i)
                names.push_back(entry.second->getChild(i)->getName());
            std::sort(names.begin(), names.end());
            got += entry.second->wbs + ":";
            for (std::size_t i = 0; i < names.size(); ++i)
                got += (i ? "," : "") + names[i].substr(3, names[i].size() - 4);
            got += ";";
        }
        EXPECT_EQ(c.expectedTasks, got);
    }
}

TEST(ScheduleLoading, OnlyReachableGeodesPresentAtCreateJoin)
{
    Building building;
    building.add("A [1]");
    osg::ref_ptr<osg::Group> switchedOff = new osg::Group;
    // Mask 0 switches the subtree off, and create does not enter it, so "B [1]" joins no task
    // despite its id.
    switchedOff->setNodeMask(0);
    osg::ref_ptr<osg::Geode> hidden = new osg::Geode;
    hidden->setName("B [1]");
    switchedOff->addChild(hidden.get());
    building.root->addChild(switchedOff.get());

    osg::ref_ptr<ProgressControl> control = ProgressControl::create(
        building.root.get(), R"([{"wbs": "1", "startP": "2017-01-01", "finishP": "2017-01-31"}])", R"({"1": [1]})", 1);
    ASSERT_TRUE(control.valid());
    EXPECT_EQ(1u, taskOf(*control, "1")->getNumChildren()) << "a subtree with mask 0 is not entered";

    // A cell paged in afterwards carries the same id but belongs to no task.
    osg::Geode* late = building.add("C [1]");
    // The day before the plan starts hides the task's element; the late element is left untouched.
    control->setToday("2016-12-01");
    EXPECT_EQ("hidden/0", displayOf(building.byName["A [1]"].get()));
    EXPECT_EQ("shown/0", displayOf(late));
}

TEST(ScheduleLoading, TheControlGoesWithItsLastReference)
{
    // The timer callback holds the control without a counted reference: no cycle keeps it.
    Building building = makeScheduleBuilding();
    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 1);
    ASSERT_TRUE(control.valid());
    // The observer_ptr watches the control without holding it, so it turns invalid once the
    // control is destroyed.
    osg::observer_ptr<ProgressControl> watch(control.get());
    // Holding the update callback keeps it alive after the control, which tests that the callback
    // does not keep the control alive in turn.
    osg::ref_ptr<osg::Callback> timer = control->getUpdateCallback();
    ASSERT_TRUE(timer.valid());
    // Dropping the only counted reference destroys the control at once, and its task groups with
    // it.
    control = 0;
    EXPECT_FALSE(watch.valid());
    EXPECT_EQ(1u, building.byName["Beam[104]"]->getNumParents()) << "the task groups went with it";
    // The model root is left with no parents, so the control released it as well.
    EXPECT_EQ(0u, building.root->getNumParents());

    // A timer callback that outlives its control does nothing but traverse.
    osgUtil::UpdateVisitor update;
    // Run directly on the model root, the orphaned callback must only traverse and never reach the
    // destroyed control.
    osg::NodeCallback* callback = dynamic_cast<osg::NodeCallback*>(timer.get());
    ASSERT_TRUE(callback);
    (*callback)(building.root.get(), &update);
}

TEST(ScheduleLoading, EmptyInputs)
{
    // create refuses a null model.
    EXPECT_FALSE(ProgressControl::create(0, "[]", "{}", 1)) << "a null node";

    Building building;
    building.add("Slab");
    building.add("Wall [3]");
    // An empty schedule and an empty map still give a valid control, just one with no tasks.
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(building.root.get(), "[]", "{}", 1);
    ASSERT_TRUE(control.valid());
    EXPECT_TRUE(control->getTasks().empty());
    std::string start = "x", end = "y";
    // The range outputs are overwritten with empty strings, not left at "x" and "y", when no task
    // has dates.
    control->getRange(start, end, 3);
    EXPECT_EQ("", start);
    EXPECT_EQ("", end);
    EXPECT_EQ("", control->getToday());
    // With no task groups, no element is touched, so the listed wall still gets no state set.
    control->setAllAlpha(0.5f);   // nothing to do
    EXPECT_FALSE(building.byName["Wall [3]"]->getStateSet());
}

// One create case: the two JSON texts and whether a control is expected.
struct JsonCase
{
    const char* name;
    const char* schedule;
    const char* elementMap;
    bool created;
};

TEST(ScheduleLoading, MalformedTextsFailWithoutAControl)
{
    // 100000 levels of nested arrays, which must be refused like any other malformed schedule.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Every schedule row is checked, even a row of a task the map does not list. Map members are
    // read only for codes the schedule has, so a bad member under code 9 passes. "{}" is taken as
    // an empty schedule, and a bare text as one with no rows, but a non-empty object is refused.
    // The id 4294967296 is 2^32, beyond an int.
    const JsonCase cases[] = {
        {"schedule not JSON", "tasks", "{}", false},
        {"schedule empty", "", "{}", false},
        {"schedule with trailing garbage", R"([{"wbs": "1"}] xyz)", R"({"1": [1]})", false},
        {"schedule with a trailing comma", R"([{"wbs": "1"},])", R"({"1": [1]})", false},
        {"schedule followed by a second value", R"([{"wbs": "1"}] [])", R"({"1": [1]})", false},
        {"schedule nested beyond reason", deep.c_str(), "{}", false},
        {"summary is a text", R"([{"wbs": "1", "summary": "yes"}])", R"({"1": [1]})", false},
        {"a row that is a number", R"([5])", "{}", false},
        {"a row that is a text", R"(["row"])", "{}", false},
        {"a row that is an array", R"([[1]])", "{}", false},
        {"a non-empty object as the schedule", R"({"wbs": "1"})", R"({"1": [1]})", false},
        {"a wbs that is an object", R"([{"wbs": {"a": 1}}])", "{}", false},
        {"element map not JSON", R"([{"wbs": "1"}])", "{1: [1]}", false},
        {"element map with trailing garbage", R"([{"wbs": "1"}])", R"({"1": [1]}})", false},
        {"element map an array", R"([{"wbs": "1"}])", R"([1])", false},
        {"element map an empty array", R"([{"wbs": "1"}])", R"([])", false},
        {"element map a text", R"([{"wbs": "1"}])", R"("ids")", false},
        {"element map a number", R"([{"wbs": "1"}])", "7", false},
        {"a member that is a non-empty object", R"([{"wbs": "1"}])", R"({"1": {"a": 1}})", false},
        {"an id that is a text", R"([{"wbs": "1"}])", R"({"1": ["1"]})", false},
        {"an id too large for an int", R"([{"wbs": "1"}])", R"({"1": [4294967296]})", false},
        {"a bad row of a task the map does not list", R"([{"wbs": "1"}, {"wbs": "9", "name": [1]}])",
         R"({"1": [1]})", false},
        {"a fault after many rows", R"([{"wbs": "1"}, {"wbs": "2"}, {"wbs": "3"} {"wbs": "4"}])", R"({"1": [1]})",
         false},
        // Accepted shapes, for contrast.
        {"comments are allowed", R"(/* head */ [ /* row */ {"wbs": "1"} ])", R"({"1": [1]} // end)", true},
        {"an empty object as the schedule", "{}", "{}", true},
        {"a text as the schedule", R"("none")", "{}", true},
        {"a bad member of no task is never read", R"([{"wbs": "1"}])", R"({"1": [1], "9": [{"x": "y"}]})", true},
        {"numbers read as text where text is expected", R"([{"wbs": 1, "name": 2.5, "startP": 20170605}])",
         R"({"1": [1]})", true},
    };
    for (const JsonCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Building building;
        building.add("E [1]");
        osg::ref_ptr<ProgressControl> control = ProgressControl::create(building.root.get(), c.schedule, c.elementMap, 3);
        EXPECT_EQ(c.created, control.valid());
        // A failed create must release what it built: the element keeps only the model root as
        // parent, and the root's count of 1 is just the building's own reference.
        if (!control.valid())
        {
            // What create built is released: the model keeps no task group as a parent.
            EXPECT_EQ(1u, building.byName["E [1]"]->getNumParents());
            EXPECT_EQ(1, building.root->referenceCount());
        }
    }
}

TEST(ScheduleLoading, LoadTasksFailuresKeepEarlierRowsOnly)
{
    Building building = makeScheduleBuilding();
    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 1);
    ASSERT_TRUE(control.valid());
    ProgressControl::ProgressControlGroup* foundation = taskOf(*control, "1.1");
    ProgressControl::ProgressControlGroup* columns = taskOf(*control, "1.2");

    // None of these texts is valid JSON as a whole, so no row is applied, not even the good rows
    // before the fault. The whole text is parsed before any row is applied.
    const struct { const char* name; const char* json; } notJson[] = {
        {"not JSON", "dates"},
        {"trailing garbage", R"([{"wbs": "1.1", "startA": "2017-01-01"}] x)"},
        {"empty", ""},
        {"a fault after a good row", R"([{"wbs": "1.1", "startA": "2017-01-01"}, {"wbs": "1.2",}])"},
        {"a fault after a bad row", R"([{"wbs": "1.1", "startA": "2017-01-01"}, {"summary": "no"}, [}])"},
    };
    for (const auto& c : notJson)
    {
        EXPECT_FALSE(control->loadTasks(c.json, 2)) << c.name;
        EXPECT_EQ("", foundation->startA()) << c.name << ": nothing changes";
    }

    // A bad row fails the call; rows before it stay loaded, rows after it are not read.
    EXPECT_FALSE(control->loadTasks(R"([{"wbs": "1.1", "startA": "2017-01-01"},
                                        {"wbs": "1.9", "summary": "no"},
                                        {"wbs": "1.2", "startA": "2017-02-02"}])",
                                    2));
    EXPECT_EQ("2017-01-01", foundation->startA());
    EXPECT_EQ("", columns->startA());

    // An empty object is accepted as a schedule with no rows; a non-empty object is refused.
    EXPECT_TRUE(control->loadTasks("{}", 2)) << "an empty object has no rows";
    EXPECT_FALSE(control->loadTasks(R"({"wbs": "1.1"})", 2)) << "a non-empty object is not a schedule";
}

// A model large enough that create matches its elements on several threads: every element joins
// the groups that list it, in address order, as in a small model.
TEST(ScheduleLoading, ALargeModelJoinsEveryElementToItsGroups)
{
    const int kElements = 200000;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    std::vector<osg::ref_ptr<osg::Geode> > geodes;
    geodes.reserve(kElements);
    for (int id = 0; id < kElements; ++id)
    {
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        // Every 1000th element has no id; ids are spread over the tasks out of address order.
        geode->setName(id % 1000 == 999 ? "NoId" : "E [" + std::to_string(id) + "]");
        root->addChild(geode.get());
        geodes.push_back(geode);
    }
    // Task "1.<k+1>" lists the ids with id % 97 == k; task "2" also lists every id divisible by
    // 1001; ids of 96 % 97 are listed by no task.
    std::ostringstream map;
    map << "{";
    for (int k = 0; k < 96; ++k)
    {
        map << (k ? "," : "") << "\"1." << k + 1 << "\": [";
        for (int id = k; id < kElements; id += 97)
            map << (id == k ? "" : ",") << id;
        map << "]";
    }
    map << ", \"2\": [";
    // Task "2" lists 0, 1001, 2002, ... So id 0 also belongs to "1.1", and such elements get two
    // task parents.
    for (int id = 0; id < kElements; id += 1001)
        map << (id ? "," : "") << id;
    map << "]}";
    std::ostringstream schedule;
    schedule << "[";
    for (int k = 0; k < 96; ++k)
        schedule << "{\"wbs\": \"1." << k + 1 << "\", \"startP\": \"2017-01-01\", \"finishP\": \"2017-02-01\"},";
    schedule << "{\"wbs\": \"2\", \"startP\": \"2017-01-01\", \"finishP\": \"2017-02-01\"}]";

    osg::ref_ptr<ProgressControl> control = ProgressControl::create(root.get(), schedule.str(), map.str(), 1);
    ASSERT_TRUE(control.valid());
    std::size_t joined = 0;
    for (const auto& entry : control->getTasks())
    {
        const ProgressControl::ProgressControlGroup* group = entry.second.get();
        const bool both = group->wbs == "2";
        // "1.<k+1>" gives k from the text after "1.": "1.37" gives 36.
        const int k = both ? -1 : std::stoi(group->wbs.substr(2)) - 1;
        for (unsigned int c = 0; c < group->getNumChildren(); ++c)
        {
            // substr(3) of "E [1234]" leaves "1234]", and stoi stops at the bracket.
            const int id = std::stoi(group->getChild(c)->getName().substr(3));
            ASSERT_TRUE(both ? id % 1001 == 0 : id % 97 == k) << group->getChild(c)->getName() << " in " << group->wbs;
            ASSERT_NE(999, id % 1000);
            if (c > 0)
                ASSERT_LT(group->getChild(c - 1), group->getChild(c)) << "children in address order, " << group->wbs;
        }
        joined += group->getNumChildren();
    }
    std::size_t expected = 0;
    for (int id = 0; id < kElements; ++id)
        if (id % 1000 != 999)
            expected += (id % 97 != 96 ? 1 : 0) + (id % 1001 == 0 ? 1 : 0);
    EXPECT_EQ(expected, joined);
}

} // namespace
