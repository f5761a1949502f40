// Schedules are read one element at a time: what that gives must be what reading the whole text
// as one document gives, for sound texts and faulty ones alike.
#include "progress/ScheduleJson.h"

#include <gtest/gtest.h>

#include <json/writer.h>

#include <string>
#include <vector>

namespace {

std::string written(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// For each text, reads it once whole through parseScheduleJson and once element by element through
// readScheduleElements, then requires the same verdict, the same answer to whether the top value
// is an array, and equal output element for element. The faulty and odd cases check that the
// element reader neither accepts nor refuses anything the whole-document reader treats
// differently.
TEST(ScheduleElements, GiveWhatTheWholeDocumentHolds)
{
    // Two nesting depths, one either side of the depth the reader takes, as the case names say;
    // the test only needs both readers to agree on each.
    const std::string deep = "[" + std::string(950, '[') + std::string(950, ']') + "]";
    const std::string tooDeep = "[" + std::string(1200, '[') + std::string(1200, ']') + "]";
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"an empty array", "[]"},
        {"blank around and between", " \n[ {\"wbs\": \"1\"} ,\r\n {\"wbs\": \"2\"}\t]\n"},
        {"a byte-order mark", "\xEF\xBB\xBF[{\"wbs\": \"1\"}]"},
        {"comments everywhere", "// head\n[ /* a ] , */ {\"wbs\": \"1\" /* } */}, // , ]\n {\"wbs\": \"]\"} ] /* end */"},
        {"brackets and quotes inside texts", R"([{"name": "a ] b }, \" [ {"}, "x,y", ["]"]])"},
        {"scalars and nesting", R"([1, -2.5e3, true, null, "t", [1, [2, {"a": [3]}]], {}])"},
        {"nesting as deep as the reader takes", deep},
        {"nesting deeper than the reader takes", tooDeep},
        {"not an array", R"({"wbs": "1"})"},
        {"a text", R"("text")"},
        {"empty", ""},
        {"only blank", "  \n "},
        {"a trailing comma", R"([{"wbs": "1"},])"},
        {"an empty element", R"([1,,2])"},
        {"a missing comma", R"([{"wbs": "1"} {"wbs": "2"}])"},
        {"a closing brace for a bracket", R"([1, 2})"},
        {"a crossed bracket inside an element", R"([{"a": [1}, 2])"},
        {"no closing bracket", R"([{"wbs": "1"})"},
        {"an open string", R"([{"wbs": "1])"},
        {"an open comment", "[1] /* end"},
        {"a second value", R"([1] [2])"},
        {"garbage after", R"([1] x)"},
        {"a lone slash", R"([1 / 2])"},
        {"a bad escape", R"(["\q"])"},
        {"a bad number late", R"([1, 2, 3, 01])"},
        // The reader's own habits, which reading element by element keeps.
        {"a zero byte ends the text", std::string("[1, 2]\0 garbage", 15)},
        {"a zero byte inside the array", std::string("[1\0]", 4)},
        {"a byte-order mark inside the array", "[\xEF\xBB\xBF" "1]"},
        {"an open comment ended by the text's last slash", "[1] /* no end /"},
        {"only a comment in the brackets", "[ /* none */ ]"},
        {"a token after a comment taken for a separator", R"([{"a": "1" /* c */ {"b": [2]}])"},
        {"a bracket after a comment taken for a separator", R"([{"a": 1 /* c */ ["b": 2}, 3])"},
    };
    // Each case is independent: fresh values and errors are declared inside the loop so nothing
    // carries over from a previous text.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Json::Value whole;
        std::string wholeError;
        const bool wholeRead = parseScheduleJson(c.text, whole, wholeError);

        std::vector<std::string> elements;
        bool isArray = true;
        Json::Value other;
        std::string error;
        // The callback keeps every element and returns true so reading goes on to the end; isArray
        // and other report a top-level value that is not an array.
        const bool read = readScheduleElements(
            c.text, [&elements](const Json::Value& e) { elements.push_back(written(e)); return true; }, isArray, other,
            error);
        // An assertion rather than an expectation: once the verdicts differ, comparing contents
        // would mean nothing.
        ASSERT_EQ(wholeRead, read) << wholeError << " / " << error;
        if (!read)
        {
            // A refused text must still explain itself; the wording is not compared with
            // wholeError, only the verdict must match.
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_EQ(whole.isArray(), isArray);
        if (!isArray)
        {
            EXPECT_EQ(written(whole), written(other));
            continue;
        }
        // Counts are checked first so the loop below never indexes past the shorter side.
        ASSERT_EQ(whole.size(), elements.size());
        for (Json::ArrayIndex i = 0; i < whole.size(); ++i)
            EXPECT_EQ(written(whole[i]), elements[i]) << "element " << i;
    }
}

TEST(ScheduleElements, AFaultIsPlacedInTheWholeText)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* place;
    } cases[] = {
        {"inside the third element", "[\n  {\"wbs\": \"1\"},\n  {\"wbs\": \"2\"},\n  {\"wbs\": 3x}\n]", "Line 4, Column"},
        {"on the first line", "[1, 2, tru]", "Line 1, Column 8"},
        {"between elements", "[1,\n 2\n 3]", "Line 3, Column 2"},
        {"after the array", "[1]\n\n  x", "Line 3, Column 3"},
    };
    for (const auto& c : cases)
    {
        bool isArray = true;
        Json::Value other;
        std::string error;
        EXPECT_FALSE(readScheduleElements(c.text, [](const Json::Value&) { return true; }, isArray, other, error))
            << c.name;
        EXPECT_NE(std::string::npos, error.find(c.place)) << c.name << ": " << error;
    }
}

// A callback returning false stops delivery after the first element, yet the verdict still covers
// the whole text: "[1, 2, 3]" succeeds and "[1, 2, 3,]" fails, each after exactly one element was
// given.
TEST(ScheduleElements, StoppingTheElementsStillChecksTheText)
{
    int given = 0;
    bool isArray = true;
    Json::Value other;
    std::string error;
    auto firstOnly = [&given](const Json::Value&) { ++given; return false; };
    EXPECT_TRUE(readScheduleElements("[1, 2, 3]", firstOnly, isArray, other, error));
    EXPECT_EQ(1, given);
    // Reset so the second count shows only what the second read delivered.
    given = 0;
    EXPECT_FALSE(readScheduleElements("[1, 2, 3,]", firstOnly, isArray, other, error)) << "the fault after still counts";
    EXPECT_EQ(1, given);
}

} // namespace
