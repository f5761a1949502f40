#ifndef TQEARTHKITS_MARKNODEHIGHLIGHTVISTOR_H
#define TQEARTHKITS_MARKNODEHIGHLIGHTVISTOR_H

#include <osg/NodeVisitor>

#include <cstddef>
#include <set>
#include <string>

namespace osg {
class Geode;
class PagedLOD;
}

namespace TqEarthUtil {

// Tints configured building elements and carries the tint into paged cells.
//
// Applied to a subgraph (all children, loaded or not), it tints every geode whose name is exactly
// one of nodeNames in opaque red, and appends the extension ".nodemark" to every file name of a
// PagedLOD, so that the database pager loads those children through the kit's "nodemark"
// pseudo-loader, which applies the same names to each cell as it arrives. The pseudo-loader finds
// the names through the plug-in data "HighLightVistor" of the read's options: a plain pointer to a
// visitor that its owner keeps alive and no longer changes while reads use it (an engine publishes
// its visitor with PublishedHighlightVisitors first).
class MarkNodeHighLightVistor : public osg::NodeVisitor
{
public:
    MarkNodeHighLightVistor();
    MarkNodeHighLightVistor(const MarkNodeHighLightVistor& other);
    MarkNodeHighLightVistor& operator=(const MarkNodeHighLightVistor& other);
    virtual ~MarkNodeHighLightVistor();

    virtual void apply(osg::PagedLOD& plod);
    virtual void apply(osg::Geode& geode);
    virtual void apply(osg::Node& node);

    // Replaces the names by a copy of the given set.
    void addHighlightNodeNames(const std::set<std::string>& names);
    // Adds one name.
    void addHighlightNodeName(const std::string& name);
    // Logs the names, one line each.
    void printElement();
    // Accepted for callers that name a highlight file; the names come from the set only.
    void setHighlightByFile(const std::string& fileName);

    // Allocation through the kit: the memory of a visitor withdrawn from
    // PublishedHighlightVisitors is kept, not reused, after the visitor is freed.
    static void* operator new(std::size_t size);
    static void operator delete(void* address);

    // Test hook: visitors alive in the process now.
    static long liveCount();

    // Set once the visitor has tinted a geode.
    bool found;
    // Names of the geodes to tint, compared exactly (case-sensitive, whole name).
    std::set<std::string> nodeNames;
};

} // namespace TqEarthUtil

#endif
