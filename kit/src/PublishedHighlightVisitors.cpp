#include <TqEarthKits/PublishedHighlightVisitors.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace TqEarthUtil {

namespace {

struct Register
{
    std::mutex mutex;
    std::map<const void*, osg::ref_ptr<const MarkNodeHighLightVistor> > visitors;
    // Addresses of withdrawn visitors; the memory of those freed since is kept in keptMemory.
    std::set<const void*> withdrawn;
    std::vector<void*> keptMemory;
    std::atomic<std::size_t> refused{0};
};

// Never destroyed: visitors may be freed during static destruction.
Register& theRegister()
{
    static Register* instance = new Register;
    return *instance;
}

} // namespace

void PublishedHighlightVisitors::publish(MarkNodeHighLightVistor* visitor)
{
    if (!visitor)
        return;
    Register& r = theRegister();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.visitors[visitor] = visitor;
    r.withdrawn.erase(visitor);
}

void PublishedHighlightVisitors::withdraw(const MarkNodeHighLightVistor* visitor)
{
    osg::ref_ptr<const MarkNodeHighLightVistor> released;
    Register& r = theRegister();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto found = r.visitors.find(visitor);
        if (found == r.visitors.end())
            return;
        released.swap(found->second);
        r.visitors.erase(found);
        r.withdrawn.insert(visitor);
    }
    // The last reference may go here, outside the lock.
}

PublishedHighlightVisitors::Standing PublishedHighlightVisitors::lookup(const void* key,
                                                                     osg::ref_ptr<const MarkNodeHighLightVistor>& visitor)
{
    // The caller's reference changes only outside the lock: the visitor it held before may go
    // with it, and a visitor's deallocation takes the lock.
    osg::ref_ptr<const MarkNodeHighLightVistor> found;
    Standing standing = NEVER_PUBLISHED;
    {
        Register& r = theRegister();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto entry = r.visitors.find(key);
        if (entry != r.visitors.end())
        {
            found = entry->second;
            standing = PUBLISHED;
        }
        else if (r.withdrawn.count(key))
        {
            ++r.refused;
            standing = WITHDRAWN;
        }
    }
    visitor.swap(found);
    return standing;
}

bool PublishedHighlightVisitors::keepsMemoryOf(void* address)
{
    Register& r = theRegister();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.withdrawn.count(address))
        return false;
    // A pointer to it may still sit in some options: the address must not come to name another
    // object. The few bytes of the visitor stay allocated; its names are freed with it.
    r.keptMemory.push_back(address);
    return true;
}

osg::ref_ptr<const MarkNodeHighLightVistor> PublishedHighlightVisitors::find(const void* key)
{
    Register& r = theRegister();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.visitors.find(key);
    if (found == r.visitors.end())
    {
        ++r.refused;
        return 0;
    }
    return found->second;
}

bool PublishedHighlightVisitors::isPublished(const void* key)
{
    Register& r = theRegister();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.visitors.count(key) != 0;
}

std::size_t PublishedHighlightVisitors::count()
{
    Register& r = theRegister();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.visitors.size();
}

std::size_t PublishedHighlightVisitors::refusedLookups()
{
    return theRegister().refused.load();
}

} // namespace TqEarthUtil
