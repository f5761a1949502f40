// Placeholder until the utility library lands.
#include <TqEarthUtil/TqEarthUtil.h>

namespace TqEarthUtil {
void setModelTranspareny(osg::Node*, float) {}
void setModelHighLight(osg::Node*, const osg::Vec4f&) {}
SimpleJsonConfig::SimpleJsonConfig() {}
SimpleJsonConfig::~SimpleJsonConfig() {}
bool SimpleJsonConfig::loadJsonFile(std::string) { return false; }
std::set<std::string> SimpleJsonConfig::getValues() { return _values; }
}
