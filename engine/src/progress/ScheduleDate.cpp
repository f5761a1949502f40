#include "progress/ScheduleDate.h"

#include <climits>
#include <cstdio>
#include <ctime>

namespace {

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

// Days since 1970-01-01 of a year, month and day, months and days outside the calendar rolling
// over as mktime rolls them (month 13 is January of the next year, day 0 the last day of the
// month before). Both dates of a difference are local midnights in standard time, so counting
// calendar days gives the same result without asking the time zone on every call. False for a
// year that the C library's calendar time cannot hold either.
bool civilDay(int year, int month, int day, std::int64_t& days)
{
    if (year < INT_MIN + 1900 || month == INT_MIN)
        return false;
    std::int64_t y = year;
    std::int64_t monthIndex = std::int64_t(month) - 1;
    std::int64_t carry = monthIndex >= 0 ? monthIndex / 12 : -((-monthIndex + 11) / 12);
    y += carry;
    const std::int64_t m = monthIndex - carry * 12 + 1;   // 1 to 12
    // Days from civil (proleptic Gregorian calendar).
    const std::int64_t yy = y - (m <= 2 ? 1 : 0);
    const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const std::int64_t yoe = yy - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    days = era * 146097 + doe - 719468 + (std::int64_t(day) - 1);
    return true;
}

// Year, month and day of a day count since 1970-01-01.
void civilDate(std::int64_t days, std::int64_t& year, int& month, int& day)
{
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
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
    int y1 = 0, m1 = 0, d1 = 0, y2 = 0, m2 = 0, d2 = 0;
    if (from.size() < 8 || !readDateFields(from, y1, m1, d1))
        return -1;
    if (to.size() < 8 || !readDateFields(to, y2, m2, d2))
        return -1;
    std::int64_t a = 0, b = 0;
    if (!civilDay(y1, m1, d1, a) || !civilDay(y2, m2, d2, b))
        return -1;
    const std::int64_t days = b - a;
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
    std::int64_t start = 0;
    if (!civilDay(year, month, day, start))
        return std::string();
    std::int64_t y = 0;
    int m = 0, d = 0;
    civilDate(start + days, y, m, d);
    if (y > INT_MAX || y < std::int64_t(INT_MIN) + 1900)
        return std::string();
    return formatDate(y, m, d, 64);
}
