#ifndef FIREBREATH_NPAPI_NPOBJECTAPI_H
#define FIREBREATH_NPAPI_NPOBJECTAPI_H

#include <firebreath/JSObject.h>

#include <npapi/npapi.h>

#include <memory>

namespace FB {
namespace Npapi {

class NpapiBrowserHost;

// A page object held by the plug-in: keeps one reference to the browser's object and gives it
// back on the browser thread.
class NPObjectAPI : public JSObject
{
public:
    NPObjectAPI(NPObject* object, const std::shared_ptr<NpapiBrowserHost>& host);
    ~NPObjectAPI() override;

    variant Invoke(const std::string& name, const VariantList& args) override;
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    bool HasProperty(const std::string& name) override;
    bool HasMethod(const std::string& name) override;
    const void* identity() const override { return _object; }

    NPObject* getNPObject() const { return _object; }

private:
    std::shared_ptr<NpapiBrowserHost> usableHost(const std::string& what) const;

    NPObject* _object;
    std::weak_ptr<NpapiBrowserHost> _npHost;
};

} // namespace Npapi
} // namespace FB

#endif
