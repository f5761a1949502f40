#ifndef TQEARTHKITS_PUBLISHEDHIGHLIGHTVISITORS_H
#define TQEARTHKITS_PUBLISHEDHIGHLIGHTVISITORS_H

#include <TqEarthKits/MarkNodeHighLightVistor.h>

#include <osg/ref_ptr>

#include <cstddef>

namespace TqEarthUtil {

// The process-wide owner of the engines' highlight visitors that read options carry.
//
// The plug-in data "HighLightVistor" of osgDB::Options is a plain pointer, and options are copied
// freely: by every database pager for every cell it reads, by every engine of the process, into
// models that may outlive the engine that loaded them. An engine therefore publishes its visitor
// here before it puts it into options and withdraws it when it is done with it (once its pager
// threads have ended). The "nodemark" pseudo-loader asks here what a pointer found in options is:
// - published: it takes a reference for the time of the read;
// - withdrawn: the engine may have freed it, so it is never dereferenced and the cell is read
//   without highlight (counted). The memory of a withdrawn visitor is never handed out again, so
//   its address never comes to name another object;
// - never published: a host's own visitor, set in the read options as the pseudo-loader's
//   contract says (alive and unchanged while the read runs), and used as such.
class PublishedHighlightVisitors
{
public:
    enum Standing
    {
        NEVER_PUBLISHED,
        PUBLISHED,
        WITHDRAWN
    };

    // Keeps a reference to the visitor until it is withdrawn. Publishing twice is publishing once.
    static void publish(MarkNodeHighLightVistor* visitor);
    // Lets go of the visitor; pointers to it found in options from now on are refused.
    static void withdraw(const MarkNodeHighLightVistor* visitor);
    // What the address is; for a published visitor, a reference to it in visitor.
    static Standing lookup(const void* key, osg::ref_ptr<const MarkNodeHighLightVistor>& visitor);
    // The published visitor at this address, or null (and one more refused lookup) when none is.
    static osg::ref_ptr<const MarkNodeHighLightVistor> find(const void* key);
    static bool isPublished(const void* key);

    // For MarkNodeHighLightVistor's deallocation: true when the memory at this address held a
    // withdrawn visitor and is kept instead of freed.
    static bool keepsMemoryOf(void* address);

    // Test hooks: visitors published now, and lookups refused since the process started.
    static std::size_t count();
    static std::size_t refusedLookups();
};

} // namespace TqEarthUtil

#endif
