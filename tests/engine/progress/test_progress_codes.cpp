// Task-code order and the element id read from a geode's name.
#include <bim/ProgressControl.h>

#include "progress/ElementId.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The three outcomes a case can expect. SAME means neither code sorts before the other, which a
// map keyed by this order treats as one key.
enum Order { BEFORE, SAME, AFTER };

// One comparison to check: the order code a should take against code b, with a name printed when
// it fails.
struct OrderCase
{
    const char* name;
    const char* a;
    const char* b;
    Order expected;
};

// Wording for the failure message, so a failed case reads like: "1.9" should sort before "1.10",
// sorts after.
const char* orderName(Order o)
{
    return o == BEFORE ? "before" : o == SAME ? "the same key as" : "after";
}

TEST(TaskCodeOrder, ComparesComponentsAsNumbers)
{
    // Each component compares as a number. "1.9" sorts before "1.10" because 9 < 10, where text
    // order would put "1.10" first since '1' < '9'. "1." sorts after "1" because it holds one more
    // component.
    const OrderCase cases[] = {
        {"numeric, not text, order", "1.9", "1.10", BEFORE},
        {"a prefix sorts first", "1.2", "1.2.1", BEFORE},
        {"leading zeros do not count", "1.2", "1.02", SAME},
        {"equal codes", "3.4.5", "3.4.5", SAME},
        {"first component decides", "2", "10.1", BEFORE},
        {"letters read as 0", "A.1", "B.1", SAME},
        {"a letter component is 0", "1.x", "1.0", SAME},
        {"number after letters reads 0", "1.a5", "1.0", SAME},
        {"digits before letters count", "1.5a", "1.5b", SAME},
        {"empty code is 0", "", "0", SAME},
        {"empty before a longer code", "", "0.1", BEFORE},
        {"negative components", "-1", "0", BEFORE},
        {"minus zero is zero", "-0.3", "0.3", SAME},
        {"plus sign", "+4.1", "4.1", SAME},
        {"white space before a number", "1. 7", "1.7", SAME},
        {"components beyond an int, by value", "1.99999999999999999999", "1.99999999999999999998", AFTER},
        {"a huge component after a small one", "1.3", "1.4294967296", BEFORE},
        {"negative huge components", "-99999999999", "-99999999998", BEFORE},
        {"a trailing dot is a further component", "1.", "1", AFTER},
    };
    ProgressControl::wbsLess less;
    for (const OrderCase& c : cases)
    {
        // Two calls give all three outcomes: a before b, else b before a, else neither. Neither is
        // the equivalence a strict weak order leaves for keys such as "1.2" and "1.02".
        const Order got = less(c.a, c.b) ? BEFORE : less(c.b, c.a) ? AFTER : SAME;
        EXPECT_EQ(c.expected, got) << c.name << ": \"" << c.a << "\" should sort " << orderName(c.expected)
                                   << " \"" << c.b << "\", sorts " << orderName(got);
    }
}

TEST(TaskCodeOrder, SortsASchedule)
{
    std::vector<std::string> codes = {"2", "1.10", "1.2.1", "1.9", "1.2", "10", "1", "1.1"};
    // Sorting with the comparer must give numeric order, so "1.10" lands after "1.9" and "10"
    // after "2".
    std::sort(codes.begin(), codes.end(), ProgressControl::wbsLess());
    const std::vector<std::string> expected = {"1", "1.1", "1.2", "1.2.1", "1.9", "1.10", "2", "10"};
    EXPECT_EQ(expected, codes);

    // A map keyed by the order keeps one entry for codes of one key.
    ProgressControl::TaskMap tasks;
    // "1.02" hits the key of "1.2", and "0.2" hits the key of "A.2" because letters read as 0, so
    // four assignments leave two entries.
    tasks["1.2"] = new ProgressControl::ProgressControlGroup;
    tasks["1.02"] = new ProgressControl::ProgressControlGroup;
    tasks["A.2"] = new ProgressControl::ProgressControlGroup;
    tasks["0.2"] = new ProgressControl::ProgressControlGroup;
    EXPECT_EQ(2u, tasks.size());
}

// One geode name and the element id expected from it.
struct IdCase
{
    const char* name;
    const char* geodeName;
    int expected;
};

TEST(ElementIdOfName, ReadsBracketsElseLastColonField)
{
    // Brackets are read first, and the last pair wins. Without a usable pair, the field after the
    // last colon is read. -1 means no id, as for "Slab" or an id beyond int.
    const IdCase cases[] = {
        {"brackets", "Wall [1024]", 1024},
        {"the last brackets", "a[1]b[22]", 22},
        {"colon fields", "Door:Single:4711", 4711},
        {"empty brackets fall back to the colon", "x[]:17", 17},
        {"brackets without a number read 0", "[abc]", 0},
        {"no brackets, no colon", "Slab", -1},
        {"empty name", "", -1},
        {"one colon is enough", "Pipe:88", 88},
        {"nothing after the colon reads 0", "Pipe:", 0},
        {"number then text inside brackets", "Beam [77 steel]", 77},
        {"white space and sign inside brackets", "Col [ -5]", -5},
        {"closing bracket before the opening one reads to the end", "w]x[31", 31},
        {"brackets win over a later colon", "a[5]:7", 5},
        {"a lone opening bracket falls back to the colon", "Door:[12", 0},
        {"an id too large for an int is no id", "Wall [99999999999]", -1},
        {"the largest int", "Wall [2147483647]", 2147483647},
    };
    // Each failure names the case and the geode name it parsed.
    for (const IdCase& c : cases)
        EXPECT_EQ(c.expected, parseElementId(c.geodeName)) << c.name << ": \"" << c.geodeName << "\"";
}

} // namespace
