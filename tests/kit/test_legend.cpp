// The legend panel on a real view: rows of coloured swatches and texts in the lower right corner
// of the window, kept there when the window changes size.
#include <TqEarthKits/GraphicSymbol.h>
#include <TqEarthKits/VBoxResizeHandler.h>

#include <hostwindow/FrameCapture.h>
#include <hostwindow/HostWindow.h>

#include <gtest/gtest.h>

#include <osg/Viewport>
#include <osgViewer/Viewer>
#include <osgViewer/api/X11/GraphicsWindowX11>
#include <osgWidget/Label>

#include <X11/Xlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Clear colour of the test camera. Pixels just outside the panel are compared with it, so it has
// to differ from every swatch colour and from the white text cells.
const osg::Vec4ub kBackground(40, 40, 40, 255);

// Compares only red, green and blue, each within the tolerance, and ignores alpha. With the
// default of 12, (250, 5, 0) is near (255, 0, 0), but (230, 0, 0) is not.
bool near(const osg::Vec4ub& a, const osg::Vec4ub& b, int tolerance = 12)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

// Formats the three colour channels for failure messages. For example, a red pixel becomes "(255,
// 0, 0)".
std::string text(const osg::Vec4ub& c)
{
    std::ostringstream out;
    out << "(" << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2]) << ")";
    return out.str();
}

// Rounds each 0..1 channel to the nearest byte and forces alpha to 255. For orange's green
// channel, 0.5 * 255 + 0.5 = 128.0, so the orange row expects (255, 128, 0).
osg::Vec4ub toBytes(const osg::Vec4f& c)
{
    return osg::Vec4ub(static_cast<unsigned char>(c.r() * 255.0f + 0.5f), static_cast<unsigned char>(c.g() * 255.0f + 0.5f),
                       static_cast<unsigned char>(c.b() * 255.0f + 0.5f), 255);
}

// One read-back frame, its pixels with both coordinates counted from the lower left corner, as the
// legend places itself; (0, 0, 0, 0) outside the frame or before the first one. The frame is copied
// out of the capture once, however many pixels are read.
class FramePixels
{
public:
    // Keeps the captured image alive through its reference count for as long as this object
    // exists.
    explicit FramePixels(osg::ref_ptr<osg::Image> image) : image(image) {}
    // A missing image or a coordinate outside it yields (0, 0, 0, 0) instead of a read past the
    // buffer, so probes near an edge of a resized window stay in bounds. Four bytes are read per
    // pixel, so the image must be one byte per channel RGBA.
    osg::Vec4ub operator()(int x, int y) const
    {
        if (!image.valid() || x < 0 || y < 0 || x >= image->s() || y >= image->t())
            return osg::Vec4ub(0, 0, 0, 0);
        const unsigned char* p = image->data(x, y);
        return osg::Vec4ub(p[0], p[1], p[2], p[3]);
    }

private:
    osg::ref_ptr<osg::Image> image;
};

