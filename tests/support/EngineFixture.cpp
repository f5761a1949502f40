/*
 * Starts an engine on a fresh test window for each test, skipping the test when no window opens,
 * and attaches frame capture to the viewer's camera so that pixel reads see the frames that
 * frames() runs.
 */
#include "EngineFixture.h"

#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <sstream>

void EngineFixture::SetUp()
{
    initX11Threads();
    window.reset(new HostWindow(width, height, "lumora-test"));
    if (!window->valid())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    engine.reset(new osgMainApp);
    engine->initViewer(window->window(), width, height);
    ASSERT_TRUE(engine->hasGraphicsContext()) << "no graphics context on the test window";
    capture = attachFrameCapture(engine->viewer.getCamera());
}

void EngineFixture::TearDown()
{
    // The engine is dropped before the window its viewer was initialised on.
    engine.reset();
    window.reset();
}

void EngineFixture::frames(int n)
{
    for (int i = 0; i < n; ++i)
        engine->viewer.frame();
}

// Alpha is ignored: (200, 218, 245) is near kClearColour at the default tolerance of 12.
bool colourNear(const osg::Vec4ub& a, const osg::Vec4ub& b, int tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

std::string colourText(const osg::Vec4ub& c)
{
    std::ostringstream out;
    out << "(" << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2]) << ")";
    return out.str();
}

