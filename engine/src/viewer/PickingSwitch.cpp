// Placeholder until picking lands.
#include <bim/osgMainApp.h>

void osgMainApp::setupPicking() { pickHandler = new TavrinKits::PickBimArchitectureHandler; }
void osgMainApp::QueryModelID(bool on) { pickingOn = on; }
void osgMainApp::addCallBack(TavrinKits::PickBimArchitectureHandler::CallBack* cb) { pickHandler->addCallBack(cb); }
