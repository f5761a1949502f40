#ifndef BIM_PROGRESS_SCHEDULEJSON_H
#define BIM_PROGRESS_SCHEDULEJSON_H

#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

// Parses a schedule or element-map text. Comments are allowed and dropped; anything but white
// space or comments after the value, trailing commas, or nesting deeper than 1000 levels fail.
// Never throws; on failure error says why.
bool parseScheduleJson(const std::string& text, Json::Value& root, std::string& error);

// Reads an element map written in its plain form, an object whose members each hold an array of
// integers within the range of int ({"1.2": [1024, 1025], "1.3": []}), with names without escapes
// and no comments, as parseScheduleJson and Json::Value::asInt would read it (a later member of
// the same name replaces an earlier one). False for any text not in that form, which the caller
// then reads with parseScheduleJson. A million ids read in a fraction of the time.
bool readPlainElementMap(const std::string& text, std::vector<std::pair<std::string, std::vector<int> > >& members);

#endif
