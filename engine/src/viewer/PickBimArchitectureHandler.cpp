// Placeholder until picking lands.
#include <bim/PickBimArchitectureHandler.h>

namespace TqEarthUtil { class ScintillationNodeCallBack : public osg::Referenced {}; }

namespace TavrinKits {
PickBimArchitectureHandler::PickBimArchitectureHandler() : pickRoot(new osg::Group), callAll(true) {}
PickBimArchitectureHandler::PickBimArchitectureHandler(const PickBimArchitectureHandler& o, const osg::CopyOp& c)
    : osgGA::GUIEventHandler(o, c), pickRoot(o.pickRoot), callBacks(o.callBacks), pickedNode(o.pickedNode), callAll(o.callAll), blink(o.blink) {}
PickBimArchitectureHandler::~PickBimArchitectureHandler() {}
bool PickBimArchitectureHandler::handle(const osgGA::GUIEventAdapter&, osgGA::GUIActionAdapter&) { return false; }
void PickBimArchitectureHandler::pick(osgViewer::View*, const osgGA::GUIEventAdapter&) {}
void PickBimArchitectureHandler::addCallBack(CallBack* cb) { if (cb) callBacks.push_back(cb); }
void PickBimArchitectureHandler::removeCallBack(CallBack*) {}
void PickBimArchitectureHandler::resetPick() {}
osg::Node* PickBimArchitectureHandler::getPickRoot() { return pickRoot.get(); }
void PickBimArchitectureHandler::queryArchitectureAttribute(std::string, int) {}
void PickBimArchitectureHandler::queryArchitectureAttribute(int) {}
bool PickBimArchitectureHandler::findID(std::string, int&) { return false; }
}
