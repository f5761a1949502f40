/*
 * Checks the two screen labels that initViewer puts first under the scene root. It renders at 1080
 * by 770 and counts pixels of the label colour in three horizontal bands of the captured frame.
 * The fixture takes the upper label from child 0 and the lower one from child 1. Each test sets
 * their texts, renders two frames and reads the capture.
 */
#include "EngineFixture.h"

#include <bim/ScreenInfo.h>

namespace {

// The label colour (0, 0.5, 1) and its anti-aliased edges over the clear colour: clearly bluer
// and darker in red than the background (201, 218, 245).
bool isLabelColour(const osg::Vec4ub& c)
{
    // The background's red of 201 fails c[0] < 150, so no background pixel counts. The
    // blue-minus-red gap of more than 80 (the background's gap is 44) admits edge pixels blended
    // toward the label colour.
    return c[0] < 150 && c[2] > 200 && int(c[2]) - int(c[0]) > 80;
}

// Counts pixels of the label colour (0, 0.5, 1) in rows [top, bottom) of the last frame.
int labelPixels(const FrameCapture& capture, int width, int top, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < width; ++x)
        {
            const osg::Vec4ub c = capture.pixel(x, y);
            if (isLabelColour(c))
                ++count;
        }
    return count;
}

class ScreenTexts : public EngineFixture
{
protected:
    void SetUp() override
    {
        width = 1080;
        height = 770;
        EngineFixture::SetUp();
        if (IsSkipped()) return;
        // dynamic_cast returns null for a child of another type, so the assertion catches a
        // changed child order.
        upper = dynamic_cast<ScreenInfoLT*>(engine->root->getChild(0));
        lower = dynamic_cast<ScreenInfoLB*>(engine->root->getChild(1));
        ASSERT_TRUE(upper && lower) << "initViewer adds the upper and then the lower screen text";
    }

    struct Bands { int top, middle, bottom; };
    // For a height of 770, integer division gives h/4 = 192 and 3h/4 = 577. The bands are
    // therefore rows [0, 192), [192, 577) and [577, 770).
    Bands bands()
    {
        const int h = int(height);
        return {labelPixels(*capture, int(width), 0, h / 4), labelPixels(*capture, int(width), h / 4, 3 * h / 4),
                labelPixels(*capture, int(width), 3 * h / 4, h)};
    }

    ScreenInfoLT* upper = 0;
    ScreenInfoLB* lower = 0;
};

} // namespace

TEST_F(ScreenTexts, EachLabelDrawsOnlyInItsOwnBand)
{
    struct Case { const char* name; std::string upperText, lowerText; bool top, bottom; };
    const Case cases[] = {
        {"both empty", "", "", false, false},
        {"upper only", "当前日期: 2017-06-05", "", true, false},
        {"lower only", "", "Notes line", false, true},
        {"both", "Task", "Notes", true, true},
    };
    for (const Case& c : cases)
    {
        upper->setText(c.upperText);
        lower->setText(c.lowerText);
        frames(2);
        const Bands b = bands();
        // A band counts as drawn only above 20 pixels, so a few stray pixels do not count as a
        // label.
        EXPECT_EQ(b.top > 20, c.top) << c.name << ": " << b.top << " label pixels in the top band";
        EXPECT_EQ(b.bottom > 20, c.bottom) << c.name << ": " << b.bottom << " label pixels in the bottom band";
        // The middle band must hold no label pixel at all.
        EXPECT_EQ(b.middle, 0) << c.name << ": nothing is drawn in the middle of the screen";
    }
}

TEST_F(ScreenTexts, LabelsHugTheLeftEdge)
{
    upper->setText("MMMM");
    lower->setText("MMMM");
    frames(2);
    // The search starts at width, beyond every column, so if no label pixel is found the check
    // below fails with 1080.
    int leftmost = int(width);
    for (int y = 0; y < int(height); ++y)
        for (int x = 0; x < int(width); ++x)
        {
            const osg::Vec4ub c = capture->pixel(x, y);
            if (isLabelColour(c))
                leftmost = std::min(leftmost, x);
        }
    // 10 of 3840 units from the left edge (3 pixels at this width) plus the glyph's own bearing.
    EXPECT_LE(leftmost, 10);
}
