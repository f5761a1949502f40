// Schedule dates: reading a date's fields, normalising, calendar times, day differences and steps.
#include "progress/ScheduleDate.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string::size_type split = text.find('\n');
    const std::string first = text.substr(0, split);
    const std::string second = split == std::string::npos ? std::string() : text.substr(split + 1);

    int year = 0, month = 0, day = 0;
    readDateFields(first, year, month, day);
    const std::string date = normalizeDate(first);
    if (date.size() > 10)
        __builtin_trap();   // a schedule date holds at most ten characters
    dateToTime(first);
    daysBetween(first, second);

    int days = 0;
    if (size >= sizeof(days))
        std::memcpy(&days, data + size - sizeof(days), sizeof(days));
    addDays(date, days);
    addDays(first, days % 100000);
    return 0;
}
