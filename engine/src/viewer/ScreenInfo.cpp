/*
 * Screen texts drawn after the scene by an ortho camera laid out on a fixed 3840 by 2160 grid,
 * whatever the window size; the LT and LB variants pin their one text to the top-left or
 * bottom-left corner.
 */
#include <bim/ScreenInfo.h>

#include "viewer/ScreenFont.h"

#include <osg/Geode>

ScreenInfo::ScreenInfo()
{
    setProjectionMatrix(osg::Matrix::ortho2D(0.0, 3840.0, 0.0, 2160.0));
    setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    setViewMatrix(osg::Matrix::identity());
    // Only depth is cleared: the scene's colours stay and the text draws over them.
    setClearMask(GL_DEPTH_BUFFER_BIT);
    setRenderOrder(osg::Camera::POST_RENDER, 0);
    setAllowEventFocus(false);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    addChild(geode.get());

    text = new osgText::Text;
    osg::ref_ptr<osgText::Font> font = screenFont("msyh.ttc");
    if (font.valid())
        text->setFont(font.get());
    text->setCharacterSize(40.0f);
    text->setDataVariance(osg::Object::DYNAMIC);
    text->setColor(osg::Vec4(0.0f, 0.5f, 1.0f, 1.0f));
    geode->addDrawable(text.get());
}

ScreenInfo::~ScreenInfo()
{
    text = 0;
}

void ScreenInfo::setText(const std::string& utf8)
{
    text->setText(utf8, osgText::String::ENCODING_UTF8);
    text->dirtyDisplayList();
}

ScreenInfoLT::ScreenInfoLT()
{
    // 2150 keeps the same 10-unit margin below the top edge 2160.
    text->setPosition(osg::Vec3(10.0f, 2150.0f, 0.0f));
    text->setAlignment(osgText::Text::LEFT_TOP);
}

ScreenInfoLB::ScreenInfoLB()
{
    text->setPosition(osg::Vec3(10.0f, 10.0f, 0.0f));
    text->setAlignment(osgText::Text::LEFT_BOTTOM_BASE_LINE);
}