// A host's own viewer on a real X11 window, with every frame read back.
class LegendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initX11Threads();
        window.reset(new HostWindow(width, height, "lumora-legend"));
        // Without a display the test is skipped rather than failed, and nothing below in SetUp
        // runs.
        if (!window->valid())
            GTEST_SKIP() << "no X display (run the tests under xvfb-run)";

        // An inherited window selects no input of its own: ask for the resizes.
        osg::ref_ptr<osg::GraphicsContext> gc = window->createGraphicsContext(StructureNotifyMask | ExposureMask);
        ASSERT_TRUE(gc.valid()) << "no graphics context on the test window";

        viewer = new osgViewer::Viewer;
        // In single-threaded mode each frame() call does its own drawing, so a test can read the
        // captured frame right after calling it.
        viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
        // Passing 0 means no key press ends the viewer, so a key event in the test window cannot
        // stop frame() from drawing.
        viewer->setKeyEventSetsDone(0);
        osg::Camera* camera = viewer->getCamera();
        camera->setGraphicsContext(gc.get());
        // The viewport starts at the window's initial 800 x 600 size.
        camera->setViewport(new osg::Viewport(0, 0, width, height));
        // The byte background is converted to floats, so read-back pixels match kBackground within
        // the tolerance of near().
        camera->setClearColor(osg::Vec4(kBackground.r() / 255.0f, kBackground.g() / 255.0f, kBackground.b() / 255.0f, 1.0f));
        root = new osg::Group;
        viewer->setSceneData(root.get());
        // The capture is attached to the camera before realize(), and every later frame is read
        // back through it.
        capture = attachFrameCapture(camera);
        viewer->realize();
    }

    // Objects are released in reverse order of creation: first the legend, which was handed the
    // viewer and root, then the viewer, then the window its context draws into.
    void TearDown() override
    {
        legend.reset();
        viewer = 0;
        window.reset();
    }

    // The tests expect the legend to put its camera as the first child of root and to register a
    // resize handler with the viewer.
    void makeLegend() { legend.reset(new GraphicSymbol(viewer.get(), root.get())); }

    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            viewer->frame();
    }

    // Resizes the X window itself and runs frames until the read-back frames have the new size.
    bool resizeWindow(unsigned int w, unsigned int h)
    {
        // Resizes through Xlib, not the viewer's event queue, so the size change arrives the real
        // way, through the StructureNotifyMask asked for in SetUp. XSync sends the request and
        // waits until the server has processed it.
        XResizeWindow(window->display(), static_cast<::Window>(window->window()), w, h);
        XSync(window->display(), False);
        // Polls up to 500 frames, sleeping 2 ms after each, until a captured image has the new
        // size. Two more frames are then drawn, so the frame read next comes after the new size
        // has been seen.
        for (int i = 0; i < 500; ++i)
        {
            viewer->frame();
            osg::ref_ptr<osg::Image> image = capture->lastFrame();
            if (image.valid() && image->s() == int(w) && image->t() == int(h))
            {
                frames(2);
                return true;
            }
            OpenThreads::Thread::microSleep(2000);
        }
        // The window never reached the new size within the polling budget.
        return false;
    }

    // The last frame drawn, to read pixels from.
    FramePixels lastFrame() const { return FramePixels(capture->lastFrame()); }

    // Initial window size. Tests also use it to re-send or expect that same size.
    unsigned int width = 800;
    unsigned int height = 600;
    std::unique_ptr<HostWindow> window;
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<osg::Group> root;
    osg::ref_ptr<FrameCapture> capture;
    std::unique_ptr<GraphicSymbol> legend;
};

// Layout of a row as the legend builds it: a 60 x 20 swatch with 5 px padding, then an 80 x 20
// text, so a row is 150 x 30 and the panel's right edge keeps 20 px from the window's.
const int kRowWidth = 150;
const int kRowHeight = 30;
const int kMargin = 20;

// One expected legend row. The name serves only to label failure traces, and the colour is
// converted by toBytes() for comparison.
struct Row
{
    const char* name;
    std::string text;
    osg::Vec4f colour;
};

// Four colours that near() can tell apart. Orange's half channel also checks the rounding in
// toBytes().
const std::vector<Row> kRows = {
    {"red", "Beams", osg::Vec4f(1.0f, 0.0f, 0.0f, 1.0f)},
    {"green", "Columns", osg::Vec4f(0.0f, 1.0f, 0.0f, 1.0f)},
    {"orange", "Slabs", osg::Vec4f(1.0f, 0.5f, 0.0f, 1.0f)},
    {"blue", "Walls", osg::Vec4f(0.0f, 0.0f, 1.0f, 1.0f)},
};

