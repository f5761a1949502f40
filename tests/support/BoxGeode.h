#ifndef LUMORA_TEST_BOXGEODE_H
#define LUMORA_TEST_BOXGEODE_H

#include <osg/Geode>
#include <osg/ShapeDrawable>

#include <string>

// A building element as the tests make it: a geode named name holding one box of the given edge
// length at centre, in the given colour.
inline osg::ref_ptr<osg::Geode> boxGeode(const std::string& name, const osg::Vec3& centre = osg::Vec3(),
                                         float size = 1.0f, const osg::Vec4& colour = osg::Vec4(1, 1, 1, 1))
{
    osg::ref_ptr<osg::ShapeDrawable> box = new osg::ShapeDrawable(new osg::Box(centre, size));
    box->setColor(colour);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(box.get());
    return geode;
}

#endif
