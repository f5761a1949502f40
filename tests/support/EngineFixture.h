#ifndef LUMORA_TESTS_ENGINEFIXTURE_H
#define LUMORA_TESTS_ENGINEFIXTURE_H

#include <bim/osgMainApp.h>
#include <hostwindow/FrameCapture.h>
#include <hostwindow/HostWindow.h>

#include "ScratchDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// An engine on a real X11 window with every frame read back. Frames run on the test's thread,
// which is the engine's render thread here.
class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs n frames.
    void frames(int n);
    osg::Vec4ub pixel(int x, int yFromTop) const { return capture->pixel(x, yFromTop); }

    unsigned int width = 320;
    unsigned int height = 240;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<osgMainApp> engine;
    osg::ref_ptr<FrameCapture> capture;
};

// True when two colours differ by at most tolerance in each of red, green and blue.
bool colourNear(const osg::Vec4ub& a, const osg::Vec4ub& b, int tolerance = 12);
std::string colourText(const osg::Vec4ub& c);

// The clear colour of the engine's camera as read back (about 201, 218, 245).
const osg::Vec4ub kClearColour(201, 218, 245, 255);

#endif
