/*
 * Turns a picked element id into a getAttr script stored as the plug-in's pending script.
 */
#include "PostIDCallback.h"

#include "Lumora.h"

PostIDCallback::PostIDCallback(Lumora* plugin_) : plugin(plugin_)
{
}

PostIDCallback::~PostIDCallback()
{
}

std::string PostIDCallback::scriptFor(int id)
{
    return "getAttr('" + std::to_string(id) + "')";
}

bool PostIDCallback::queryAttribute(int id)
{
    const std::string script = scriptFor(id);
    // The write happens under the plug-in's script mutex, which guards the pending script.
    std::lock_guard<std::mutex> lock(plugin->scriptMutex);
    // An earlier script not yet evaluated is replaced.
    plugin->pendingScript = script;
    // Every id is reported as handled.
    return true;
}
