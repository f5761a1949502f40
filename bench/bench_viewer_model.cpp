// The model and the camera of the viewer frame-rate comparison (bench/viewer_fps.sh): a generated
// building as one model (the generator's whole.osgb: plain groups, every element drawn), written
// once into DIR, and its home view held still, as an animation path for osgviewer ("-p") and as the
// viewer host's "--home" value, so that both viewers draw the same picture.
//
//   bench_viewer_model ELEMENTS DIR      prints: MODEL PATHFILE EX,EY,EZ,CX,CY,CZ
#include <BuildingGenerator.h>

#include <osg/Matrixd>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3 || std::strtoul(argv[1], 0, 10) == 0)
    {
        std::cerr << "usage: bench_viewer_model ELEMENTS DIR\n";
        return 2;
    }
    lumora::BuildingSpec spec;
    spec.elements = std::strtoul(argv[1], 0, 10);
    const std::string dir = argv[2];
    const std::string model = dir + "/whole.osgb";
    // The model is made again when the generator's layout has changed since it was written.
    const std::string marker = dir + "/layout-v" + std::to_string(lumora::kLayoutVersion);
    if (!std::filesystem::exists(model) || !std::filesystem::exists(marker))
    {
        lumora::WriteOptions options;
        options.whole = true;
        lumora::BuildingReport report;
        std::string error;
        if (!lumora::writeBuilding(spec, dir, options, report, error))
        {
            std::cerr << "bench_viewer_model: " << error << "\n";
            return 1;
        }
        std::ofstream(marker.c_str()) << spec.elements << "\n";
    }

    const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
    const osg::Vec3d eye = plan.homeEye(), center = plan.homeCenter();
    // The camera's placement is the inverse of its view matrix; two equal control points a second
    // apart hold it still.
    const osg::Matrixd placement = osg::Matrixd::inverse(osg::Matrixd::lookAt(eye, center, osg::Vec3d(0, 0, 1)));
    const osg::Quat rotation = placement.getRotate();
    const std::string path = dir + "/home.path";
    {
        std::ofstream out(path.c_str());
        out.precision(17);
        for (int t = 0; t < 2; ++t)
            out << t << " " << eye.x() << " " << eye.y() << " " << eye.z() << " " << rotation.x() << " " << rotation.y() << " "
                << rotation.z() << " " << rotation.w() << "\n";
        if (!out)
        {
            std::cerr << "bench_viewer_model: cannot write " << path << "\n";
            return 1;
        }
    }
    std::printf("%s %s %.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", model.c_str(), path.c_str(), eye.x(), eye.y(), eye.z(), center.x(),
                center.y(), center.z());
    return 0;
}
