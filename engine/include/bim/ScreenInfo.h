#ifndef BIM_SCREENINFO_H
#define BIM_SCREENINFO_H

#include <bim/Export.h>

#include <osg/Camera>
#include <osgText/Text>

#include <string>

// An overlay camera with one text label over the model, on a virtual screen of 3840 x 2160 units
// mapped onto the whole viewport.
class BIM_EXPORT ScreenInfo : public osg::Camera
{
public:
    ScreenInfo();

    // The text is UTF-8.
    void setText(const std::string& text);

    osg::ref_ptr<osgText::Text> text;

protected:
    ~ScreenInfo() override;
};

// Upper-left corner, text growing downwards.
class BIM_EXPORT ScreenInfoLT : public ScreenInfo
{
public:
    ScreenInfoLT();
};

// Lower-left corner, base line 10 units above the bottom edge.
class BIM_EXPORT ScreenInfoLB : public ScreenInfo
{
public:
    ScreenInfoLB();
};

#endif
