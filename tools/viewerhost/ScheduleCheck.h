#ifndef LUMORA_VIEWERHOST_SCHEDULECHECK_H
#define LUMORA_VIEWERHOST_SCHEDULECHECK_H

#include <string>

// Checks a playback's schedule text: a JSON array of task objects whose dates (startP, finishP,
// startA, finishA), where given, are calendar dates written year-month-day. The JSON is read as
// strictly as the engine reads it. "" when sound, else what is wrong, naming the task code for a
// bad date, e.g. `task 1.2: startP "2017-13-45" is not a calendar date`.
std::string checkScheduleText(const std::string& text);

// Checks an element-map text: a JSON object whose members are arrays of whole-number element ids.
std::string checkElementMapText(const std::string& text);

// True for a year-month-day text naming a day of the calendar (any one character between the
// fields, as the engine reads them: "2017-06-05", "2017/6/5").
bool isCalendarDate(const std::string& text);

#endif
