/*
 * Implements scripting members from two name-keyed tables of functors, one for methods and one for
 * properties. Every access first checks isValid and throws object_invalidated if it fails. It then
 * throws invalid_member for a name that is not in the table. The constructor provides a toString
 * method and a "valid" property.
 */
#include <firebreath/JSAPIAuto.h>

namespace FB {

JSAPIAuto::JSAPIAuto(const std::string& description) : _description(description)
{
    registerMethod("toString", [this](const VariantList&) { return variant(getDescription()); });
    // Registered with only a getter, so assignments to "valid" are ignored.
    registerProperty("valid", [this]() { return variant(isValid()); });
}

JSAPIAuto::~JSAPIAuto()
{
}

void JSAPIAuto::registerMethod(const std::string& name, const CallMethodFunctor& method)
{
    // Registering a name that already exists replaces its functor.
    _methods[name] = method;
}

void JSAPIAuto::registerProperty(const std::string& name, const GetPropFunctor& getter, const SetPropFunctor& setter)
{
    Property p;
    p.get = getter;
    // An empty setter makes the property read-only, because SetProperty then does nothing. An
    // empty getter yields an empty variant.
    p.set = setter;
    _properties[name] = p;
}

void JSAPIAuto::unregisterMethod(const std::string& name)
{
    _methods.erase(name);
}

void JSAPIAuto::unregisterProperty(const std::string& name)
{
    _properties.erase(name);
}

std::vector<std::string> JSAPIAuto::getMemberNames() const
{
    // Method names come first, then property names. A name registered as both appears twice.
    std::vector<std::string> names;
    for (const auto& m : _methods)
        names.push_back(m.first);
    for (const auto& p : _properties)
        names.push_back(p.first);
    return names;
}

bool JSAPIAuto::HasMethod(const std::string& name) const
{
    return _methods.count(name) != 0;
}

bool JSAPIAuto::HasProperty(const std::string& name) const
{
    return _properties.count(name) != 0;
}

variant JSAPIAuto::GetProperty(const std::string& name)
{
    if (!isValid())
        throw object_invalidated();
    auto found = _properties.find(name);
    if (found == _properties.end())
        throw invalid_member(name);
    return found->second.get ? found->second.get() : variant();
}

void JSAPIAuto::SetProperty(const std::string& name, const variant& value)
{
    if (!isValid())
        throw object_invalidated();
    auto found = _properties.find(name);
    if (found == _properties.end())
        throw invalid_member(name);
    if (found->second.set)
        found->second.set(value);
}

variant JSAPIAuto::Invoke(const std::string& name, const VariantList& args)
{
    if (!isValid())
        throw object_invalidated();
    auto found = _methods.find(name);
    if (found == _methods.end())
        throw invalid_member(name);
    // A copy: the method may register or unregister members while it runs.
    CallMethodFunctor method = found->second;
    return method(args);
}

} // namespace FB
