/*
 * Interns NPAPI identifiers: each distinct string or integer gets one heap record, owned by a
 * per-kind map, and the record's address is the NPIdentifier handed out. A second index keyed by
 * address lets the lookups accept only identifiers made here, so a foreign pointer is never
 * dereferenced. One mutex guards all three maps.
 */
#include "Identifiers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

NPIdentifier Identifiers::fromString(const std::string& name)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _strings.find(name);
    if (it != _strings.end())
        return const_cast<Record*>(it->second.get());
    std::unique_ptr<Record> record(new Record{true, name, 0});
    Record* raw = record.get();
    _strings.emplace(name, std::move(record));
    // Registering the address in _all is what lets isString, keyOf and intOf recognise the
    // identifier.
    _all.emplace(raw, raw);
    return raw;
}

NPIdentifier Identifiers::fromInt(int32_t value)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _ints.find(value);
    if (it != _ints.end())
        return it->second.get();
    std::unique_ptr<Record> record(new Record{false, std::string(), value});
    Record* raw = record.get();
    _ints.emplace(value, std::move(record));
    _all.emplace(raw, raw);
    return raw;
}

NPIdentifier Identifiers::fromKey(const std::string& key)
{
    // "17" and "0" pass this test, while "017", "-1" and "" do not. Allowing at most 10 digits
    // keeps strtoll from overflowing, so the INT32_MAX test alone splits "2147483647" (an integer)
    // from "2147483648" (a string).
    const bool digits = !key.empty() && key.size() <= 10 &&
                        key.find_first_not_of("0123456789") == std::string::npos &&
                        (key == "0" || key[0] != '0');
    if (digits)
    {
        errno = 0;
        const long long value = std::strtoll(key.c_str(), nullptr, 10);
        if (errno == 0 && value <= INT32_MAX)
            return fromInt(static_cast<int32_t>(value));
    }
    return fromString(key);
}

const Identifiers::Record* Identifiers::record(NPIdentifier id) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _all.find(id);
    // Records are never erased, so the returned pointer stays valid after the lock is dropped.
    return it == _all.end() ? nullptr : it->second;
}

bool Identifiers::known(NPIdentifier id) const
{
    return record(id) != nullptr;
}

bool Identifiers::isString(NPIdentifier id) const
{
    const Record* r = record(id);
    return r && r->isString;
}

std::string Identifiers::keyOf(NPIdentifier id) const
{
    const Record* r = record(id);
    if (!r)
        return std::string();
    // An integer identifier for 42 gives "42".
    return r->isString ? r->name : std::to_string(r->value);
}

int32_t Identifiers::intOf(NPIdentifier id) const
{
    const Record* r = record(id);
    return (r && !r->isString) ? r->value : INT32_MIN;
}
