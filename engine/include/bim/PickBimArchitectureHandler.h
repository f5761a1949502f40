#ifndef BIM_PICKBIMARCHITECTUREHANDLER_H
#define BIM_PICKBIMARCHITECTUREHANDLER_H

#include <bim/Export.h>
#include <TavrinKits/PickBimArchitectureCallBack.h>

#include <osg/Group>
#include <osg/observer_ptr>
#include <osgGA/GUIEventHandler>
#include <osgViewer/View>

#include <string>
#include <vector>

namespace TqEarthUtil { class ScintillationNodeCallBack; }

namespace TavrinKits {

// The engine's element picking: a left press picks the nearest element whose name carries an id,
// blinks it and reports the id to every registered callback.
class BIM_EXPORT PickBimArchitectureHandler : public osgGA::GUIEventHandler
{
public:
    typedef PickBimArchitectureCallBack CallBack;

    PickBimArchitectureHandler();
    PickBimArchitectureHandler(const PickBimArchitectureHandler& other,
                               const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    using osgGA::GUIEventHandler::handle;

    virtual void pick(osgViewer::View* view, const osgGA::GUIEventAdapter& ea);

    void addCallBack(CallBack* cb);
    void removeCallBack(CallBack* cb);
    void resetPick();
    osg::Node* getPickRoot();
    void queryArchitectureAttribute(std::string path, int id);
    void queryArchitectureAttribute(int id);

protected:
    ~PickBimArchitectureHandler() override;

private:
    bool findID(std::string name, int& id);

    osg::ref_ptr<osg::Group> pickRoot;
    std::vector<CallBack*> callBacks;
    osg::observer_ptr<osg::Node> pickedNode;
    bool callAll;
    osg::ref_ptr<TqEarthUtil::ScintillationNodeCallBack> blink;
};

} // namespace TavrinKits

#endif
