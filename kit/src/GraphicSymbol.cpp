/*
 * Builds a legend panel for a view: an osgWidget window manager sized to the camera's viewport, a
 * vertical box anchored kMargin from the right and bottom edges, and an ortho camera under the
 * given group that draws them. Each createLabel call appends one row, a colour swatch beside a
 * caption, and remembers it so that clearAllLabel can take every added row out again. A
 * VBoxResizeHandler installed on the view keeps the panel anchored when the window changes size.
 * Without a viewport the panel is never made: createLabel then returns null and clearAllLabel only
 * empties its list.
 */
#include <TqEarthKits/GraphicSymbol.h>

#include <osg/Camera>
#include <osg/Notify>
#include <osg/Viewport>
#include <osgText/String>
#include <osgText/Text>
#include <osgWidget/Label>

namespace
{
// Gap between the panel and the right and bottom window edges, in pixels.
const osgWidget::point_type kMargin = 20.0f;
// The legend's widgets: only these node-mask bits take part in the window manager's picks.
const unsigned int kLegendNodeMask = 0xF0000000;

const osgWidget::point_type kSwatchWidth = 60.0f;
const osgWidget::point_type kSwatchPadding = 5.0f;
const osgWidget::point_type kTextWidth = 80.0f;
const osgWidget::point_type kRowHeight = 20.0f;
const unsigned int kFontSize = 13;
const char* const kFont = "fonts/simhei.ttf";
}

GraphicSymbol::GraphicSymbol(osgViewer::View* view, osg::Group* group)
    : windowManager(0)
{
    const osg::Viewport* viewport = view->getCamera()->getViewport();
    if (!viewport)
    {
        // The panel is laid out in the viewport's size: without one there is nothing to place.
        OSG_WARN << "GraphicSymbol: the view's camera has no viewport; no legend is shown" << std::endl;
        return;
    }

    windowManager = new osgWidget::WindowManager(view, static_cast<osgWidget::point_type>(viewport->width()),
                                                 static_cast<osgWidget::point_type>(viewport->height()),
                                                 kLegendNodeMask, osgWidget::WindowManager::WM_PICK_DEBUG);

    panel = new osgWidget::Box("vbox", osgWidget::Box::VERTICAL, false);
    // The panel holds no rows yet, so this uses the empty box's width; the resize handler anchors
    // it again on every resize.
    panel->setOrigin(windowManager->getWidth() - panel->getWidth() - kMargin, kMargin);
    windowManager->addChild(panel.get());

    // The window manager becomes the camera's child, so only the camera goes into the host's
    // group.
    osg::Camera* camera = windowManager->createParentOrthoCamera();
    group->addChild(camera);

    // The handler only observes these three objects, so it may outlive this legend.
    resizeHandler = new VBoxResizeHandler(windowManager, panel.get(), camera);
    view->addEventHandler(resizeHandler.get());
}

GraphicSymbol::~GraphicSymbol()
{
    rows.clear();
    resizeHandler = 0;
    panel = 0;
}

osgWidget::Box* GraphicSymbol::createLabel(const std::string& text, osg::Vec4f colour)
{
    // No panel means the constructor found no viewport, and there is no row to build.
    if (!panel.valid())
        return 0;

    osgWidget::Box* row = new osgWidget::Box("HBOX", osgWidget::Box::HORIZONTAL, false);

    osgWidget::Label* swatch = new osgWidget::Label("", "");
    swatch->setColor(colour, osgWidget::Widget::ALL_CORNERS);
    swatch->setPadding(kSwatchPadding);
    swatch->setWidth(kSwatchWidth);
    swatch->setHeight(kRowHeight);

    osgWidget::Label* caption = new osgWidget::Label("", "");
    caption->setFontSize(kFontSize);
    caption->setFontColor(0.0f, 0.0f, 0.0f, 1.0f);
    caption->getText()->setFont(kFont);
    // The text is decoded as UTF-8 so that non-Latin captions come out right in the configured
    // font.
    caption->getText()->setText(osgText::String(text, osgText::String::ENCODING_UTF8));
    caption->setWidth(kTextWidth);
    caption->setHeight(kRowHeight);

    row->addWidget(swatch);
    row->addWidget(caption);

    // Embedding wraps the horizontal row as one widget of the vertical panel; that widget is what
    // rows keeps and what clearAllLabel removes.
    osgWidget::Window::EmbeddedWindow* embedded = row->embed("", osgWidget::Widget::LAYER_MIDDLE, 0);
    rows.push_back(embedded);
    panel->addWidget(embedded);
    return row;
}

void GraphicSymbol::clearAllLabel()
{
    if (panel.valid())
    {
        // Only rows added through createLabel are removed; the list is emptied even when there is
        // no panel.
        for (osgWidget::Window::EmbeddedWindow* row : rows)
            panel->removeWidget(row);
    }
    rows.clear();
}
