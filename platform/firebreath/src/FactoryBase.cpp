/*
 * Parses the plug-in's MIME description string into pairs of type and description, and answers
 * lookups from it. Each lookup parses the whole string again; no result is kept.
 */
#include <firebreath/FactoryBase.h>

#include <vector>

namespace FB {

namespace {

struct MimeEntry
{
    std::string type;
    std::string description;
};

// "type:extensions:description;" entries.
std::vector<MimeEntry> mimeEntries(const std::string& description)
{
    std::vector<MimeEntry> entries;
    std::string::size_type start = 0;
    while (start < description.size())
    {
        std::string::size_type end = description.find(';', start);
        if (end == std::string::npos)
            end = description.size();
        const std::string entry = description.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        const std::string::size_type first = entry.find(':');
        MimeEntry e;
        e.type = entry.substr(0, first);
        if (first != std::string::npos)
        {
            const std::string::size_type second = entry.find(':', first + 1);
            if (second != std::string::npos)
                e.description = entry.substr(second + 1);
        }
        entries.push_back(e);
    }
    return entries;
}

} // namespace

std::string FactoryBase::getPluginName()
{
    return getPluginIdentity().name;
}

std::string FactoryBase::getMIMEDescription()
{
    return getPluginIdentity().mimeDescription;
}

std::string FactoryBase::getPluginDescription(const std::string& mimetype)
{
    for (const MimeEntry& e : mimeEntries(getMIMEDescription()))
        if (e.type == mimetype)
            return e.description;
    return "Unknown Description";
}

std::string FactoryBase::getDefaultMimeType()
{
    // Empty string when the description holds no entries.
    const std::vector<MimeEntry> entries = mimeEntries(getMIMEDescription());
    return entries.empty() ? std::string() : entries.front().type;
}

} // namespace FB
