/*
 * Queues a call to this page object on the browser thread and logs any std::exception it throws
 * there. With no host, the call is dropped.
 */
#include <firebreath/BrowserHost.h>
#include <firebreath/JSObject.h>

#include <iostream>

namespace FB {

void JSObject::InvokeAsync(const std::string& name, const VariantList& args)
{
    BrowserHostPtr host = getHost();
    if (!host)
        return;
    // The strong reference keeps the object alive until the queued call has run.
    JSObjectPtr self = shared_from_this();
    host->ScheduleOnMainThread([self, name, args]() {
        try
        {
            self->Invoke(name, args);
        }
        catch (const std::exception& e)
        {
            std::cerr << "page call " << (name.empty() ? std::string("(function)") : name) << ": " << e.what()
                      << std::endl;
        }
    });
}

} // namespace FB
