#ifndef BIM_PROGRESS_SCHEDULEJSON_H
#define BIM_PROGRESS_SCHEDULEJSON_H

#include <json/value.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Parses a schedule or element-map text. Comments are allowed and dropped; anything but white
// space or comments after the value, trailing commas, or nesting deeper than 1000 levels fail.
// Never throws; on failure error says why.
bool parseScheduleJson(const std::string& text, Json::Value& root, std::string& error);

// Reads a schedule text, a JSON array, one element at a time: a schedule of hundreds of megabytes
// never becomes one document in memory. each(element) receives the elements in order, each as
// parseScheduleJson would give it, while it returns true; the whole text is checked all the same,
// exactly as parseScheduleJson checks it. A root that is not an array is parsed whole into
// otherRoot (isArray false) and no element is given. False when the text is not JSON, with error
// naming the line and column in the whole text; elements before the fault may have been given.
bool readScheduleElements(const std::string& text, const std::function<bool(const Json::Value&)>& each,
                          bool& isArray, Json::Value& otherRoot, std::string& error);

// Reads an element map written in its plain form, an object whose members each hold an array of
// integers within the range of int ({"1.2": [1024, 1025], "1.3": []}), with names without escapes
// and no comments, as parseScheduleJson and Json::Value::asInt would read it (a later member of
// the same name replaces an earlier one). False for any text not in that form, which the caller
// then reads with parseScheduleJson. A million ids read in a fraction of the time.
bool readPlainElementMap(const std::string& text, std::vector<std::pair<std::string, std::vector<int> > >& members);

#endif