// Checks the rows drawn in the lower right corner of a window of the given size: each swatch in
// its colour, each text cell with dark glyphs on white, and nothing of the panel 20 px from the
// right and bottom edges.
void expectRowsInCorner(int windowWidth, const std::vector<Row>& rows,
                        const FramePixels& pixel)
{
    // Left edge of the panel. In an 800 px window it is 800 - 20 - 150 = 630.
    const int left = windowWidth - kMargin - kRowWidth;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(std::string("row ") + rows[i].name);
        // Rows stack upwards from the bottom in the order they were added.
        const int bottom = kMargin + int(i) * kRowHeight;
        // The middle of the swatch: 5 px padding plus half of its 60 px width gives +35, and half
        // the row height gives +15. Row 0 in an 800 x 600 window is probed at (665, 35).
        const osg::Vec4ub swatch = pixel(left + 35, bottom + 15);
        EXPECT_TRUE(near(swatch, toBytes(rows[i].colour))) << "swatch shows " << text(swatch);

        // The text cell spans left+70 to left+150. The scan covers x from left+72 to left+147 and
        // y from bottom+3 to bottom+26, keeping the lowest red value. An all-white cell leaves it
        // near 255, while dark glyphs push it under 100.
        int darkest = 255;
        for (int x = left + 72; x < left + kRowWidth - 2; ++x)
            for (int y = bottom + 3; y < bottom + kRowHeight - 3; ++y)
                darkest = std::min(darkest, int(pixel(x, y)[0]));
        EXPECT_LT(darkest, 100) << "no glyphs of \"" << rows[i].text << "\" in the text cell";
        // Near the cell's lower right corner, where a short text leaves the white background
        // showing.
        EXPECT_TRUE(near(pixel(left + kRowWidth - 3, bottom + 2), osg::Vec4ub(255, 255, 255, 255)))
            << "the text cell's background is not white";

        // 3 px into the right margin, at the row's mid height.
        const osg::Vec4ub rightOfPanel = pixel(windowWidth - kMargin + 3, bottom + 15);
        EXPECT_TRUE(near(rightOfPanel, kBackground)) << "the panel reaches into the right margin: " << text(rightOfPanel);
    }
    // 3 px below the bottom row, in line with the swatches.
    const osg::Vec4ub belowPanel = pixel(left + 35, kMargin - 3);
    EXPECT_TRUE(near(belowPanel, kBackground)) << "the panel reaches into the bottom margin: " << text(belowPanel);
    // 3 px above the top row. For four rows that is y = 20 + 4 * 30 + 3 = 143.
    const osg::Vec4ub abovePanel = pixel(left + 35, kMargin + int(rows.size()) * kRowHeight + 3);
    EXPECT_TRUE(near(abovePanel, kBackground)) << "the panel is taller than its rows: " << text(abovePanel);
}

TEST_F(LegendTest, RowsFollowTheLowerRightCornerThroughWindowResizes)
{
    makeLegend();
    for (const Row& row : kRows)
        legend->createLabel(row.text, row.colour);
    // Draws two frames so the rows are laid out before the first resize.
    frames(2);

    struct Size
    {
        const char* name;
        unsigned int width, height;
    };
    // The last size returns to the starting 800 x 600, so re-anchoring is also checked when the
    // window grows back.
    const Size sizes[] = {
        {"smaller", 640, 480},
        {"larger", 1024, 768},
        {"narrow and tall", 400, 700},
        {"back to the start", 800, 600},
    };
    for (const Size& size : sizes)
    {
        SCOPED_TRACE(size.name);
        // Stops at the first size that never arrives, since later checks would otherwise read a
        // frame of the old size.
        ASSERT_TRUE(resizeWindow(size.width, size.height)) << "the frames never took the new window size";
        expectRowsInCorner(int(size.width), kRows,
                           lastFrame());
    }
}

