// Writes a grid of box elements (one geode each, shared geometry and state) as one .osgb, the
// model both viewers draw in the viewer frame-rate comparison (bench/viewer_fps.sh).
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/ShapeDrawable>
#include <osgDB/WriteFile>

#include <cmath>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: bench_viewer_model ELEMENTS OUT.osgb\n";
        return 2;
    }
    const int elements = std::atoi(argv[1]);
    const int side = static_cast<int>(std::ceil(std::sqrt(double(elements))));
    osg::ref_ptr<osg::ShapeDrawable> box = new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 0.8f));
    box->setColor(osg::Vec4(0.8f, 0.7f, 0.6f, 1.0f));
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (int i = 0; i < elements; ++i)
    {
        osg::ref_ptr<osg::MatrixTransform> place =
            new osg::MatrixTransform(osg::Matrix::translate(double(i % side), 0.0, double(i / side)));
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->setName("box[" + std::to_string(1000 + i) + "]");
        geode->addDrawable(box.get());
        place->addChild(geode.get());
        root->addChild(place.get());
    }
    root->setUserValue("center", osg::Vec3d(side / 2.0, 0.0, side / 2.0));
    root->setUserValue("radius", 1000.0 / 1.05 - side * 1.5);
    if (!osgDB::writeNodeFile(*root, argv[2]))
    {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
