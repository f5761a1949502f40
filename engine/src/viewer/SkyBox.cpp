// Placeholder until the sky box lands.
#include <bim/osgMainApp.h>

void osgMainApp::addSkyBox(const std::string&) {}
void osgMainApp::addbackground(const std::string&) {}
