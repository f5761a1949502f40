#ifndef TQEARTHKITS_PUBLISHEDHIGHLIGHTVISITORS_H
#define TQEARTHKITS_PUBLISHEDHIGHLIGHTVISITORS_H

#include <TqEarthKits/MarkNodeHighLightVistor.h>

#include <osg/ref_ptr>

#include <cstddef>

namespace TqEarthUtil {

// The process-wide owner of the highlight visitors that read options carry.
//
// The plug-in data "HighLightVistor" of osgDB::Options is a plain pointer, and options are copied
// freely: by every database pager for every cell it reads, by every engine of the process. A
// visitor therefore goes into options only once it is published here, and the "nodemark"
// pseudo-loader uses the pointer only while it is still published: it looks the pointer up, takes
// a reference for the time of the read, and reads a pointer that is no longer published as no
// highlight at all (counted, never dereferenced). Owners withdraw their visitors when they are
// done with them (an engine, once its pager threads have ended).
class PublishedHighlightVisitors
{
public:
    // Keeps a reference to the visitor until it is withdrawn. Publishing twice is publishing once.
    static void publish(MarkNodeHighLightVistor* visitor);
    // Lets go of the visitor; pointers to it found in options from now on are refused.
    static void withdraw(const MarkNodeHighLightVistor* visitor);
    // The published visitor at this address, or null (and one more refused lookup) when none is.
    static osg::ref_ptr<const MarkNodeHighLightVistor> find(const void* key);
    static bool isPublished(const void* key);

    // Test hooks: visitors published now, and lookups refused since the process started.
    static std::size_t count();
    static std::size_t refusedLookups();
};

} // namespace TqEarthUtil

#endif
