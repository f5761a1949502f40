#ifndef TESTBROWSER_OBJECTTABLE_H
#define TESTBROWSER_OBJECTTABLE_H

#include <npapi/npapi.h>

#include <mutex>
#include <unordered_map>
#include <vector>

// Every scripting object made through NPN_CreateObject, with the instance it was made for, and the
// reference counting of all objects handed through the browser.
class ObjectTable
{
public:
    NPObject* create(NPP npp, NPClass* aClass);
    NPObject* retain(NPObject* object);
    // Drops one reference; at zero the object is forgotten and deallocated (its class's
    // deallocate, or free()).
    void release(NPObject* object);
    // Like release, but leaves the deallocation to the caller: returns true when the count
    // reached zero (the object is forgotten then).
    bool releaseDeferred(NPObject* object);
    static void deallocate(NPObject* object);
    // Stops tracking an object without touching it.
    void forget(NPObject* object);

    bool isLive(const NPObject* object) const;
    NPP ownerOf(const NPObject* object) const;

    // Calls invalidate once on every live object made for the instance (browser-made objects,
    // recognised by their class, excepted) and returns how many there were.
    size_t invalidateInstance(NPP npp, const NPClass* browserClass);
    bool isInvalidated(const NPObject* object) const;

    // Live objects not of the browser's own class.
    size_t livePluginObjects(const NPClass* browserClass) const;
    std::vector<NPObject*> liveObjectsOfClass(const NPClass* aClass) const;

private:
    struct Entry
    {
        NPP owner;
        bool invalidated;
    };
    mutable std::mutex _mutex;
    std::unordered_map<const NPObject*, Entry> _objects;
};

#endif
