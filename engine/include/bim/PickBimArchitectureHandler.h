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

// The engine's own blink (bim/ScintillationNodeCallBack.h); declared only, so that hosts may also
// include the kit's blink of the same name.
namespace TqEarthUtil { class ScintillationNodeCallBack; }

namespace TavrinKits {

// The engine's element picking: a left press picks the nearest element whose name carries an id,
// blinks it and reports the id to every registered callback. Picking the blinking element again
// stops its blink. Registered callbacks stay their owner's: the handler never deletes one.
//
// The picked element is only observed: models are replaced and cells expire while it blinks. The
// blink belongs to the element once it is installed: when the handler goes, the element goes on
// blinking (resetPick first stops it).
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

    // Appends cb (a callback added twice is called twice); null is ignored.
    void addCallBack(CallBack* cb);
    // Removes every entry of cb and stops the blink; null is ignored.
    void removeCallBack(CallBack* cb);
    // Stops the blink and puts the blinking element back to full opacity.
    void resetPick();
    // An empty group that hosts may hang pick-related geometry under; a pick without an element
    // hides it.
    osg::Node* getPickRoot();
    // Calls every callback's path-and-id queryAttribute (only the first unless callAll), then
    // shows the pick root.
    void queryArchitectureAttribute(std::string path, int id);
    // Calls every callback's id-only queryAttribute.
    void queryArchitectureAttribute(int id);

protected:
    ~PickBimArchitectureHandler() override;

private:
    bool findID(std::string name, int& id);
    std::string getRootFileName(osg::Node* node);
    void stopBlink(osg::Node* node);

    osg::ref_ptr<osg::Group> pickRoot;
    std::vector<CallBack*> callBacks;
    osg::observer_ptr<osg::Node> pickedNode;
    bool callAll;
    osg::ref_ptr<TqEarthUtil::ScintillationNodeCallBack> blink;
};

} // namespace TavrinKits

#endif
