/*
 * Validates the JSON texts of a progress playback before the engine sees them. The schedule is
 * streamed a task at a time through readScheduleElements, with a callback that runs taskProblem on
 * each task. The element map is parsed whole through parseScheduleJson and walked member by
 * member. Dates are split into fields by readDateFields and then checked against the Gregorian
 * calendar. Each check returns "" for a sound text, else one line that uses kindOf to name what
 * was found in place of what was expected.
 */
#include "ScheduleCheck.h"

#include <progress/ScheduleDate.h>
#include <progress/ScheduleJson.h>

#include <json/value.h>

#include <cctype>

namespace {

// The JSON reader's message on one line.
std::string oneLine(const std::string& message)
{
    std::string line;
    bool space = false;
    for (char c : message)
    {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ')
        {
            space = !line.empty();
            continue;
        }
        if (space)
            line += ' ';
        space = false;
        line += c;
    }
    return line;
}

bool isBlank(const std::string& text)
{
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string parseProblem(const std::string& text, Json::Value& root)
{
    // Whitespace-only text gets its own message instead of a parse error.
    if (isBlank(text))
        return "the file is empty";
    std::string error;
    if (!parseScheduleJson(text, root, error))
        return "not valid JSON: " + oneLine(error);
    return "";
}

const char* kindOf(const Json::Value& value)
{
    switch (value.type())
    {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return "a number";
    case Json::stringValue: return "a string";
    case Json::booleanValue: return "true or false";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
    }
    // Reached only for a type outside the cases above.
    return "a value";
}

} // namespace

bool isCalendarDate(const std::string& text)
{
    // The engine takes texts shorter than 8 characters as no date at all.
    if (text.size() < 8)
        return false;
    // readDateFields only splits the text into numbers; the range checks below make them a real
    // day.
    int year = 0, month = 0, day = 0;
    if (!readDateFields(text, year, month, day))
        return false;
    // Month is bounded to 1..12 here, so kDays[month - 1] below stays inside the table.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not, so "1900-02-29" fails and
    // "2000-02-29" passes.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // E.g. month 2 of 2024 gives 28 + 1 = 29 as the last day.
    const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

namespace {

// What is wrong with one task of a schedule ("" when nothing), i its place from 0.
std::string taskProblem(const Json::Value& task, std::size_t i)
{
    // Only these four members are checked; any other member of a task is ignored.
    static const char* const kDateFields[] = {"startP", "finishP", "startA", "finishA"};
    if (!task.isObject())
        return "item " + std::to_string(i + 1) + " of the schedule is " + kindOf(task) + ", not a task object";
    const Json::Value& wbs = task["wbs"];
    // A missing wbs reads as null and is allowed; the task is then named by its place.
    if (!wbs.isString() && !wbs.isNull())
        return "item " + std::to_string(i + 1) + ": \"wbs\" is " + kindOf(wbs) + ", not a task code";
    const std::string code = wbs.isString() ? wbs.asString() : std::string();
    // The task is named by its code when it has one, else by its place from 1: the third task
    // without a code is "item 3".
    const std::string name = code.empty() ? "item " + std::to_string(i + 1) : "task " + code;
    for (const char* field : kDateFields)
    {
        const Json::Value& date = task[field];
        // Missing, null or empty dates are skipped, as a task need not have every date.
        if (date.isNull() || (date.isString() && date.asString().empty()))
            continue;
        if (!date.isString())
            return name + ": " + field + " is " + kindOf(date) + ", not a date text";
        if (!isCalendarDate(date.asString()))
            return name + ": " + field + " \"" + date.asString() + "\" is not a calendar date (write YYYY-MM-DD)";
    }
    return "";
}

} // namespace

std::string checkScheduleText(const std::string& text)
{
    if (isBlank(text))
        return "the file is empty";
    // Read a task at a time, as the engine reads it: a large schedule never becomes one document.
    // The first bad task is named once the whole text has proved to be JSON.
    std::string problem;
    std::size_t index = 0;
    // Returns whether the task was sound; problem keeps the text for the task last checked, and
    // index gives each task its place from 0.
    auto check = [&problem, &index](const Json::Value& task) {
        problem = taskProblem(task, index++);
        return problem.empty();
    };
    bool isArray = true;
    Json::Value root;
    std::string error;
    if (!readScheduleElements(text, check, isArray, root, error))
        return "not valid JSON: " + oneLine(error);
    // Valid JSON that is not an array, e.g. an object, is reported by what root holds.
    if (!isArray)
        return std::string("a schedule is a JSON array of tasks, this file holds ") + kindOf(root);
    return problem;
}

std::string checkElementMapText(const std::string& text)
{
    Json::Value root;
    const std::string problem = parseProblem(text, root);
    if (!problem.empty())
        return problem;
    if (!root.isObject())
        return std::string("an element map is a JSON object of task code -> element ids, this file holds ") +
               kindOf(root);
    // Members are visited in the order getMemberNames gives, which decides which bad member is
    // reported first.
    for (const std::string& code : root.getMemberNames())
    {
        const Json::Value& ids = root[code];
        if (!ids.isArray())
            return "task " + code + ": the element ids are " + kindOf(ids) + ", not an array";
        // Each id must pass isInt; the message counts ids from 1.
        for (Json::ArrayIndex j = 0; j < ids.size(); ++j)
            if (!ids[j].isInt())
                return "task " + code + ": element id " + std::to_string(j + 1) + " is " + kindOf(ids[j]) +
                       ", not a whole number";
    }
    return "";
}
