/*
 * Tracks scripting objects in a mutex-guarded map from each object to its owning instance and an
 * invalidated flag, and keeps their reference counts under the same mutex. create adds an entry
 * with a count of one, and release and releaseDeferred remove the entry when the count reaches
 * zero. Deallocation runs only after the lock is released. invalidateInstance marks an instance's
 * objects under the lock and calls their invalidate hooks outside it.
 */
#include "ObjectTable.h"

#include <cstdlib>

NPObject* ObjectTable::create(NPP npp, NPClass* aClass)
{
    if (!aClass)
        return nullptr;
    // Without an allocate hook only a bare NPObject is malloc'd, and deallocate's free() later
    // matches that allocation.
    NPObject* object = aClass->allocate ? aClass->allocate(npp, aClass)
                                        : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!object)
        return nullptr;
    // The class and count are set here even when allocate supplied the memory, so every new object
    // starts at one reference.
    object->_class = aClass;
    object->referenceCount = 1;
    std::lock_guard<std::mutex> lock(_mutex);
    _objects[object] = Entry{npp, false};
    return object;
}

NPObject* ObjectTable::retain(NPObject* object)
{
    if (object)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++object->referenceCount;
    }
    return object;
}

bool ObjectTable::releaseDeferred(NPObject* object)
{
    if (!object)
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    if (object->referenceCount == 0)
        return false; // released once too often: leave it alone rather than free it twice
    // For example, an object created at 1 and retained to 2 needs two releases to reach 0. Only
    // the second one erases it and returns true.
    if (--object->referenceCount != 0)
        return false;
    _objects.erase(object);
    return true;
}

void ObjectTable::release(NPObject* object)
{
    // The lock is already released here, so a class deallocate that releases other objects can
    // re-enter the table.
    if (releaseDeferred(object))
        deallocate(object);
}

void ObjectTable::deallocate(NPObject* object)
{
    if (object->_class && object->_class->deallocate)
        object->_class->deallocate(object);
    else
        std::free(object);
}

void ObjectTable::forget(NPObject* object)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _objects.erase(object);
}

bool ObjectTable::isLive(const NPObject* object) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _objects.count(object) != 0;
}

NPP ObjectTable::ownerOf(const NPObject* object) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _objects.find(object);
    return it == _objects.end() ? nullptr : it->second.owner;
}

size_t ObjectTable::invalidateInstance(NPP npp, const NPClass* browserClass)
{
    std::vector<NPObject*> targets;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& entry : _objects)
        {
            NPObject* object = const_cast<NPObject*>(entry.first);
            // The flag is set under the lock, so a second call for the same instance skips objects
            // already handled.
            if (entry.second.owner == npp && !entry.second.invalidated &&
                object->_class != browserClass)
            {
                entry.second.invalidated = true;
                targets.push_back(object);
            }
        }
    }
    // Outside the lock: invalidate may release other objects.
    // An earlier invalidate may have released a later target for good: skip those.
    for (NPObject* object : targets)
        if (isLive(object) && object->_class && object->_class->invalidate)
            object->_class->invalidate(object);
    // The count includes targets that were skipped because an earlier invalidate freed them.
    return targets.size();
}

bool ObjectTable::isInvalidated(const NPObject* object) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _objects.find(object);
    return it != _objects.end() && it->second.invalidated;
}

size_t ObjectTable::livePluginObjects(const NPClass* browserClass) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    size_t count = 0;
    for (const auto& entry : _objects)
        if (entry.first->_class != browserClass)
            ++count;
    return count;
}

std::vector<NPObject*> ObjectTable::liveObjectsOfClass(const NPClass* aClass) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<NPObject*> result;
    for (const auto& entry : _objects)
        if (entry.first->_class == aClass)
            result.push_back(const_cast<NPObject*>(entry.first));
    return result;
}
