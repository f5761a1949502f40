#ifndef FIREBREATH_NPAPI_NPAPIBROWSERHOST_H
#define FIREBREATH_NPAPI_NPAPIBROWSERHOST_H

#include <firebreath/BrowserHost.h>
#include <firebreath/JSAPI.h>

#include <npapi/npapi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace FB {
namespace Npapi {

// The browser host of one plug-in instance, over the browser's function table. Queued calls reach
// the browser thread through NPN_PluginThreadAsyncCall; page values convert to and from the kit's
// variants here.
class NpapiBrowserHost : public BrowserHost
{
public:
    static std::shared_ptr<NpapiBrowserHost> create(NPP npp);
    ~NpapiBrowserHost() override;

    NPP getNPP() const { return _npp; }
    // The instance is gone: no further browser call may name it.
    void instanceDestroyed();
    // True when calls that name the instance may be made (browser thread, instance alive, not
    // shut down).
    bool canCallBrowser() const;

    JSObjectPtr getDOMWindow() override;
    void freeRetainedObjects() override;

    // Browser thread. Page value to variant; page objects become JSObjects (retained), the
    // plug-in's own objects their JSAPI.
    variant toVariant(const NPVariant& value);
    // Browser thread. Variant to a page value owned by the receiver (text from NPN_MemAlloc,
    // objects retained).
    void toNPVariant(const variant& value, NPVariant& out);
    // Browser thread. The page object standing for a scripting object, one per object, retained
    // for the caller; null when the instance is gone.
    NPObject* getScriptableObject(const JSAPIPtr& api);
    // Any thread. Releases a page object now on the browser thread, else at the next drain.
    void releaseObject(NPObject* object);

    // Runs the queue of the host with this id (the hand-over from NPN_PluginThreadAsyncCall).
    static void drainHost(void* id);

protected:
    explicit NpapiBrowserHost(NPP npp);

    bool requestQueueDrain() override;
    void doEvaluateJavaScript(const std::string& script) override;

private:
    void releaseDeferredObjects();

    NPP _npp;
    std::uintptr_t _id;
    std::map<const JSAPI*, NPObject*> _bridges;
    std::mutex _deferredMutex;
    std::vector<NPObject*> _deferredReleases;
};

} // namespace Npapi
} // namespace FB

#endif
