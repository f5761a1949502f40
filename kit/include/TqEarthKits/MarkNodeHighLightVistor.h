#ifndef TQEARTHKITS_MARKNODEHIGHLIGHTVISTOR_H
#define TQEARTHKITS_MARKNODEHIGHLIGHTVISTOR_H

// Placeholder until the highlight visitor lands.
#include <osg/NodeVisitor>
#include <set>
#include <string>

namespace TqEarthUtil {

class MarkNodeHighLightVistor : public osg::NodeVisitor
{
public:
    MarkNodeHighLightVistor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void addHighlightNodeNames(const std::set<std::string>& names) { _names = names; }

protected:
    std::set<std::string> _names;
};

} // namespace TqEarthUtil

#endif