// Pushes a resize into the event queue without touching the X window, so this test checks only the
// handler's effect on the camera, window manager and panel, not pixels.
TEST_F(LegendTest, ResizeEventThroughTheViewsQueueReanchorsThePanel)
{
    makeLegend();
    legend->createLabel("Beams", osg::Vec4f(1, 0, 0, 1));
    frames(1);

    viewer->getEventQueue()->windowResize(0, 0, 1024, 768);
    frames(1);

    // The legend's camera is expected as the root's first child; the fixture adds nothing else to
    // root.
    osg::Camera* camera = dynamic_cast<osg::Camera*>(root->getChild(0));
    ASSERT_NE(camera, nullptr) << "the group did not receive the legend's camera";
    // The projection follows the reported size, so one widget unit equals one pixel.
    EXPECT_EQ(camera->getProjectionMatrix(), osg::Matrixd::ortho2D(0, 1024, 0, 768));
    EXPECT_FLOAT_EQ(legend->windowManager->getWidth(), 1024.0f);
    EXPECT_FLOAT_EQ(legend->windowManager->getHeight(), 768.0f);
    EXPECT_FLOAT_EQ(legend->panel->getWidth(), float(kRowWidth));
    // With 1024 px the right edge lands at 1004, so the panel's x must be 854.
    EXPECT_FLOAT_EQ(legend->panel->getX() + legend->panel->getWidth(), 1024.0f - kMargin)
        << "the panel's right edge is not 20 px from the window's";
    EXPECT_FLOAT_EQ(legend->panel->getY(), float(kMargin));
}

TEST_F(LegendTest, RowsAddedLaterReachPastTheRightEdgeUntilTheNextResize)
{
    makeLegend();
    // Read before any row exists. The empty panel is zero wide, so its x is already 800 - 20 =
    // 780, which is why the check uses a 1 px tolerance.
    const osgWidget::point_type placedAt = legend->panel->getX();
    EXPECT_NEAR(placedAt, width - kMargin, 1.0f) << "an empty panel sits at the right margin";

    legend->createLabel("Beams", osg::Vec4f(1, 0, 0, 1));
    frames(2);
    // Adding a row does not move the panel; only a resize re-anchors it.
    EXPECT_FLOAT_EQ(legend->panel->getX(), placedAt) << "adding a row moved the panel";
    // The swatch starts inside the right margin and runs off the window.
    const osg::Vec4ub spilled = lastFrame()(int(placedAt) + 10, kMargin + 15);
    // Probes at (790, 35), which lies inside the swatch because the swatch starts 5 px after x =
    // 780.
    EXPECT_TRUE(near(spilled, osg::Vec4ub(255, 0, 0, 255))) << "no swatch in the right margin: " << text(spilled);

    // A resize to the same size re-anchors the panel with its rows.
    viewer->getEventQueue()->windowResize(0, 0, width, height);
    frames(2);
    expectRowsInCorner(int(width), {{"red", "Beams", osg::Vec4f(1, 0, 0, 1)}},
                       lastFrame());
}

