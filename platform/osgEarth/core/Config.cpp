/*
 * Implements the Config tree of keyed values and child Configs, with lookup, edits, referrer
 * propagation and JSON conversion through JsonCpp. Children live in a list, so several may share a
 * key: lookups return the first match, while remove and update act on all matches. Each child
 * added takes its parent's referrer when it has none of its own. DriverConfigOptions writes its
 * name and driver into this tree.
 */
#include <osgEarth/Config>

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <cctype>

namespace osgEarth {

std::string toLower(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Case-insensitive, so "YES" gives true; anything else, including "1" or "", gives defaultValue.
bool asBool(const std::string& text, bool defaultValue)
{
    const std::string lower = toLower(text);
    if (lower == "true" || lower == "yes" || lower == "on")
        return true;
    if (lower == "false" || lower == "no" || lower == "off")
        return false;
    return defaultValue;
}

// Overwrites the referrer in the whole subtree, unlike inheritReferrer, which fills only empty
// ones.
void Config::setReferrer(const std::string& referrer)
{
    _referrer = referrer;
    for (Config& child : _children)
        child.setReferrer(referrer);
}

// Children receive this node's resulting referrer, so a node that keeps its own referrer passes
// that one down rather than the argument.
void Config::inheritReferrer(const std::string& referrer)
{
    if (_referrer.empty())
        _referrer = referrer;
    for (Config& child : _children)
        child.inheritReferrer(_referrer);
}

Config::~Config() {}

const ConfigSet Config::children(const std::string& key) const
{
    ConfigSet found;
    for (const Config& child : _children)
        if (child.key() == key)
            found.push_back(child);
    return found;
}

Config Config::child(const std::string& key) const
{
    const Config* found = child_ptr(key);
    return found ? *found : Config();
}

const Config* Config::child_ptr(const std::string& key) const
{
    for (const Config& child : _children)
        if (child.key() == key)
            return &child;
    return 0;
}

Config* Config::mutable_child(const std::string& key)
{
    for (Config& child : _children)
        if (child.key() == key)
            return &child;
    return 0;
}

Config* Config::find(const std::string& key, bool checkThis)
{
    return const_cast<Config*>(static_cast<const Config*>(this)->find(key, checkThis));
}

// Depth-first, pre-order search that returns the first match; checkThis false skips only the
// starting node's key, while its descendants are still checked.
const Config* Config::find(const std::string& key, bool checkThis) const
{
    if (checkThis && _key == key)
        return this;
    for (const Config& child : _children)
        if (const Config* found = child.find(key, true))
            return found;
    return 0;
}

void Config::add(const Config& conf)
{
    _children.push_back(conf);
    _children.back().inheritReferrer(_referrer);
}

void Config::add(Config&& conf)
{
    _children.push_back(std::move(conf));
    _children.back().inheritReferrer(_referrer);
}

namespace {

// A node without children becomes a JSON string; a node with children becomes an object, where a
// later child with a repeated key overwrites an earlier one and a parent's own value is not
// written.
Json::Value toJsonValue(const Config& conf)
{
    if (conf.children().empty())
        return Json::Value(conf.value());
    Json::Value object(Json::objectValue);
    for (const Config& child : conf.children())
        object[child.key()] = toJsonValue(child);
    return object;
}

// Nulls and arrays are dropped; numbers and booleans are stored as their string form.
void fromJsonValue(const Json::Value& value, Config& conf)
{
    if (value.isObject())
    {
        for (const std::string& name : value.getMemberNames())
        {
            Config child(name);
            fromJsonValue(value[name], child);
            conf.add(std::move(child));
        }
    }
    else if (value.isString())
        conf.value() = value.asString();
    else if (!value.isNull() && !value.isArray())
        conf.value() = value.asString();
}

} // namespace

std::string Config::toJSON(bool pretty) const
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = pretty ? "  " : "";
    return Json::writeString(builder, toJsonValue(*this));
}

// The stack limit caps nesting depth while parsing. Invalid JSON or a non-object root returns
// false and leaves the existing children untouched; on success the children are replaced but the
// key and value stay.
bool Config::fromJSON(const std::string& json)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject())
        return false;
    _children.clear();
    fromJsonValue(root, *this);
    return true;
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

// All keys from rhs are removed before any are added, so several rhs children sharing one key all
// survive; removing inside the add loop would delete the ones just added.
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

// With isolate set, the result starts empty and holds only name and driver; empty strings are left
// out rather than written.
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
