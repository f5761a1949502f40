#ifndef NPLUMORA_POSTIDCALLBACK_H
#define NPLUMORA_POSTIDCALLBACK_H

#include <TavrinKits/PickBimArchitectureCallBack.h>

#include <string>

class Lumora;

// The engine's pick callback of a plug-in object: turns a picked element id into the page script
// "getAttr('<id>')", kept as the plug-in's pending script until the next left-button release.
// Runs on the render thread; the plug-in object owns it and outlives it.
class PostIDCallback : public TavrinKits::PickBimArchitectureCallBack
{
public:
    explicit PostIDCallback(Lumora* plugin);

    bool queryAttribute(int id) override;
    using TavrinKits::PickBimArchitectureCallBack::queryAttribute;

    // The page script a pick of this id leaves.
    static std::string scriptFor(int id);

protected:
    ~PostIDCallback() override;

private:
    Lumora* plugin;
};

#endif