TEST_F(LegendTest, CreateLabelAppendsRowsAndClearAllLabelEmptiesThePanel)
{
    makeLegend();
    osgWidget::Box* first = legend->createLabel("Beams", osg::Vec4f(1, 0, 0, 1));
    osgWidget::Box* second = legend->createLabel("Columns", osg::Vec4f(0, 1, 0, 1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each call builds a separate row box.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getName(), "HBOX");
    EXPECT_EQ(first->getNumObjects(), 2u) << "a row holds a swatch and a text";
    ASSERT_EQ(legend->rows.size(), 2u);
    EXPECT_EQ(legend->rows[0]->getWindow(), first) << "rows are kept in creation order";
    EXPECT_EQ(legend->rows[1]->getWindow(), second);
    EXPECT_EQ(legend->panel->getNumObjects(), 2u);
    EXPECT_EQ(legend->panel->getName(), "vbox");

    // Anchors both rows before they are cleared, so the pixel check below shows they are gone and
    // not just out of view.
    viewer->getEventQueue()->windowResize(0, 0, width, height);
    frames(2);
    legend->clearAllLabel();
    EXPECT_TRUE(legend->rows.empty());
    // Counts only valid widgets, so the check still passes if the panel keeps empty slots after
    // clearing.
    unsigned int left = 0;
    for (const osg::ref_ptr<osgWidget::Widget>& widget : legend->panel->getObjects())
        if (widget.valid())
            ++left;
    EXPECT_EQ(left, 0u) << "rows remain in the panel after clearing";

    // A further resize lays out the now empty panel before pixels are read.
    viewer->getEventQueue()->windowResize(0, 0, width, height);
    frames(2);
    const FramePixels cleared = lastFrame();
    // Samples every 5 px over the lower right 200 x 100 area. For two rows at 800 px this covers
    // where they were drawn: x 630 to 780, y 20 to 80.
    for (int x = int(width) - 200; x < int(width); x += 5)
        for (int y = 0; y < 100; y += 5)
            ASSERT_TRUE(near(cleared(x, y), kBackground))
                << "something of the cleared panel is still drawn at " << x << ", " << y << ": " << text(cleared(x, y));

    // The panel takes new rows after clearing; they start again at the bottom.
    legend->createLabel("Walls", osg::Vec4f(0, 0, 1, 1));
    // A row added after clearing is only anchored by the next resize, so one is sent before
    // checking.
    viewer->getEventQueue()->windowResize(0, 0, width, height);
    frames(2);
    expectRowsInCorner(int(width), {{"blue", "Walls", osg::Vec4f(0, 0, 1, 1)}},
                       lastFrame());
}

TEST_F(LegendTest, TextsKeepTheirUtf8Characters)
{
    makeLegend();
    // Covers plain ASCII, CJK and accented multibyte text, and the empty string.
    const std::vector<std::string> texts = {"Beams", "梁 (beams)", "Čelik ø 12", ""};
    for (const std::string& t : texts)
    {
        osgWidget::Box* row = legend->createLabel(t, osg::Vec4f(1, 1, 0, 1));
        ASSERT_NE(row, nullptr);
        // The row's second object is expected to be the caption label.
        osgWidget::Label* caption = dynamic_cast<osgWidget::Label*>(row->getObjects().at(1).get());
        ASSERT_NE(caption, nullptr) << "the row's second widget is not its text";
        // Re-encodes the caption to UTF-8 before comparing, so any change to the multibyte input's
        // characters would fail the check.
        EXPECT_EQ(caption->getText()->getText().createUTF8EncodedString(), t);
        osgWidget::Label* swatch = dynamic_cast<osgWidget::Label*>(row->getObjects().at(0).get());
        ASSERT_NE(swatch, nullptr) << "the row's first widget is not its swatch";
        // The swatch is a label whose own text stays empty.
        EXPECT_EQ(swatch->getLabel(), "") << "the swatch carries text";
    }
}

TEST_F(LegendTest, EventsOtherThanResizeAreLeftAlone)
{
    makeLegend();
    legend->createLabel("Beams", osg::Vec4f(1, 0, 0, 1));
    frames(1);
    osg::Camera* camera = dynamic_cast<osg::Camera*>(root->getChild(0));
    ASSERT_NE(camera, nullptr);
    // The projection and panel position are recorded once; every case below must leave them
    // unchanged.
    const osg::Matrixd projection = camera->getProjectionMatrix();
    const osgWidget::point_type x = legend->panel->getX();

    struct Case
    {
        const char* name;
        osgGA::GUIEventAdapter::EventType type;
    };
    const Case cases[] = {
        {"button press", osgGA::GUIEventAdapter::PUSH},
        {"button release", osgGA::GUIEventAdapter::RELEASE},
        {"pointer drag", osgGA::GUIEventAdapter::DRAG},
        {"pointer move", osgGA::GUIEventAdapter::MOVE},
        {"key press", osgGA::GUIEventAdapter::KEYDOWN},
        {"scroll", osgGA::GUIEventAdapter::SCROLL},
        {"frame", osgGA::GUIEventAdapter::FRAME},
        {"close window", osgGA::GUIEventAdapter::CLOSE_WINDOW},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
        event->setEventType(c.type);
        // The rectangle differs from the window size, so a handler that wrongly acted on the event
        // would change the checked values.
        event->setWindowRectangle(0, 0, 1024, 768);
        // Null action and object pointers are passed. For every non-resize type the handler must
        // return false and change nothing.
        EXPECT_FALSE(legend->resizeHandler->handle(*event, *viewer, 0, 0));
        EXPECT_EQ(camera->getProjectionMatrix(), projection);
        EXPECT_FLOAT_EQ(legend->windowManager->getWidth(), float(width));
        EXPECT_FLOAT_EQ(legend->windowManager->getHeight(), float(height));
        EXPECT_FLOAT_EQ(legend->panel->getX(), x);
    }
}

// A window manager of 800 x 600 that shows the window size it was given: windowXY scales by the
// ratio of the window size to the window manager's size, so its own corner maps to the window's.
class ProbeWindowManager : public osgWidget::WindowManager
{
public:
    // No view, an 800 x 600 size, and zero node mask and flags, so the tests below set its size
    // only through the handler.
    ProbeWindowManager() : osgWidget::WindowManager(0, 800.0f, 600.0f, 0, 0) {}
    osgWidget::XYCoord windowSize() const { return windowXY(getWidth(), getHeight()); }
};

TEST(LegendResizeHandler, OutlivesWhatItObserves)
{
    // One RESIZE event to 1024 x 768 is reused for every case.
    osg::ref_ptr<osgGA::GUIEventAdapter> resize = new osgGA::GUIEventAdapter;
    resize->setEventType(osgGA::GUIEventAdapter::RESIZE);
    resize->setWindowRectangle(0, 0, 1024, 768);
    // Never realized; it only serves as the action adapter argument to handle().
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;

    struct Case
    {
        const char* name;
        bool keepWindowManager, keepBox, keepCamera;
        bool handled;
    };
    // The expected handled flag is true exactly when the window manager remains, whatever else is
    // gone.
    const Case cases[] = {
        {"all present", true, true, true, true},
        {"camera gone", true, true, false, true},
        {"panel gone", true, false, true, true},
        {"window manager gone", false, true, true, false},
        {"all gone", false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<ProbeWindowManager> windowManager = new ProbeWindowManager;
        osg::ref_ptr<osgWidget::Box> box = new osgWidget::Box("vbox", osgWidget::Box::VERTICAL, false);
        // One 150 x 30 widget, so the box is as wide as one legend row.
        box->addWidget(new osgWidget::Widget("", 150.0f, 30.0f));
        windowManager->addChild(box.get());
        // Lays the box out once before the handler is used.
        windowManager->resizeAllWindows(true);
        osg::ref_ptr<osg::Camera> camera = new osg::Camera;
        osg::ref_ptr<VBoxResizeHandler> handler =
            new VBoxResizeHandler(windowManager.get(), box.get(), camera.get());
        // A copy observes the same three objects.
        osg::ref_ptr<VBoxResizeHandler> copy = new VBoxResizeHandler(*handler);
        // The copy's members point at the same objects as the original's.
        EXPECT_EQ(copy->windowManager.get(), windowManager.get());
        EXPECT_EQ(copy->box.get(), box.get());
        EXPECT_EQ(copy->camera.get(), camera.get());

        // A raw pointer for reading the manager after the handler has run. It is cleared in the
        // same step that drops the manager.
        const ProbeWindowManager* probe = windowManager.get();
        if (!c.keepCamera)
            camera = 0;
        if (!c.keepBox)
        {
            // The box is removed from the manager first, so the test's reference is its last and
            // dropping it destroys the box.
            windowManager->removeChild(box.get());
            box = 0;
        }
        if (!c.keepWindowManager)
        {
            windowManager = 0;
            probe = 0;
        }
        // The handler's members must follow the objects' lifetimes without keeping them alive:
        // each reads invalid once the test drops its last reference.
        ASSERT_EQ(handler->camera.valid(), c.keepCamera);
        ASSERT_EQ(handler->box.valid(), c.keepBox);
        ASSERT_EQ(handler->windowManager.valid(), c.keepWindowManager);

        // Run after the releases above, so handle() must cope with any of its three objects being
        // gone.
        EXPECT_EQ(handler->handle(*resize, *viewer, 0, 0), c.handled);

        if (camera.valid())
            EXPECT_EQ(camera->getProjectionMatrix(), osg::Matrixd::ortho2D(0, 1024, 0, 768));
        if (probe)
        {
            // Without its camera the window manager keeps its size; its window size follows.
            const float expectedWidth = c.keepCamera ? 1024.0f : 800.0f;
            EXPECT_FLOAT_EQ(probe->getWidth(), expectedWidth);
            EXPECT_FLOAT_EQ(probe->getHeight(), c.keepCamera ? 768.0f : 600.0f);
            EXPECT_NEAR(probe->windowSize().x(), 1024.0f, 0.01f) << "the window size did not follow";
            EXPECT_NEAR(probe->windowSize().y(), 768.0f, 0.01f);
            if (box.valid())
            {
                // The box is re-anchored against the manager's width: 1024 - 150 - 20 = 854 with
                // the camera, and 800 - 150 - 20 = 630 without it.
                EXPECT_FLOAT_EQ(box->getX(), expectedWidth - 150.0f - kMargin);
                EXPECT_FLOAT_EQ(box->getY(), float(kMargin));
            }
        }
    }
}

TEST_F(LegendTest, PanelStaysOnScreenAfterTheLegendObjectIsGone)
{
    makeLegend();
    legend->createLabel("Beams", osg::Vec4f(1, 0, 0, 1));
    legend->createLabel("Columns", osg::Vec4f(0, 1, 0, 1));
    // The test's own reference keeps the handler, so it can be searched for among the viewer's
    // event handlers after the legend is gone.
    osg::ref_ptr<VBoxResizeHandler> handler = legend->resizeHandler;

    {
        // Copies share the one panel: a row added through a copy is a row of the legend.
        GraphicSymbol copy(*legend);
        EXPECT_EQ(copy.panel.get(), legend->panel.get());
        EXPECT_EQ(copy.resizeHandler.get(), handler.get());
        copy.createLabel("Slabs", osg::Vec4f(0, 0, 1, 1));
        // The row added through the copy is counted in the original's panel.
        EXPECT_EQ(legend->panel->getNumObjects(), 3u);
    }
    // Destroys the legend after its copy has already gone out of scope.
    legend.reset();

    // The camera must stay in the scene after the legend object is gone.
    ASSERT_EQ(root->getNumChildren(), 1u) << "the legend's camera left the group";
    bool registered = false;
    for (const osg::ref_ptr<osgGA::EventHandler>& h : viewer->getEventHandlers())
        registered = registered || h.get() == handler.get();
    EXPECT_TRUE(registered) << "the resize handler left the view";

    // A real resize afterwards must still re-anchor all three rows, including the one added
    // through the copy.
    ASSERT_TRUE(resizeWindow(640, 480));
    expectRowsInCorner(640,
                       {{"red", "Beams", osg::Vec4f(1, 0, 0, 1)},
                        {"green", "Columns", osg::Vec4f(0, 1, 0, 1)},
                        {"blue", "Slabs", osg::Vec4f(0, 0, 1, 1)}},
                       lastFrame());
}
} // namespace
