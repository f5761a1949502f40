// Element picking switched on and off by the host, and the callbacks that receive picked ids.
#include <bim/osgMainApp.h>

void osgMainApp::setupPicking()
{
    pickHandler = new TavrinKits::PickBimArchitectureHandler;
}

void osgMainApp::QueryModelID(bool on)
{
    if (on == pickingOn)
        return;
    pickingOn = on;

    if (on)
    {
        viewer.addEventHandler(pickHandler.get());
        root->addChild(pickHandler->getPickRoot());
    }
    else
    {
        pickHandler->resetPick();
        viewer.removeEventHandler(pickHandler.get());
        root->removeChild(pickHandler->getPickRoot());
    }
}

void osgMainApp::addCallBack(TavrinKits::PickBimArchitectureHandler::CallBack* callback)
{
    if (!callback)
        return;
    pickHandler->addCallBack(callback);
}
