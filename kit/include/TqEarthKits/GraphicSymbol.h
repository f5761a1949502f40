#ifndef TQEARTHKITS_GRAPHICSYMBOL_H
#define TQEARTHKITS_GRAPHICSYMBOL_H

#include <TqEarthKits/VBoxResizeHandler.h>

#include <osg/Group>
#include <osg/Vec4f>
#include <osg/ref_ptr>
#include <osgViewer/View>
#include <osgWidget/Box>
#include <osgWidget/Window>
#include <osgWidget/WindowManager>

#include <string>
#include <vector>

// An on-screen legend for a host's own view: a vertical panel in the lower right corner whose
// rows each show a coloured swatch and a text. The panel lives under an ortho camera that the
// constructor puts into the given group; a resize handler registered with the view keeps the
// panel in the corner when the window changes size. Copies share the same panel.
class GraphicSymbol
{
public:
    // The view's master camera must have a viewport: the panel is laid out in its size.
    GraphicSymbol(osgViewer::View* view, osg::Group* group);
    // Forgets the panel and its rows; the camera stays in the group and the handler stays
    // registered with the view.
    ~GraphicSymbol();

    // Appends a row with a swatch in the colour and the text (UTF-8) and returns the row box,
    // which the panel keeps alive. The panel does not move until the next window resize.
    osgWidget::Box* createLabel(const std::string& text, osg::Vec4f colour);
    // Removes every row from the panel.
    void clearAllLabel();

    osgWidget::WindowManager* windowManager;
    osg::ref_ptr<osgWidget::Box> panel;
    osg::ref_ptr<VBoxResizeHandler> resizeHandler;
    std::vector<osgWidget::Window::EmbeddedWindow*> rows;
};

#endif
