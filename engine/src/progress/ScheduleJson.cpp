#include "progress/ScheduleJson.h"

#include <json/reader.h>

#include <exception>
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
