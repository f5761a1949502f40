// Model loading and the highlight configuration.
#include <bim/osgMainApp.h>

#include "cache/SharedRegistry.h"
#include "model/RoomKeeper.h"

#include <TqEarthKits/PublishedHighlightVisitors.h>
#include <TqEarthUtil/SimpleJsonConfig.h>

#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <exception>

namespace {

const char* const kHighlightVisitorKey = "HighLightVistor";
const char* const kLoaded = "文件加载成功....";
const char* const kNotLoaded = "file no load!";

// Native-format readers trust the counts in a file and may throw on a damaged one.
osg::ref_ptr<osg::Node> readModel(const std::string& path)
{
    try
    {
        return osgDB::readRefNodeFile(path, osgDB::Registry::instance()->getOptions());
    }
    catch (const std::exception& e)
    {
        OSG_WARN << "reading " << path << " failed: " << e.what() << std::endl;
    }
    return 0;
}

} // namespace

std::string osgMainApp::loadfile(std::string& path)
{
    if (model.valid())
    {
        root->removeChild(model.get());
        model = 0;
    }

    OSG_NOTICE << "load file " << path << std::endl;

    osg::ref_ptr<osg::Node> node = readModel(path);
    if (osgDB::getFileExtensionIncludingDot(path) == ".tbm")
    {
        // The model reader has made the room keeper already.
        model = node;
    }
    else if (node.valid())
    {
        osg::ref_ptr<RoomKeeper> keeper = toRoomKeeper(node.get());
        if (keeper.valid())
        {
            model = keeper.get();
        }
        else
        {
            model = node;
            OSG_NOTICE << "this custom model" << std::endl;
        }
    }

    if (!model.valid())
    {
        OSG_NOTICE << kNotLoaded << std::endl;
        return kNotLoaded;
    }

    // An empty configuration host switches the highlight lookup off: nothing is asked.
    MarkNodeHighLight(modelConfigHost.empty() ? std::string() : modelConfigAddress());
    model->accept(*highlightVisitor);
    computerHomePostion();
    root->addChild(model.get());
    viewer.home();
    return kLoaded;
}

void osgMainApp::MarkNodeHighLight(const std::string& configPath)
{
    osg::ref_ptr<TqEarthUtil::MarkNodeHighLightVistor> visitor = new TqEarthUtil::MarkNodeHighLightVistor;
    // A database-pager thread may still hold the visitor published before: it stays alive until
    // the engine and its pager are gone.
    if (highlightVisitor.valid())
        retiredVisitors.push_back(highlightVisitor);
    highlightVisitor = visitor;

    if (!configPath.empty())
    {
        TqEarthUtil::SimpleJsonConfig config;
        config.loadJsonFile(configPath);
        visitor->addHighlightNodeNames(config.getValues());
    }

    // Published before its address goes anywhere; other engines' pagers copy the registry's
    // options, so they are replaced by a copy carrying the new entry rather than edited.
    TqEarthUtil::PublishedHighlightVisitors::publish(visitor.get());
    const bool created = bim::editRegistryOptions(
        [&](osgDB::Options& options) { options.setPluginData(kHighlightVisitorKey, visitor.get()); });
    if (created)
        OSG_NOTICE << "MarkNodeHighLight 创建options" << std::endl;
    // This engine's paged nodes read their cells with options of its own, which carry this visitor.
    refreshReadOptions();
}
