#ifndef FIREBREATH_NPAPI_NPJAVASCRIPTOBJECT_H
#define FIREBREATH_NPAPI_NPJAVASCRIPTOBJECT_H

#include <firebreath/JSAPI.h>

#include <npapi/npapi.h>

#include <memory>

namespace FB {
namespace Npapi {

class NpapiBrowserHost;

// The page's view of a scripting object: a browser object whose class forwards methods,
// properties and event registration to the JSAPI. Besides the JSAPI's own members it offers
// addEventListener/removeEventListener (event names without "on"), attachEvent/detachEvent
// (names with "on") and properties "on<event>" that hold one handler each.
struct NPJavascriptObject : NPObject
{
    static NPClass npClass;

    static NPJavascriptObject* create(NPP npp, const JSAPIPtr& api, const std::shared_ptr<NpapiBrowserHost>& host);
    static bool isBridge(const NPObject* object) { return object && object->_class == &npClass; }

    // The JSAPI is let go; later calls from the page fail.
    void invalidate();

    JSAPIPtr api;
    std::weak_ptr<NpapiBrowserHost> host;
};

} // namespace Npapi
} // namespace FB

#endif
