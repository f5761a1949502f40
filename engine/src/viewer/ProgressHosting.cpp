// Placeholder until progress playback hosting lands.
#include <bim/osgMainApp.h>

bool osgMainApp::loadProgressControl(const std::string&, const std::string&, const std::string&) { return false; }
bool osgMainApp::loadProgressControlTasks(const std::string&, int) { return false; }
ProgressControl* osgMainApp::getProgressControl() { return progressControl.get(); }
