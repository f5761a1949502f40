#ifndef BIM_PROGRESS_SCHEDULEJSON_H
#define BIM_PROGRESS_SCHEDULEJSON_H

#include <json/value.h>

#include <string>

// Parses a schedule or element-map text. Comments are allowed and dropped; anything but white
// space or comments after the value, trailing commas, or nesting deeper than 1000 levels fail.
// Never throws; on failure error says why.
bool parseScheduleJson(const std::string& text, Json::Value& root, std::string& error);

#endif
