#ifndef TQEARTHUTIL_TQEARTHUTIL_H
#define TQEARTHUTIL_TQEARTHUTIL_H

// Placeholder until the utility library lands.
#include <osg/Node>
#include <osg/Vec4f>
#include <set>
#include <string>

namespace TqEarthUtil {

void setModelTranspareny(osg::Node* node, float opacity);
void setModelHighLight(osg::Node* node, const osg::Vec4f& colour);

class SimpleJsonConfig
{
public:
    SimpleJsonConfig();
    ~SimpleJsonConfig();
    bool loadJsonFile(std::string path);
    std::set<std::string> getValues();

private:
    std::set<std::string> _values;
};

} // namespace TqEarthUtil

#endif
