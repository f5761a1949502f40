#ifndef BIM_SCREENFONT_H
#define BIM_SCREENFONT_H

#include <osgText/Font>
#include <string>

// The font of the screen texts, looked up by name through the data-file path. A Windows font
// name that is not installed resolves to an installed CJK font, so Chinese texts still render.
osg::ref_ptr<osgText::Font> screenFont(const std::string& name);

#endif
