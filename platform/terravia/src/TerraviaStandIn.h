#ifndef TERRAVIA_TERRAVIASTANDIN_H
#define TERRAVIA_TERRAVIASTANDIN_H

#include <Terravia/Terravia.h>

#include <osg/observer_ptr>

// Does the least that shows each call took effect: a NOTICE naming the call and its arguments,
// and models handed to it added to the scene it was given (placed at the given position, turned
// by the given angles in degrees about x, y and z). There is no globe here.
class TerraviaStandIn : public Terravia
{
public:
    TerraviaStandIn() {}

    void initPlugin(osgViewer::Viewer* viewer, osg::Group* root) override;
    void loadearthfile(std::string& file) override;
    void loadModelToEarth(std::string model) override;
    void loadModelToEarth2(std::string& url, osg::Vec3d position, osg::Vec3d rotation) override;
    void loadModelToEarth2(osg::Node* node, osg::Vec3d position, osg::Vec3d rotation) override;
    void setviewpoint(std::string viewpoint) override;

private:
    void place(osg::Node* node, const osg::Vec3d& position, const osg::Vec3d& rotation);

    osg::observer_ptr<osgViewer::Viewer> _viewer;
    osg::observer_ptr<osg::Group> _root;
};

#endif
