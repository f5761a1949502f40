#include "progress/ScheduleJson.h"

#include <json/reader.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <unordered_map>
#include <memory>

namespace {

// The reader of schedules; a byte-order mark is skipped at the start of a whole text only.
std::unique_ptr<Json::CharReader> scheduleReader(bool wholeText)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = false;
    builder["strictRoot"] = false;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowSingleQuotes"] = false;
    builder["stackLimit"] = 1000;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    builder["allowSpecialFloats"] = false;
    builder["skipBom"] = wholeText;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

bool parseRange(Json::CharReader& reader, const char* begin, const char* end, Json::Value& root, std::string& error)
{
    try
    {
        root = Json::Value();
        return reader.parse(begin, end, &root, &error);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

// Line and column (from 1) of a place in a text, counted as the JSON reader counts them.
void lineAndColumn(const char* begin, const char* at, int& line, int& column)
{
    line = 1;
    const char* lineStart = begin;
    for (const char* p = begin; p < at; ++p)
    {
        if (*p == '\r')
        {
            if (p + 1 < at && p[1] == '\n')
                ++p;
            ++line;
            lineStart = p + 1;
        }
        else if (*p == '\n')
        {
            ++line;
            lineStart = p + 1;
        }
    }
    column = int(at - lineStart) + 1;
}

std::string locationText(int line, int column)
{
    return "Line " + std::to_string(line) + ", Column " + std::to_string(column);
}

// The reader's messages name places in the element read: named again in the whole text.
std::string placedInText(const std::string& message, const char* text, const char* elementBegin)
{
    int baseLine, baseColumn;
    lineAndColumn(text, elementBegin, baseLine, baseColumn);
    std::string out;
    std::size_t p = 0;
    for (;;)
    {
        const std::size_t at = message.find("Line ", p);
        int line = 0, column = 0, used = 0;
        if (at == std::string::npos ||
            std::sscanf(message.c_str() + at, "Line %d, Column %d%n", &line, &column, &used) != 2)
        {
            out.append(message, p, std::string::npos);
            return out;
        }
        out.append(message, p, at - p);
        if (line == 1)
            column += baseColumn - 1;
        line += baseLine - 1;
        out += locationText(line, column);
        p = at + std::size_t(used);
    }
}

std::string errorAt(const char* text, const char* at, const char* message)
{
    int line, column;
    lineAndColumn(text, at, line, column);
    return "* " + locationText(line, column) + "\n  " + message + "\n";
}

// Moves past white space and comments as the JSON reader reads them; false at a comment that
// does not end.
bool skipSpace(const char*& p, const char* end)
{
    while (p < end)
    {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            ++p;
        else if (c == '/' && p + 1 < end && p[1] == '*')
        {
            const char* close = p + 2;
            while (close + 1 < end && !(close[0] == '*' && close[1] == '/'))
                ++close;
            if (close + 1 < end)
                p = close + 2;
            else if (p + 2 < end && end[-1] == '/')
                p = end;   // the reader also takes a text's last '/' for the comment's end
            else
                return false;
        }
        else if (c == '/' && p + 1 < end && p[1] == '/')
        {
            p += 2;
            while (p < end && *p != '\n' && *p != '\r')
                ++p;
        }
        else
            break;
    }
    return true;
}

// Moves to the end of one array element: the ',' or closing bracket at its own depth, or the end
// of the text (the reader takes a zero byte between values for the end too). Strings and comments
// are stepped over; whether the element is sound is left to the reader. Gives up (false) at
// nesting deeper than the reader takes.
bool findElementEnd(const char*& p, const char* end, bool& sawComment)
{
    int depth = 0;
    sawComment = false;
    while (p < end)
    {
        const char c = *p;
        if (c == '"')
        {
            for (++p; p < end && *p != '"'; ++p)
                if (*p == '\\')
                    ++p;
            if (p < end)
                ++p;
            continue;
        }
        if (c == '/' && p + 1 < end && (p[1] == '*' || p[1] == '/'))
        {
            sawComment = true;
            if (!skipSpace(p, end))
                p = end;
            continue;
        }
        if (c == '[' || c == '{')
        {
            if (++depth > 900)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            if (depth == 0)
                return true;
            --depth;
        }
        else if ((c == ',' && depth == 0) || c == '\0')
            return true;
        ++p;
    }
    return true;
}

} // namespace

bool parseScheduleJson(const std::string& text, Json::Value& root, std::string& error)
{
    std::unique_ptr<Json::CharReader> reader = scheduleReader(true);
    const char* begin = text.data();
    return parseRange(*reader, begin, begin + text.size(), root, error);
}

bool readScheduleElements(const std::string& text, const std::function<bool(const Json::Value&)>& each,
                          bool& isArray, Json::Value& otherRoot, std::string& error)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        p += 3;
    const char* first = p;
    isArray = skipSpace(first, end) && first < end && *first == '[';
    if (!isArray)
        return parseScheduleJson(text, otherRoot, error);

    std::unique_ptr<Json::CharReader> reader = scheduleReader(false);
    bool giving = true;
    Json::Value element;
    // An empty array is "[" and "]" with white space between, not comments (as the reader has it).
    p = first + 1;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    if (p < end && *p == ']')
        ++p;
    else
    {
        // The rest of the text read whole, from the element `given` on.
        auto readWhole = [&](Json::ArrayIndex given) {
            Json::Value root;
            if (!parseScheduleJson(text, root, error))
                return false;
            for (Json::ArrayIndex i = given; giving && i < root.size(); ++i)
                giving = each(root[i]);
            return true;
        };
        for (Json::ArrayIndex given = 0;; ++given)
        {
            const char* elementBegin = p;
            bool sawComment = false;
            // Nesting this deep is read whole, as the reader's own depth limit decides.
            if (!findElementEnd(p, end, sawComment))
                return readWhole(given);
            if (!parseRange(*reader, elementBegin, p, element, error))
            {
                // After a comment in an object the reader takes any token for the separator
                // (a bracket too), which the element's bounds do not follow: such a text is
                // judged whole.
                if (sawComment)
                    return readWhole(given);
                error = placedInText(error, begin, elementBegin);
                return false;
            }
            if (giving)
                giving = each(element);
            if (p < end && *p == ',')
            {
                ++p;
                continue;
            }
            if (p < end && *p == ']')
            {
                ++p;
                break;
            }
            error = errorAt(begin, p, "Missing ',' or ']' in array declaration");
            return false;
        }
    }
    // The reader ends the text at a zero byte.
    if (!skipSpace(p, end) || (p != end && *p != '\0'))
    {
        error = errorAt(begin, p, "Extra non-whitespace after JSON value.");
        return false;
    }
    return true;
}

namespace {

struct PlainReader
{
    const char* p;
    const char* end;

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    bool take(char c)
    {
        skipSpace();
        if (p < end && *p == c)
        {
            ++p;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        skipSpace();
        return p < end && *p == c;
    }
    // A name without escapes or control characters.
    bool name(std::string& out)
    {
        if (!take('"'))
            return false;
        const char* begin = p;
        while (p < end && *p != '"')
        {
            if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20)
                return false;
            ++p;
        }
        if (p == end)
            return false;
        out.assign(begin, p);
        ++p;
        return true;
    }
    // An integer without fraction, exponent or leading zeros, within the range of int.
    bool integer(int& out)
    {
        skipSpace();
        bool negative = false;
        if (p < end && *p == '-')
        {
            negative = true;
            ++p;
        }
        const char* digits = p;
        long long value = 0;
        while (p < end && *p >= '0' && *p <= '9')
        {
            value = value * 10 + (*p - '0');
            if (p - digits >= 10)
                return false;
            ++p;
        }
        if (p == digits || (p - digits > 1 && *digits == '0'))
            return false;
        if (p < end && (*p == '.' || *p == 'e' || *p == 'E'))
            return false;
        if (negative)
            value = -value;
        if (value < INT_MIN || value > INT_MAX)
            return false;
        out = static_cast<int>(value);
        return true;
    }
};

} // namespace

bool readPlainElementMap(const std::string& text, std::vector<std::pair<std::string, std::vector<int> > >& members)
{
    members.clear();
    PlainReader r{text.data(), text.data() + text.size()};
    if (!r.take('{'))
        return false;
    std::unordered_map<std::string, std::size_t> seen;
    if (!r.take('}'))
    {
        for (;;)
        {
            std::string name;
            if (!r.name(name) || !r.take(':') || !r.take('['))
                return false;
            std::vector<int> ids;
            if (!r.take(']'))
            {
                for (;;)
                {
                    int id;
                    if (!r.integer(id))
                        return false;
                    ids.push_back(id);
                    if (r.take(','))
                        continue;
                    if (r.take(']'))
                        break;
                    return false;
                }
            }
            auto found = seen.find(name);
            if (found != seen.end())
                members[found->second].second.swap(ids);
            else
            {
                seen.emplace(name, members.size());
                members.emplace_back(std::move(name), std::move(ids));
            }
            if (r.take(','))
                continue;
            if (r.take('}'))
                break;
            return false;
        }
    }
    r.skipSpace();
    return r.p == r.end;
}
