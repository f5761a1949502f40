#include "progress/ScheduleJson.h"

#include <json/reader.h>

#include <climits>
#include <exception>
#include <unordered_map>
#include <memory>

bool parseScheduleJson(const std::string& text, Json::Value& root, std::string& error)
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
    try
    {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        root = Json::Value();
        const char* begin = text.data();
        return reader->parse(begin, begin + text.size(), &root, &error);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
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
