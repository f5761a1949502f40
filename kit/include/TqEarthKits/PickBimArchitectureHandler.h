#ifndef TQEARTHKITS_PICKBIMARCHITECTUREHANDLER_H
#define TQEARTHKITS_PICKBIMARCHITECTUREHANDLER_H

// The engine library has a pick handler of the same name with other members; one translation unit
// may see only one of the two.
#ifdef BIM_PICKBIMARCHITECTUREHANDLER_H
#error "the kit's and the engine's PickBimArchitectureHandler cannot meet in one translation unit"
#endif

#include <TavrinKits/PickBimArchitectureCallBack.h>

#include <osg/Group>
#include <osgGA/GUIEventHandler>
#include <osgViewer/View>

#include <string>
#include <vector>

namespace TavrinKits {

// The kit's element picking, for hosts that add it to an osgViewer::View. A press of any mouse
// button picks under the pointer, the key "c" picks at the centre of the window. The nearest
// element whose name carries an id in brackets ("wall[1234]") blinks for 3 seconds (a new blink on
// every pick, owned by the element), its name and the path of its model's attribute database are
// written to standard output, and path and id go to every registered callback.
//
// Registered callbacks stay their owner's: the handler never deletes one. handle() and pick() run
// in the event traversal; the other operations must not run during a frame.
class PickBimArchitectureHandler : public osgGA::GUIEventHandler
{
public:
    typedef PickBimArchitectureCallBack CallBack;

    PickBimArchitectureHandler();
    // The copy shares the pick root and has the same callbacks.
    PickBimArchitectureHandler(const PickBimArchitectureHandler& other,
                               const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    // Picks on a press of any button and on the key "c"; never takes the event.
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    using osgGA::GUIEventHandler::handle;

    // Picks at the event's pointer position in view.
    virtual void pick(osgViewer::View* view, const osgGA::GUIEventAdapter& ea);

    // Appends cb (a callback added twice is called twice); null is ignored.
    void addCallBack(CallBack* cb);
    // Removes every entry of cb; null is ignored.
    void removeCallBack(CallBack* cb);
    // An empty group for hosts; hidden by a pick without an element, shown once callbacks have run.
    osg::Node* getPickRoot();
    // Calls every callback's path-and-id queryAttribute (only the first unless callAll), then
    // shows the pick root.
    void queryArchitectureAttribute(std::string path, int id);

protected:
    ~PickBimArchitectureHandler() override;

private:
    PickBimArchitectureHandler& operator=(const PickBimArchitectureHandler&) = delete;

    // The "fileName" of the nearest ancestor named "Scene Root" (following first parents), or "".
    std::string getRootFileName(osg::Node* node);

    osg::ref_ptr<osg::Group> pickRoot;
    std::vector<CallBack*> callBacks;
    bool callAll;
};

} // namespace TavrinKits

#endif
