#ifndef TERRAVIA_TERRAVIA_H
#define TERRAVIA_TERRAVIA_H

#include <osg/Group>
#include <osg/Object>
#include <osg/Vec3d>
#include <osgViewer/Viewer>

#include <string>

// The globe plug-in object, read from the osgDB registry as the pseudo file ".Terravia". Every
// operation returns nothing; callers rely on no result. initPlugin comes once, before any other.
class Terravia : public osg::Object
{
public:
    Terravia() {}
    Terravia(const Terravia& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY)
        : osg::Object(other, copyop) {}

    osg::Object* cloneType() const override { return 0; }
    osg::Object* clone(const osg::CopyOp&) const override { return 0; }
    bool isSameKindAs(const osg::Object* obj) const override { return dynamic_cast<const Terravia*>(obj) != 0; }
    const char* libraryName() const override { return "Terravia"; }
    const char* className() const override { return "Terravia"; }

    virtual void initPlugin(osgViewer::Viewer* viewer, osg::Group* root) { (void)viewer; (void)root; }
    virtual void loadearthfile(std::string& file) { (void)file; }
    virtual void loadModelToEarth(std::string model) { (void)model; }
    virtual void loadModelToEarth2(std::string& url, osg::Vec3d position, osg::Vec3d rotation)
    {
        (void)url; (void)position; (void)rotation;
    }
    virtual void loadModelToEarth2(osg::Node* node, osg::Vec3d position, osg::Vec3d rotation)
    {
        (void)node; (void)position; (void)rotation;
    }
    virtual void setviewpoint(std::string viewpoint) { (void)viewpoint; }

protected:
    ~Terravia() override {}
};

#endif
