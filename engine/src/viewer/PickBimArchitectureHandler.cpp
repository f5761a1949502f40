// The engine's element picking and its blink of the picked element.
#include <bim/PickBimArchitectureHandler.h>
#include <TavrinKits/PickElementRules.h>
#include <bim/ScintillationNodeCallBack.h>
#include <TqEarthUtil/TqEarthUtil.h>

#include <osgDB/ConvertUTF>
#include <osgDB/Serializer>
#include <osgUtil/LineSegmentIntersector>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>

namespace TavrinKits {
// With callAll set, the path-based query reaches every callback; the blink is one update callback
// object that moves from element to element.
PickBimArchitectureHandler::PickBimArchitectureHandler()
    : pickRoot(new osg::Group)
    , callAll(true)
    , blink(new TqEarthUtil::ScintillationNodeCallBack(3))
{
}

// The copy refers to the same pick root, callbacks, picked node and blink as the original,
// whatever the CopyOp says.
PickBimArchitectureHandler::PickBimArchitectureHandler(const PickBimArchitectureHandler& other,
                                                       const osg::CopyOp& copyop)
    : osg::Object(other, copyop)
    , osg::Callback(other, copyop)
    , osgGA::GUIEventHandler(other, copyop)
    , pickRoot(other.pickRoot)
    , callBacks(other.callBacks)
    , pickedNode(other.pickedNode)
    , callAll(other.callAll)
    , blink(other.blink)
{
}

// The blink, the callbacks and the pick root are released. An element that blinks goes on blinking:
// its update callback holds the blink, and the host stops it, if it wants to, with resetPick or
// removeCallBack before the handler goes.
PickBimArchitectureHandler::~PickBimArchitectureHandler() {}

// Only a left-button press picks, and only when the action adapter is a view, which
// computeIntersections needs.
bool PickBimArchitectureHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    if (ea.getEventType() == osgGA::GUIEventAdapter::PUSH &&
        ea.getButton() == osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON)
    {
        if (osgViewer::View* view = dynamic_cast<osgViewer::View*>(&aa))
            pick(view, ea);
    }
    // The press stays available to the camera manipulator and the other handlers.
    return false;
}

void PickBimArchitectureHandler::pick(osgViewer::View* view, const osgGA::GUIEventAdapter& ea)
{
    osgUtil::LineSegmentIntersector::Intersections hits;
    // The traversal mask has every bit set, so only nodes whose node mask is zero are skipped;
    // with no hit the pick state stays as it was.
    if (!view || !view->computeIntersections(ea, hits, 0xffffffff))
        return;

    osg::Node* element = 0;
    int id = 0;
    // Hits come nearest first, so the element taken is the nearest one whose name yields an id; a
    // hit with an empty path, or one ending in null, met before that ends the pick and hides the
    // pick root.
    for (const osgUtil::LineSegmentIntersector::Intersection& hit : hits)
    {
        if (hit.nodePath.empty() || !hit.nodePath.back())
        {
            pickRoot->setNodeMask(0);
            return;
        }
        osg::Node* candidate = hitElement(hit.nodePath);
        id = 0;
        if (findID(candidate->getName(), id))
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

    // Picking toggles: clicking the picked element again stops its blink and clears the pick;
    // clicking another moves the blink to it; with no live pick the blink is removed first so it
    // is never added twice.
    osg::ref_ptr<osg::Node> current;
    if (pickedNode.lock(current))
    {
        stopBlink(current.get());
        if (current.get() == element)
        {
            pickedNode = 0;
        }
        else
        {
            pickedNode = element;
            element->addUpdateCallback(blink.get());
        }
    }
    else
    {
        pickedNode = element;
        element->removeUpdateCallback(blink.get());
        element->addUpdateCallback(blink.get());
    }

    // Callbacks get the id even when the click cleared the pick.
    queryArchitectureAttribute(id);
}

void PickBimArchitectureHandler::addCallBack(CallBack* cb)
{
    if (!cb)
        return;
    // A callback added twice is called twice per pick; removeCallBack removes every copy of it.
    callBacks.push_back(cb);
    std::cout << "加入执行回调函数" << std::endl;
}

void PickBimArchitectureHandler::removeCallBack(CallBack* cb)
{
    if (!cb)
        return;
    callBacks.erase(std::remove(callBacks.begin(), callBacks.end(), cb), callBacks.end());
    resetPick();
}

void PickBimArchitectureHandler::resetPick()
{
    osg::ref_ptr<osg::Node> node;
    // A picked node that has been deleted needs no stopping; the pick is cleared either way.
    if (pickedNode.lock(node))
        stopBlink(node.get());
    pickedNode = 0;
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
        // With callAll cleared only the first callback is asked; the pick root is shown afterwards
        // in both cases, even with no callbacks.
        callBacks[i]->queryAttribute(path, id);
        if (!callAll)
            break;
    }
    pickRoot->setNodeMask(~0u);
}

void PickBimArchitectureHandler::queryArchitectureAttribute(int id)
{
    // Unlike the path overload, this ignores callAll and leaves the pick root's mask alone.
    for (std::size_t i = 0; i < callBacks.size(); ++i)
        callBacks[i]->queryAttribute(id);
}

bool PickBimArchitectureHandler::findID(std::string name, int& id)
{
    const std::string::size_type open = name.find('[');
    const std::string::size_type close = name.find(']');
    // Examples: "Wall [1234]" gives "1234", and a name with three or more colon-separated fields
    // such as "a:b:1234" gives its last field; other names return false and leave id untouched.
    if (open != std::string::npos && close != std::string::npos)
    {
        // A "]" before the "[" closes nothing: the number runs to the end of the name.
        const std::string text = close > open ? name.substr(open + 1, close - open - 1) : name.substr(open + 1);
        id = elementNumber(text);
        return true;
    }

    std::vector<std::string> fields;
    osgDB::split(name, fields, ':');
    if (fields.size() >= 3)
    {
        id = elementNumber(fields.back());
        return true;
    }
    return false;
}

std::string PickBimArchitectureHandler::getRootFileName(osg::Node* node)
{
    if (!node)
        return std::string();
    // Walks up through the first parent only, starting above node itself, to the nearest ancestor
    // named "Scene Root" after conversion from UTF-8; the result is that ancestor's "fileName"
    // user value, empty when it is absent or no such ancestor exists.
    for (osg::Node* parent = node->getNumParents() ? node->getParent(0) : 0; parent;
         parent = parent->getNumParents() ? parent->getParent(0) : 0)
    {
        const std::string name = osgDB::convertStringFromUTF8toCurrentCodePage(parent->getName());
        if (name == "Scene Root")
        {
            std::cout << "找到文件根  node name " << name << std::endl;
            std::string fileName;
            parent->getUserValue("fileName", fileName);
            std::cout << "文件名  " << fileName << std::endl;
            return fileName;
        }
    }
    return std::string();
}

void PickBimArchitectureHandler::stopBlink(osg::Node* node)
{
    // Called for the previous pick before another element starts blinking, and from resetPick;
    // node is dereferenced, so it must not be null.
    node->removeUpdateCallback(blink.get());
    TqEarthUtil::setModelTranspareny(node, 1.0f);
}

} // namespace TavrinKits
