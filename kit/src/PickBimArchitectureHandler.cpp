// The kit's element picking: any button or the centre key, a 3-second blink per pick, and the
// model's attribute database for the callbacks.
#include <TqEarthKits/PickBimArchitectureHandler.h>
#include <TavrinKits/PickElementRules.h>
#include <TqEarthKits/ScintillationNodeCallBack.h>

#include <osgDB/ConvertUTF>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgUtil/LineSegmentIntersector>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>

namespace TavrinKits {
namespace {

const int kBlinkSeconds = 3;

bool hasBrackets(const std::string& name)
{
    return name.find('[') != std::string::npos && name.find(']') != std::string::npos;
}

// The text after the first "[" up to the first "]"; a "]" before the "[" closes nothing and the
// text runs to the end of the name. The name must contain both.
std::string bracketText(const std::string& name)
{
    const std::string::size_type open = name.find('[');
    const std::string::size_type close = name.find(']');
    return close > open ? name.substr(open + 1, close - open - 1) : name.substr(open + 1);
}

} // namespace

PickBimArchitectureHandler::PickBimArchitectureHandler()
    : pickRoot(new osg::Group)
    , callAll(true)
{
}

PickBimArchitectureHandler::PickBimArchitectureHandler(const PickBimArchitectureHandler& other,
                                                       const osg::CopyOp& copyop)
    : osg::Object(other, copyop)
    , osg::Callback(other, copyop)
    , osgGA::GUIEventHandler(other, copyop)
    , pickRoot(other.pickRoot)
    , callBacks(other.callBacks)
    , callAll(other.callAll)
{
}

PickBimArchitectureHandler::~PickBimArchitectureHandler()
{
}

bool PickBimArchitectureHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    if (ea.getEventType() == osgGA::GUIEventAdapter::PUSH)
    {
        if (osgViewer::View* view = dynamic_cast<osgViewer::View*>(&aa))
            pick(view, ea);
    }
    else if (ea.getEventType() == osgGA::GUIEventAdapter::KEYDOWN && ea.getKey() == 'c')
    {
        osgViewer::View* view = dynamic_cast<osgViewer::View*>(&aa);
        osg::ref_ptr<osgGA::GUIEventAdapter> centre = new osgGA::GUIEventAdapter(ea, osg::CopyOp::SHALLOW_COPY);
        centre->setX((ea.getXmin() + ea.getXmax()) * 0.5f);
        centre->setY((ea.getYmin() + ea.getYmax()) * 0.5f);
        // A key event carries the pointer data of the last mouse event, which the intersection
        // prefers to x and y; OpenSceneGraph 3.6 leaves it out of the copy, others may not.
        centre->setPointerDataList(osgGA::GUIEventAdapter::PointerDataList());
        if (view)
            pick(view, *centre);
    }
    // The event stays available to the camera manipulator and the other handlers.
    return false;
}

void PickBimArchitectureHandler::pick(osgViewer::View* view, const osgGA::GUIEventAdapter& ea)
{
    osgUtil::LineSegmentIntersector::Intersections hits;
    if (!view || !view->computeIntersections(ea, hits, 0xffffffff))
    {
        pickRoot->setNodeMask(0);
        return;
    }

    osg::Node* element = 0;
    for (const osgUtil::LineSegmentIntersector::Intersection& hit : hits)
    {
        if (hit.nodePath.empty() || !hit.nodePath.back())
        {
            pickRoot->setNodeMask(0);
            return;
        }
        osg::Node* candidate = hitElement(hit.nodePath);
        if (hasBrackets(candidate->getName()))
        {
            element = candidate;
            break;
        }
    }
    if (!element)
    {
        pickRoot->setNodeMask(0);
        return;
    }

    // A blink of its own for every pick, owned by the element; a blink already there runs first
    // and this one takes over when it has ended.
    element->addUpdateCallback(new TqEarthUtil::ScintillationNodeCallBack(kBlinkSeconds));

    const std::string name = element->getName();
    const std::string idText = bracketText(name);
    std::cout << osgDB::convertStringFromUTF8toCurrentCodePage(name) << "  id    " << idText << std::endl;

    // Models are converted files ("tower.ifc.osgb"); their attributes live beside them in
    // "tower.mdb".
    std::string path = getRootFileName(element);
    if (!osgDB::fileExists(path))
        path = osgDB::getNameLessAllExtensions(path) + ".mdb";
    std::cout << "查询数据库路径是 " << path << std::endl;

    queryArchitectureAttribute(path, elementNumber(idText));
}

void PickBimArchitectureHandler::addCallBack(CallBack* cb)
{
    if (!cb)
        return;
    callBacks.push_back(cb);
    std::cout << "加入执行回调函数" << std::endl;
}

void PickBimArchitectureHandler::removeCallBack(CallBack* cb)
{
    if (!cb)
        return;
    callBacks.erase(std::remove(callBacks.begin(), callBacks.end(), cb), callBacks.end());
}

osg::Node* PickBimArchitectureHandler::getPickRoot()
{
    return pickRoot.get();
}

void PickBimArchitectureHandler::queryArchitectureAttribute(std::string path, int id)
{
    // By index: a callback may add or remove callbacks while it runs.
    for (std::size_t i = 0; i < callBacks.size(); ++i)
    {
        callBacks[i]->queryAttribute(path, id);
        if (!callAll)
            break;
    }
    pickRoot->setNodeMask(~0u);
}

std::string PickBimArchitectureHandler::getRootFileName(osg::Node* node)
{
    if (!node)
        return std::string();
    for (osg::Node* parent = node->getNumParents() ? node->getParent(0) : 0; parent;
         parent = parent->getNumParents() ? parent->getParent(0) : 0)
    {
        if (osgDB::convertStringFromUTF8toCurrentCodePage(parent->getName()) == "Scene Root")
        {
            std::string fileName;
            parent->getUserValue("fileName", fileName);
            return fileName;
        }
    }
    return std::string();
}

} // namespace TavrinKits
