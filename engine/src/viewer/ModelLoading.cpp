// Placeholder: model loading without highlight configuration or room paging.
#include <bim/osgMainApp.h>

#include <osgDB/ReadFile>
#include <osgDB/Registry>

std::string osgMainApp::loadfile(std::string& path)
{
    if (model.valid())
    {
        root->removeChild(model.get());
        model = 0;
    }
    OSG_NOTICE << "load file " << path << std::endl;
    model = osgDB::readRefNodeFile(path, osgDB::Registry::instance()->getOptions());
    if (!model.valid())
    {
        OSG_NOTICE << "file no load!" << std::endl;
        return "file no load!";
    }
    computerHomePostion();
    root->addChild(model.get());
    viewer.home();
    return "文件加载成功....";
}

void osgMainApp::MarkNodeHighLight(const std::string&)
{
}
