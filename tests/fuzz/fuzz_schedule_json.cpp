// Schedules and element maps (JSON texts from the page) turned into a playback over a small model.
#include <bim/ProgressControl.h>

#include <osg/Geode>
#include <osg/Group>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Schedule, then element map after the first zero byte; the flags from the first byte.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string::size_type split = text.find('\0');
    const std::string tasks = text.substr(0, split);
    const std::string ids = split == std::string::npos ? std::string("{}") : text.substr(split + 1);
    const int flags = size > 0 ? data[0] & 3 : 0;

    osg::ref_ptr<osg::Group> model = new osg::Group;
    for (const char* name : {"wall[1]", "slab[2]", "Level 1:Door:3", "beam[-4]", "column[99999999999]"})
    {
        osg::ref_ptr<osg::Geode> element = new osg::Geode;
        element->setName(name);
        model->addChild(element.get());
    }
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(model.get(), tasks, ids, flags, false);
    if (control.valid())
        control->loadTasks(ids, flags);
    return 0;
}
