// lumora-api-page-data: writes what the scripting-object pages load (tests/pages/api_*.js and
// progress_*.js), when the project is built:
//   DIR/building.tbm with its cell files, schedule.json and elementmap.json: the generated paged
//     building, as the viewer pages it in;
//   DIR/whole.osgb: every cell of the same building in one file of plain groups (the generator's
//     whole model, without the cells' LOD ranges), the model a playback is made over (a playback
//     gathers the element geodes when it is created, so the model must hold them all); with the
//     building's home view, it is also a model that is drawn the same in every frame (nothing
//     pages in, every element is drawn), for pages that compare pictures.
#include "BuildingGenerator.h"

#include <osg/Group>
#include <osg/ValueObject>
#include <osgDB/WriteFile>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: lumora-api-page-data ELEMENTS DIR" << std::endl;
        return 2;
    }
    lumora::BuildingSpec spec;
    spec.elements = std::strtoul(argv[1], 0, 10);
    const std::string dir = argv[2];

    lumora::BuildingReport report;
    std::string error;
    if (!lumora::writeBuilding(spec, dir, report, error))
    {
        std::cerr << "lumora-api-page-data: " << error << std::endl;
        return 1;
    }

    const lumora::BuildingPlan plan = lumora::BuildingPlan::make(spec);
    std::vector<osg::ref_ptr<osg::LOD> > cells;
    for (const auto& cell : plan.cells())
        cells.push_back(plan.buildCell(cell.first, cell.second, "building.ifc"));
    osg::ref_ptr<osg::Group> whole = plan.buildWhole(cells);
    whole->setUserValue("home_eye", plan.homeEye());
    whole->setUserValue("home_center", plan.homeCenter());
    whole->setUserValue("home_up", osg::Vec3d(0.0, 0.0, 1.0));
    const std::string wholeFile = dir + "/whole.osgb";
    const std::string partFile = dir + "/whole.part.osgb";
    if (!osgDB::writeNodeFile(*whole, partFile) || std::rename(partFile.c_str(), wholeFile.c_str()) != 0)
    {
        std::cerr << "lumora-api-page-data: cannot write " << wholeFile << std::endl;
        return 1;
    }

    std::cout << lumora::summaryLine(report) << "; whole.osgb" << std::endl;
    return 0;
}
