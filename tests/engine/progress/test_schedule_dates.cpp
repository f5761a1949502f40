// Schedule dates: reading, normalising, differencing and stepping date texts, under a zone
// without daylight saving time and under two zones with it.
#include "progress/ScheduleDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Runs each test under one time zone (POSIX TZ rules, so no zone database is needed).
class ScheduleDates : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        hadTz = old != 0;
        if (hadTz)
            oldTz = old;
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz)
            setenv("TZ", oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    bool hadTz = false;
    std::string oldTz;
};

INSTANTIATE_TEST_SUITE_P(Zones, ScheduleDates,
                         ::testing::Values("UTC0",
                                           // Central Europe: clocks go forward on the last Sunday of March
                                           "CET-1CEST,M3.5.0,M10.5.0/3",
                                           // US Eastern: second Sunday of March to the first Sunday of November
                                           "EST5EDT,M3.2.0,M11.1.0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Utc" : info.index == 1 ? "CentralEurope"
                                                                                          : "UsEastern");
                         });

struct NormalizeCase
{
    const char* name;
    const char* text;
    const char* expected;
};

TEST_P(ScheduleDates, NormalizeReadsThreeFieldsOfAnySeparator)
{
    const NormalizeCase cases[] = {
        {"dashes, no padding", "2017-6-5", "2017-06-05"},
        {"slashes", "2017/6/5", "2017-06-05"},
        {"slashes, padded", "2017/06/05", "2017-06-05"},
        {"dots with a time after", "2017.6.5 12:00", "2017-06-05"},
        {"date and time", "2017-06-05 08:30", "2017-06-05"},
        {"already a schedule date", "2017-06-05", "2017-06-05"},
        {"white space before each number", " 2017- 6- 5", "2017-06-05"},
        {"signs are read", "+2017-+6-+5", "2017-06-05"},
        {"no calendar check", "2017-13-45", "2017-13-45"},
        {"short year padded, rest ignored", "17-6-5xx", "0017-06-05"},
        {"negative year keeps its sign inside the width", "-5-06-05", "-005-06-05"},
        {"too short (7 bytes) is not read", "2017-65", ""},
        {"two fields only", "2017-6", ""},
        {"eight digits are one field", "20170605", ""},
        {"a multi-byte separator leaves one field", "2017年6月5日", ""},
        {"separator followed by no number", "2017-06-xx", ""},
        {"empty", "", ""},
        {"a field too large for an int", "2017-06-99999999999", ""},
        {"a wide year is cut to ten characters", "123456-06-05", "123456-06-"},
    };
    for (const NormalizeCase& c : cases)
        EXPECT_EQ(c.expected, normalizeDate(c.text)) << c.name << ": \"" << c.text << "\"";
}

struct DaysCase
{
    const char* name;
    const char* from;
    const char* to;
    int expected;
};

TEST_P(ScheduleDates, DaysBetweenCountsCalendarDays)
{
    const DaysCase cases[] = {
        {"same day", "2017-06-05", "2017-06-05", 0},
        {"next day", "2017-06-05", "2017-06-06", 1},
        {"day before", "2017-06-06", "2017-06-05", -1},
        {"unset end", "2017-06-05", "", -1},
        {"unset start", "", "2017-06-05", -1},
        {"too short", "2017-6", "2017-06-05", -1},
        {"across a leap day", "2016-02-28", "2016-03-01", 2},
        {"across a month end", "2017-01-30", "2017-02-02", 3},
        {"across a year end", "2016-12-30", "2017-01-02", 3},
        {"a whole leap year", "2016-01-01", "2017-01-01", 366},
        {"across the spring clock change (Europe)", "2017-03-25", "2017-03-27", 2},
        {"across the spring clock change (US)", "2017-03-11", "2017-03-13", 2},
        {"across the autumn clock change (Europe)", "2017-10-28", "2017-10-30", 2},
        {"across the autumn clock change (US)", "2017-11-04", "2017-11-06", 2},
        {"from winter into summer time", "2017-01-15", "2017-07-15", 181},
        {"unnormalised texts", "2017/6/5", "2017.6.15 10:00", 10},
        {"fields outside the calendar roll over", "2017-02-28", "2017-02-30", 2},
    };
    for (const DaysCase& c : cases)
        EXPECT_EQ(c.expected, daysBetween(c.from, c.to)) << c.name << ": " << c.from << " -> " << c.to;
}

