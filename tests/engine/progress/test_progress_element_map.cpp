// The element map read in its plain form and in every other form JSON allows gives the same
// task membership.
#include "test_progress_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace progress_fixture;

namespace {

// Two tasks, codes "1" and "2". The element maps below assign ids to these codes, and any other
// code, such as "9", matches no task.
const char* const kTasks = R"([{"wbs": "1", "startP": "2017-01-01", "finishP": "2017-01-31"},
                               {"wbs": "2", "startP": "2017-02-01", "finishP": "2017-02-28"}])";

// "task:ids" of every task, ids in increasing order, e.g. "1:1,2 2:3"; "null" when create fails.
std::string membership(const std::string& elementMap)
{
    // Five elements whose names carry their ids in brackets, including a negative id and the
    // largest int.
    Building b;
    for (int id : {1, 2, 3, -4, 2147483647})
        b.add("E [" + std::to_string(id) + "]");
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(b.root.get(), kTasks, elementMap, 1);
    if (!control.valid())
        return "null";
    std::string text;
    for (const auto& task : control->getTasks())
    {
        // Tasks come in the map's order, so "1" is written before "2". A task absent from getTasks
        // writes nothing, which is how the expectations show tasks left without elements.
        text += (text.empty() ? "" : " ") + task.second->wbs + ":";
        std::vector<int> ids;
        for (unsigned int c = 0; c < task.second->getNumChildren(); ++c)
            ids.push_back(std::atoi(task.second->getChild(c)->getName().c_str() + 3));
        // Sorted because the expected texts list ids in increasing order, whatever order the
        // children were added in.
        std::sort(ids.begin(), ids.end());
        for (std::size_t i = 0; i < ids.size(); ++i)
            text += (i ? "," : "") + std::to_string(ids[i]);
    }
    return text;
}

TEST(ElementMapForms, PlainAndOtherFormsGiveTheSameTasks)
{
    // Every accepted form must give the plain form's membership: duplicate ids collapse, a
    // repeated member name keeps only its last list, and fractions truncate. An id beyond int, a
    // text id, a trailing comma, a non-object or trailing text make create fail.
    const struct { const char* name; const char* map; const char* tasks; } cases[] = {
        {"plain", R"({"1": [1, 2], "2": [3]})", "1:1,2 2:3"},
        {"plain, no white space", R"({"1":[1,2],"2":[3]})", "1:1,2 2:3"},
        {"negative and largest ids", R"({"1": [-4], "2": [2147483647]})", "1:-4 2:2147483647"},
        {"ids listed twice", R"({"1": [2, 1, 2], "2": [3, 3]})", "1:1,2 2:3"},
        {"a later member of the same name replaces the earlier", R"({"1": [1], "2": [3], "1": [2]})", "1:2 2:3"},
        {"an empty list and an unknown code", R"({"1": [], "2": [3], "9": [1]})", "2:3"},
        {"a comment", "{\"1\": [1], /* note */ \"2\": [3]}", "1:1 2:3"},
        {"a fraction reads as its integer", R"({"1": [1.0, 2.7], "2": [3]})", "1:1,2 2:3"},
        {"an escaped name", R"({"\u0031": [1], "2": [3]})", "1:1 2:3"},
        {"a member that is not a list", R"({"1": [1], "2": "3"})", "1:1"},
        {"an id beyond int", R"({"1": [1], "2": [2147483648]})", "null"},
        {"an id that is a text", R"({"1": ["1"], "2": [3]})", "null"},
        {"a trailing comma", R"({"1": [1], "2": [3],})", "null"},
        {"not an object", R"([1, 2, 3])", "null"},
        {"text after the object", R"({"1": [1]} x)", "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.tasks, membership(c.map)) << c.name;
}

} // namespace
