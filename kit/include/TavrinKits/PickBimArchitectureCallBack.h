#ifndef TAVRINKITS_PICKBIMARCHITECTURECALLBACK_H
#define TAVRINKITS_PICKBIMARCHITECTURECALLBACK_H

#include <osg/Referenced>
#include <string>

namespace TavrinKits {

// The callback interface of both pick handlers (the engine's and the kit's). Each handler names it
// as its nested type PickBimArchitectureHandler::CallBack; it is header-only so that the engine,
// the kit and the plug-in share one definition. Handlers never own a registered callback.
class PickBimArchitectureCallBack : public osg::Referenced
{
public:
    PickBimArchitectureCallBack() {}

    // An element with this id was picked.
    virtual bool queryAttribute(int id) { (void)id; return true; }

    // An element with this id was picked in the model whose attribute database has this path.
    virtual bool queryAttribute(std::string path, int id) { (void)path; (void)id; return true; }

    // Kept for hosts; nothing in the system reads or writes it.
    std::string name;

protected:
    virtual ~PickBimArchitectureCallBack() {}
};

} // namespace TavrinKits

#endif
