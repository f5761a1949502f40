#ifndef BIM_PROGRESS_SCHEDULEDATE_H
#define BIM_PROGRESS_SCHEDULEDATE_H

#include <bim/Export.h>

#include <cstdint>
#include <string>

// Schedule dates are texts written "%04d-%02d-%02d" (year, month, day); "" is a date that is not
// set. They are compared as texts. The helpers below read a date's three fields from any text of
// the form <int><any one char><int><any one char><int>..., e.g. "2017/6/5" or "2017-06-05 08:30".
//
// Calendar time of a date: local midnight of that day with daylight saving time taken as not in
// effect, in signed 64-bit seconds since the epoch; two such times are always whole days apart,
// so differences and steps of dates are counted in calendar days.

// The schedule date of the text's fields, or "" when the text is shorter than 8 bytes or has no
// three fields. Fields are not checked against the calendar ("2017-13-45" stays as it is); the
// result holds at most ten characters.
BIM_EXPORT std::string normalizeDate(const std::string& text);

// Calendar time of the text's fields (months and days outside the calendar roll over), or -1.
BIM_EXPORT std::int64_t dateToTime(const std::string& text);

// Whole calendar days from `from` to `to` (negative when `to` comes first), or -1 when either
// text is shorter than 8 bytes, has no fields or does not convert.
BIM_EXPORT int daysBetween(const std::string& from, const std::string& to);

// The schedule date `days` calendar days after `date` (before it when negative), or "".
BIM_EXPORT std::string addDays(const std::string& date, int days);

// Reads the three fields of a date text; false when they are not all there or one does not fit
// an int.
BIM_EXPORT bool readDateFields(const std::string& text, int& year, int& month, int& day);

#endif
