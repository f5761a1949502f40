/*
 * One frame of an empty scene shows the clear colour near the window's corner.
 */
#include "EngineFixture.h"

TEST_F(EngineFixture, EmptySceneShowsTheClearColour)
{
    frames(1);
    const osg::Vec4ub corner = pixel(2, 2);
    EXPECT_TRUE(colourNear(corner, kClearColour, 3)) << "corner is " << colourText(corner);
}
