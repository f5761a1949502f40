#ifndef FIREBREATH_NPAPI_NPAPIMODULE_H
#define FIREBREATH_NPAPI_NPAPIMODULE_H

#include <npapi/npapi.h>

#include <string>

namespace FB {
namespace Npapi {

// The browser's function table as NP_Initialize received it (members the browser did not fill
// are null), and thin callers that tolerate missing members.
const NPNetscapeFuncs& browser();
bool browserReady();

void* memAlloc(uint32_t size);
void memFree(void* p);
NPObject* retainObject(NPObject* o);
void releaseObject(NPObject* o);
void releaseVariantValue(NPVariant* v);
void setException(NPObject* o, const std::string& message);
NPIdentifier stringIdentifier(const std::string& name);
// An identifier's name; integer identifiers give their decimal text.
std::string identifierName(NPIdentifier id);
// A copy of the text in memory from NPN_MemAlloc (for values handed to the browser).
char* copyToBrowserMemory(const std::string& text);

} // namespace Npapi
} // namespace FB

#endif
