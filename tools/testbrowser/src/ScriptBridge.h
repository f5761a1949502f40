#ifndef TESTBROWSER_SCRIPTBRIDGE_H
#define TESTBROWSER_SCRIPTBRIDGE_H

#include <npapi/npapi.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

class Browser;
class PluginInstance;

// The page's JavaScript engine and the two directions of scripting between page and plug-in:
// the plug-in's objects appear in the page as proxies whose property reads, writes and calls go
// to the object's class; page values handed to the plug-in are objects of the browser's own
// class whose operations run the page's script.
//
// Duktape reports script errors with longjmp, which skips C++ destructors: every operation that
// may run page script from C++ goes through a protected call here, and the functions the engine
// calls only throw after their C++ work has ended.
class ScriptBridge
{
public:
    explicit ScriptBridge(Browser& browser);
    ~ScriptBridge();

    duk_context* context() const { return _ctx; }

    // Runs a script file in the global scope. Returns false when it ended with an error (already
    // reported unless it was the page asking to exit).
    bool runFile(const std::string& path);

    // Values. pushVariant does not take over the variant. toVariant gives an owned variant
    // (text allocated with malloc, objects with a reference) that ReleaseVariantValue frees.
    void pushVariant(const NPVariant& value);
    void toVariant(int index, NPP npp, NPVariant* out);
    static void releaseVariant(NPVariant* value);

    // The plug-in's objects in the page. The page's proxy of an object holds one reference
    // until the instance that made it is destroyed.
    void pushPluginObject(NPObject* object);
    void pushElement(PluginInstance* instance);
    // Index of the instance an element proxy stands for, or -1.
    int elementIndex(int stackIndex) const;
    // After NPP_Destroy: the proxies of the instance's objects give their references back and
    // stop working; its element stops reaching the plug-in.
    void forgetInstance(NPP npp);

    // Page values as objects for the plug-in, each with one reference for the caller.
    NPObject* wrapValue(int index, NPP npp);
    NPObject* windowObject(NPP npp);
    NPObject* elementObject(PluginInstance* instance);
    static NPClass* pageClass();
    static bool isPageObject(const NPObject* object);

    // Operations on page objects (the browser's class).
    bool hasMethod(NPObject* object, NPIdentifier name);
    bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                NPVariant* result);
    bool invokeDefault(NPObject* object, const NPVariant* args, uint32_t argCount,
                       NPVariant* result);
    bool construct(NPObject* object, const NPVariant* args, uint32_t argCount, NPVariant* result);
    bool hasProperty(NPObject* object, NPIdentifier name);
    bool getProperty(NPObject* object, NPIdentifier name, NPVariant* result);
    bool setProperty(NPObject* object, NPIdentifier name, const NPVariant* value);
    bool removeProperty(NPObject* object, NPIdentifier name);
    bool enumerate(NPObject* object, NPIdentifier** names, uint32_t* count);
    void deallocatePageObject(NPObject* object);
    // Runs script text in the global scope for the plug-in (NPN_Evaluate).
    bool evaluate(NPP npp, const std::string& script, NPVariant* result);

    // Gives back the page's references to plug-in objects that no instance owns (before the
    // library shuts down).
    void releasePluginObjects();
    // Frees the browser's own objects that the plug-in never gave back (after the library is
    // shut down); returns how many there were.
    size_t freePageObjects();

    // Calls the function at the top of the stack with the given arguments (already pushed,
    // function below them), protected. Reports an error as an uncaught page error and returns
    // false; on success the result stays on the stack.
    bool callProtected(int argCount, const char* what);
    // Reports the error at the top of the stack (and pops it).
    void reportError(const char* what);

    // Text of the value at index, converted safely (never runs into an error).
    std::string safeString(int index);

    // The message a host function wants thrown once its C++ work has ended.
    std::string pendingError;
    // Pushes pendingError as an error object and throws it (does not return).
    static int throwPendingError(duk_context* ctx);

    // Entry points of the proxies and method functions (called from Duktape, return the
    // number of results or -1 for pendingError).
    int trapGet(duk_context* ctx, bool element);
    int trapSet(duk_context* ctx, bool element);
    int trapHas(duk_context* ctx, bool element);
    int trapDelete(duk_context* ctx, bool element);
    int trapOwnKeys(duk_context* ctx, bool element);
    int callMethod(duk_context* ctx);

    // A page value as the plug-in sees it: the browser's object of pageClass().
    struct PageObject
    {
        NPObject head; // first, so the object and its head share an address
        uint64_t id;
        NPP npp;
        void* value; // heap pointer of the page value (kept alive by the stash)
    };

private:
    struct Wrapper
    {
        NPP owner;
        uint64_t serial;
        void* proxy; // heap pointer of the page's proxy, kept alive by the stash
    };
    NPObject* targetObject(duk_context* ctx, bool element, PluginInstance** instance,
                           uint64_t* serial);
    void pushMethod(NPObject* object, uint64_t serial, const std::string& name);
    bool lookupTarget(duk_context* ctx); // target[key] for keys the plug-in does not know
    bool pageObjectUsable(NPObject* object, const char* operation);
    bool pushPageValue(NPObject* object); // the page value behind a page object
    void pushArgs(const NPVariant* args, uint32_t argCount);
    std::string pointerKey(const void* pointer) const;
    NPIdentifier keyIdentifier(duk_context* ctx, int index, bool* isSymbol);

    Browser& _browser;
    duk_context* _ctx = nullptr;
    uint64_t _nextSerial = 1;
    std::unordered_map<NPObject*, Wrapper> _wrappers;
    std::unordered_map<void*, NPObject*> _proxyObjects; // page proxy -> plug-in object
    std::unordered_map<void*, PageObject*> _pageObjects; // page value -> browser's object
};

// The bridge of the process's browser.
ScriptBridge& scriptBridge();

#endif
