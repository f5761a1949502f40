#include "TerraviaStandIn.h"

#include <osg/MatrixTransform>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

namespace {

// Prints vectors as '(x, y, z)' in the NOTICE lines below.
std::ostream& operator<<(std::ostream& out, const osg::Vec3d& v)
{
    return out << "(" << v.x() << ", " << v.y() << ", " << v.z() << ")";
}

} // namespace

void TerraviaStandIn::initPlugin(osgViewer::Viewer* viewer, osg::Group* root)
{
    OSG_NOTICE << "Terravia initPlugin viewer=" << viewer << " root=" << root << std::endl;
    _viewer = viewer;
    _root = root;
}

void TerraviaStandIn::loadearthfile(std::string& file)
{
    OSG_NOTICE << "Terravia loadearthfile \"" << file << "\"" << std::endl;
}

void TerraviaStandIn::loadModelToEarth(std::string model)
{
    OSG_NOTICE << "Terravia loadModelToEarth \"" << model << "\"" << std::endl;
    // The file is read with the registry's global options; a file that does not read is only
    // logged.
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(model, osgDB::Registry::instance()->getOptions());
    if (!node.valid())
    {
        OSG_NOTICE << "Terravia: cannot read \"" << model << "\"" << std::endl;
        return;
    }
    place(node.get(), osg::Vec3d(), osg::Vec3d());
}

void TerraviaStandIn::loadModelToEarth2(std::string& url, osg::Vec3d position, osg::Vec3d rotation)
{
    OSG_NOTICE << "Terravia loadModelToEarth2 \"" << url << "\" " << position << " " << rotation << std::endl;
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(url, osgDB::Registry::instance()->getOptions());
    if (!node.valid())
    {
        OSG_NOTICE << "Terravia: cannot read \"" << url << "\"" << std::endl;
        return;
    }
    place(node.get(), position, rotation);
}

void TerraviaStandIn::loadModelToEarth2(osg::Node* node, osg::Vec3d position, osg::Vec3d rotation)
{
    OSG_NOTICE << "Terravia loadModelToEarth2 node " << (node ? node->className() : "null") << " "
               << position << " " << rotation << std::endl;
    // A null node is logged as "null" and is not placed.
    if (node)
        place(node, position, rotation);
}

void TerraviaStandIn::setviewpoint(std::string viewpoint)
{
    OSG_NOTICE << "Terravia setviewpoint \"" << viewpoint << "\"" << std::endl;
}

void TerraviaStandIn::place(osg::Node* node, const osg::Vec3d& position, const osg::Vec3d& rotation)
{
    osg::ref_ptr<osg::Group> root;
    // Once the root is gone, nothing is added.
    if (!_root.lock(root))
        return;
    // Rotation comes before translation. With rotation (0, 0, 90) and position (10, 0, 0), a model
    // point (1, 0, 0) turns to (0, 1, 0) and ends at (10, 1, 0). Each call adds a new transform,
    // so the same node placed twice appears twice.
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(
        osg::Matrix::rotate(osg::DegreesToRadians(rotation.x()), osg::X_AXIS,
                            osg::DegreesToRadians(rotation.y()), osg::Y_AXIS,
                            osg::DegreesToRadians(rotation.z()), osg::Z_AXIS) *
        osg::Matrix::translate(position));
    transform->setName("Terravia model");
    transform->addChild(node);
    root->addChild(transform.get());
}
