// Placeholder until the file cache lands.
#include <bim/osgMainApp.h>

void osgMainApp::setCachePath(std::string) {}
void osgMainApp::addServerAddress(std::string) {}
