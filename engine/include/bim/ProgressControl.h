#ifndef BIM_PROGRESSCONTROL_H
#define BIM_PROGRESSCONTROL_H

// Placeholder until the construction-progress playback lands.
#include <bim/Export.h>
#include <osg/Group>

class BIM_EXPORT ProgressControl : public osg::Group
{
public:
    ProgressControl() {}
};

#endif
