#include "progress/ScheduleDate.h"

#include <climits>
#include <cstdio>
#include <ctime>

namespace {

const std::int64_t kSecondsPerDay = 86400;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One decimal integer as scanf's %d reads it: white space skipped, an optional sign, at least
// one digit. A value that does not fit an int fails instead of overflowing.
bool readInt(const std::string& text, std::size_t& pos, int& value)
{
    std::size_t p = pos;
    while (p < text.size() && isSpace(text[p]))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
    {
        negative = text[p] == '-';
        ++p;
    }
    if (p >= text.size() || text[p] < '0' || text[p] > '9')
        return false;
    std::int64_t magnitude = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
    {
        magnitude = magnitude * 10 + (text[p] - '0');
        if (magnitude > std::int64_t(INT_MAX) + 1)
            return false;
    }
    const std::int64_t v = negative ? -magnitude : magnitude;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    value = int(v);
    pos = p;
    return true;
}

// Exactly one character of any kind, white space included (scanf's %*c).
bool skipOne(const std::string& text, std::size_t& pos)
{
    if (pos >= text.size())
        return false;
    ++pos;
    return true;
}

std::string formatDate(std::int64_t year, int month, int day, std::size_t maxLength)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%04lld-%02d-%02d", static_cast<long long>(year), month, day);
    std::string text(buffer);
    if (text.size() > maxLength)
        text.resize(maxLength);
    return text;
}

std::int64_t fieldsToTime(int year, int month, int day)
{
    // tm_year counts from 1900; keep the subtraction inside int.
    if (year < INT_MIN + 1900)
        return -1;
    if (month == INT_MIN)
        return -1;
    std::tm fields = std::tm();
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;   // mktime rolls months outside 0-11 into the years around
    fields.tm_mday = day;
    fields.tm_hour = 0;
    fields.tm_min = 0;
    fields.tm_sec = 0;
    fields.tm_isdst = 0;
    const std::time_t t = std::mktime(&fields);
    return static_cast<std::int64_t>(t);
}

} // namespace

bool readDateFields(const std::string& text, int& year, int& month, int& day)
{
    std::size_t pos = 0;
    int y = 0, m = 0, d = 0;
    if (!readInt(text, pos, y) || !skipOne(text, pos) || !readInt(text, pos, m) || !skipOne(text, pos) ||
        !readInt(text, pos, d))
        return false;
    year = y;
    month = m;
    day = d;
    return true;
}

std::string normalizeDate(const std::string& text)
{
    if (text.size() < 8)
        return std::string();
    int year = 0, month = 0, day = 0;
    if (!readDateFields(text, year, month, day))
        return std::string();
    return formatDate(year, month, day, 10);
}

std::int64_t dateToTime(const std::string& text)
{
    int year = 0, month = 0, day = 0;
    if (!readDateFields(text, year, month, day))
        return -1;
    return fieldsToTime(year, month, day);
}

int daysBetween(const std::string& from, const std::string& to)
{
    int year = 0, month = 0, day = 0;
    if (from.size() < 8 || !readDateFields(from, year, month, day))
        return -1;
    if (to.size() < 8 || !readDateFields(to, year, month, day))
        return -1;
    const std::int64_t a = dateToTime(from);
    const std::int64_t b = dateToTime(to);
    if (a == -1 || b == -1)
        return -1;
    const std::int64_t days = (b - a) / kSecondsPerDay;
    // Room for the +1 that the day counts add.
    if (days > INT_MAX - 1)
        return INT_MAX - 1;
    if (days < INT_MIN)
        return INT_MIN;
    return int(days);
}

std::string addDays(const std::string& date, int days)
{
    int year = 0, month = 0, day = 0;
    if (date.size() < 8 || !readDateFields(date, year, month, day))
        return std::string();
    const std::int64_t start = fieldsToTime(year, month, day);
    if (start == -1)
        return std::string();
    const std::int64_t sum = start + std::int64_t(days) * kSecondsPerDay;
    const std::time_t t = static_cast<std::time_t>(sum);
    std::tm local = std::tm();
    if (!localtime_r(&t, &local))
        return std::string();
    return formatDate(std::int64_t(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday, 64);
}
