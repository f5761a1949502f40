#include <TqEarthKits/PublishedHighlightVisitors.h>

#include <atomic>
#include <map>
#include <mutex>

namespace TqEarthUtil {

namespace {

struct Register
{
    std::mutex mutex;
    std::map<const void*, osg::ref_ptr<const MarkNodeHighLightVistor> > visitors;
    std::atomic<std::size_t> refused{0};
};

Register& theRegister()
{
    static Register instance;
    return instance;
}

} // namespace

void PublishedHighlightVisitors::publish(MarkNodeHighLightVistor* visitor)
{
    if (!visitor)
        return;
    Register& r = theRegister();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.visitors[visitor] = visitor;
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
    }
    // The last reference may go here, outside the lock.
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
