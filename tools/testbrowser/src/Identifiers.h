#ifndef TESTBROWSER_IDENTIFIERS_H
#define TESTBROWSER_IDENTIFIERS_H

#include <npapi/npapi.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// The browser's identifiers: one record per distinct name or integer, made on first request and
// kept for the life of the browser, so identifiers compare by address. Safe on any thread.
class Identifiers
{
public:
    NPIdentifier fromString(const std::string& name);
    NPIdentifier fromInt(int32_t value);
    // A script property key: canonical array indices ("0", "17", not "017") become integer
    // identifiers, as scripts see them; everything else a string identifier.
    NPIdentifier fromKey(const std::string& key);

    // Unknown identifiers (not made here) are reported as neither string nor int.
    bool known(NPIdentifier id) const;
    bool isString(NPIdentifier id) const;
    // The name of a string identifier, or the decimal text of an integer one.
    std::string keyOf(NPIdentifier id) const;
    int32_t intOf(NPIdentifier id) const;

private:
    struct Record
    {
        bool isString;
        std::string name;
        int32_t value;
    };
    const Record* record(NPIdentifier id) const;

    mutable std::mutex _mutex;
    std::unordered_map<std::string, std::unique_ptr<Record>> _strings;
    std::map<int32_t, std::unique_ptr<Record>> _ints;
    std::unordered_map<const void*, const Record*> _all;
};

#endif
