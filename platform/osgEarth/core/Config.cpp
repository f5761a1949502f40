#include <osgEarth/Config>

#include <algorithm>
#include <cctype>

namespace osgEarth {

std::string toLower(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool asBool(const std::string& text, bool defaultValue)
{
    const std::string lower = toLower(text);
    if (lower == "true" || lower == "yes" || lower == "on")
        return true;
    if (lower == "false" || lower == "no" || lower == "off")
        return false;
    return defaultValue;
}

void Config::setReferrer(const std::string& referrer)
{
    _referrer = referrer;
    for (Config& child : _children)
        child.setReferrer(referrer);
}

void Config::inheritReferrer(const std::string& referrer)
{
    if (_referrer.empty())
        _referrer = referrer;
    for (Config& child : _children)
        child.inheritReferrer(_referrer);
}

ConfigSet Config::children(const std::string& key) const
{
    ConfigSet found;
    for (const Config& child : _children)
        if (child.key() == key)
            found.push_back(child);
    return found;
}

bool Config::hasChild(const std::string& key) const
{
    return child_ptr(key) != 0;
}

const Config& Config::child(const std::string& key) const
{
    static const Config emptyConfig;
    const Config* found = child_ptr(key);
    return found ? *found : emptyConfig;
}

const Config* Config::child_ptr(const std::string& key) const
{
    for (const Config& child : _children)
        if (child.key() == key)
            return &child;
    return 0;
}

void Config::add(const Config& conf)
{
    _children.push_back(conf);
    _children.back().inheritReferrer(_referrer);
}

void Config::remove(const std::string& key)
{
    _children.remove_if([&key](const Config& child) { return child.key() == key; });
}

void Config::update(const Config& conf)
{
    remove(conf.key());
    add(conf);
}

void Config::merge(const Config& other)
{
    const Config rhs = other; // other may be this entry itself
    for (const Config& child : rhs._children)
        remove(child.key());
    for (const Config& child : rhs._children)
        add(child);
    for (const auto& entry : rhs._refMap)
        _refMap[entry.first] = entry.second;
}

ConfigOptions::~ConfigOptions() {}

DriverConfigOptions::~DriverConfigOptions() {}

Config DriverConfigOptions::getConfig(bool isolate) const
{
    Config conf = isolate ? Config() : ConfigOptions::getConfig();
    if (!_name.empty())
        conf.update("name", _name);
    if (!_driver.empty())
        conf.update("driver", _driver);
    return conf;
}

} // namespace osgEarth