struct AddCase
{
    const char* name;
    const char* date;
    int days;
    const char* expected;
};

TEST_P(ScheduleDates, AddDaysStepsCalendarDays)
{
    const AddCase cases[] = {
        {"into the next month", "2017-06-30", 1, "2017-07-01"},
        {"back into the month before", "2017-06-05", -5, "2017-05-31"},
        {"into the next year", "2016-12-31", 1, "2017-01-01"},
        {"onto a leap day", "2016-02-28", 1, "2016-02-29"},
        {"over a non-leap February", "2017-02-28", 1, "2017-03-01"},
        {"zero days normalises", "2017-6-5", 0, "2017-06-05"},
        {"a day outside the calendar rolls over", "2017-02-30", 1, "2017-03-03"},
        {"over the spring clock change (Europe)", "2017-03-25", 1, "2017-03-26"},
        {"past the spring clock change (Europe)", "2017-03-25", 2, "2017-03-27"},
        {"over the spring clock change (US)", "2017-03-11", 1, "2017-03-12"},
        {"over the autumn clock change (Europe)", "2017-10-28", 2, "2017-10-30"},
        {"back over the autumn clock change (US)", "2017-11-06", -2, "2017-11-04"},
        {"a year of days", "2017-06-05", 365, "2018-06-05"},
        {"beyond a 32-bit count of seconds", "2017-06-05", 30000, "2099-07-25"},
        {"unset", "", 3, ""},
        {"too short", "2017-6", 3, ""},
        {"no fields", "someday!", 3, ""},
    };
    for (const AddCase& c : cases)
        EXPECT_EQ(c.expected, addDays(c.date, c.days)) << c.name << ": " << c.date << " + " << c.days;
}

TEST_P(ScheduleDates, DatesConvertToLocalStandardMidnight)
{
    // Whole days apart whatever the season, and the same text gives the same time.
    const std::int64_t winter = dateToTime("2017-01-15");
    const std::int64_t summer = dateToTime("2017-07-15");
    ASSERT_NE(-1, winter);
    ASSERT_NE(-1, summer);
    EXPECT_EQ(0, (summer - winter) % 86400);
    EXPECT_EQ(dateToTime("2017/1/15"), winter);

    // Local midnight in standard time: the zone's standard offset from UTC midnight.
    std::tm utc = std::tm();
    utc.tm_year = 117;
    utc.tm_mon = 0;
    utc.tm_mday = 15;
    const std::int64_t utcMidnight = static_cast<std::int64_t>(timegm(&utc));
    EXPECT_EQ(utcMidnight + timezone, winter);

    // No length test here: a short text with three fields converts.
    EXPECT_NE(-1, dateToTime("17-1-5"));
    EXPECT_EQ(-1, dateToTime("2017-01"));
    EXPECT_EQ(-1, dateToTime(""));
}

TEST_P(ScheduleDates, ExtremeFieldsFailWithoutOverflow)
{
    // Fields at the ends of an int neither crash nor wrap into a plausible date.
    EXPECT_EQ(-1, daysBetween("-2147483648-01-01", "2017-01-01"));
    EXPECT_EQ(-1, dateToTime("2017--2147483648-01"));
    EXPECT_EQ("", addDays("-2147483648-01-01", -1));
    EXPECT_EQ("", normalizeDate("2017-06-2147483648"));
    // Only the first three fields are read; what follows does not matter.
    EXPECT_EQ("2017-06-06", addDays("2017-06-05-2147483648", 1));
    // A step of the largest int lands millions of years ahead, or is refused; it never wraps
    // back into the past.
    const std::string far = addDays("2017-06-05", 2147483647);
    EXPECT_TRUE(far.empty() || std::atoll(far.c_str()) > 5000000) << far;
}

} // namespace
