// libFuzzer harness for the earth-file XML reader: any bytes go through XmlDocument::load
// and, when they read, through the configuration they make (children, values, JSON and back).
#include <osgEarth/Config>
#include <osgEarth/XmlUtils>

#include <osg/ref_ptr>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    osg::ref_ptr<osgEarth::XmlDocument> doc = osgEarth::XmlDocument::load(in, osgEarth::URIContext("fuzz.earth"));
    if (!doc.valid())
        return 0;
    const osgEarth::Config conf = doc->getConfig();
    const osgEarth::Config* map = conf.child_ptr("map");
    if (map)
    {
        (void)map->value("version");
        (void)map->children("image").size();
    }
    std::ostringstream out;
    doc->store(out);
    std::istringstream again(out.str());
    osg::ref_ptr<osgEarth::XmlDocument> reread = osgEarth::XmlDocument::load(again);
    osgEarth::Config json;
    json.fromJSON(conf.toJSON());
    return 0;
}
