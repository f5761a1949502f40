#ifndef FIREBREATH_JSAPIAUTO_H
#define FIREBREATH_JSAPIAUTO_H

#include <firebreath/JSAPI.h>
#include <firebreath/MethodConverter.h>

#include <map>
#include <string>
#include <vector>

namespace FB {

// A scripting object whose methods and properties are registered by name, usually with
// make_method and make_property, which convert the page's values to the C++ types.
// Besides what is registered, every object has the method "toString" (its description) and the
// read-only property "valid".
class JSAPIAuto : public JSAPI
{
public:
    explicit JSAPIAuto(const std::string& description = "<JSAPI-Auto Javascript Object>");
    ~JSAPIAuto() override;

    void registerMethod(const std::string& name, const CallMethodFunctor& method);
    // A property without setter is read-only: writing it is accepted and ignored.
    void registerProperty(const std::string& name, const GetPropFunctor& getter,
                          const SetPropFunctor& setter = SetPropFunctor());
    void unregisterMethod(const std::string& name);
    void unregisterProperty(const std::string& name);

    std::vector<std::string> getMemberNames() const override;
    bool HasMethod(const std::string& name) const override;
    bool HasProperty(const std::string& name) const override;
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    variant Invoke(const std::string& name, const VariantList& args) override;
    std::string getDescription() const override { return _description; }

private:
    struct Property
    {
        GetPropFunctor get;
        SetPropFunctor set;
    };

    std::string _description;
    std::map<std::string, CallMethodFunctor> _methods;
    std::map<std::string, Property> _properties;
};

} // namespace FB

#endif
