#ifndef LUMORA_TESTS_PICK_SUPPORT_H
#define LUMORA_TESTS_PICK_SUPPORT_H

// A small scene of coloured boxes in front of the engine's camera, clicks through the window and a
// recorder of what one element looks like frame by frame, for the picking and blink tests.

#include "BoxGeode.h"
#include "EngineFixture.h"

#include <TavrinKits/PickBimArchitectureCallBack.h>
#include <bim/PickBimArchitectureHandler.h>

#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osg/Timer>
#include <osgGA/GUIEventHandler>

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace picktest {

// X11 mouse buttons.
const int kLeft = 1;
const int kMiddle = 2;
const int kRight = 3;

const osg::Vec4 kRed(1.0f, 0.0f, 0.0f, 1.0f);
const osg::Vec4 kGreen(0.0f, 1.0f, 0.0f, 1.0f);
const osg::Vec4 kBlue(0.0f, 0.0f, 1.0f, 1.0f);

// What a colour looks like over the clear colour at the given opacity.
inline osg::Vec4ub overClear(const osg::Vec4ub& colour, double opacity)
{
    osg::Vec4ub out;
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<unsigned char>(opacity * colour[i] + (1.0 - opacity) * kClearColour[i] + 0.5);
    out[3] = 255;
    return out;
}

// Records every picked id, and every path-and-id call.
class RecordingCallBack : public TavrinKits::PickBimArchitectureCallBack
{
public:
    bool queryAttribute(int id) override
    {
        ids.push_back(id);
        return false; // a false result must not stop the other callbacks
    }
    bool queryAttribute(std::string path, int id) override
    {
        paths.push_back(path);
        pathIds.push_back(id);
        return false;
    }

    std::vector<int> ids;
    std::vector<std::string> paths;
    std::vector<int> pathIds;
};

// Counts button releases that reached the view, so that a test knows its click was handled.
class ReleaseCounter : public osgGA::GUIEventHandler
{
public:
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&) override
    {
        if (ea.getEventType() == osgGA::GUIEventAdapter::RELEASE)
            ++releases;
        return false;
    }
    int releases = 0;
};

// The engine's pick handler while it is in the view.
inline TavrinKits::PickBimArchitectureHandler* pickHandlerOf(osgMainApp& engine)
{
    for (auto& handler : engine.viewer.getEventHandlers())
        if (auto* pick = dynamic_cast<TavrinKits::PickBimArchitectureHandler*>(handler.get()))
            return pick;
    return 0;
}

// The front face centre of a box standing at centre, where clicks land.
inline osg::Vec3d front(const osg::Vec3d& centre, double size)
{
    return centre - osg::Vec3d(0, size / 2, 0);
}

// The shared library that holds an object's code (its virtual table), by file name.
inline std::string libraryOf(const void* object)
{
    const void* vtable = *static_cast<const void* const*>(object);
    Dl_info info = {};
    if (!dladdr(vtable, &info) || !info.dli_fname)
        return "?";
    const std::string path = info.dli_fname;
    return path.substr(path.find_last_of('/') + 1);
}

inline bool noBlendColour(osg::Node* node)
{
    const osg::StateSet* ss = node->getStateSet();
    return !ss || !ss->getAttribute(osg::StateAttribute::BLENDCOLOR);
}

// One frame as the recorder saw it: test-clock times around the frame, and the element's look.
struct Sample
{
    double start;
    double end;
    bool dim;
    bool installed; // the blink (any update callback) still on the element after the frame
};

// The engine's camera looks along +y at the origin from 60 units away; boxes stand in the x-z plane.
class PickScene : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        prepareScene();
    }

    void prepareScene()
    {
        model = new osg::Group;
        model->setName("model");
        model->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
        engine->root->addChild(model.get());
        engine->setHomePostion(osg::Vec3d(0, -60, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        engine->home();
        releases = new ReleaseCounter;
        engine->viewer.addEventHandler(releases.get());
        frames(1);
    }

    // Replaces the engine by a new one on the same window, with an empty model under the same camera.
    void restartEngine()
    {
        engine.reset();
        engine.reset(new osgMainApp);
        engine->initViewer(window->window(), width, height);
        ASSERT_TRUE(engine->hasGraphicsContext());
        capture = attachFrameCapture(engine->viewer.getCamera());
        prepareScene();
    }

    // A geode holding one unlit box of the given colour; depth is along y (negative is nearer).
    osg::Geode* addBox(const std::string& name, const osg::Vec3& centre, float size, const osg::Vec4& colour,
                       osg::Group* parent = 0)
    {
        osg::ref_ptr<osg::Geode> geode = boxGeode(name, centre, size, colour);
        (parent ? parent : model.get())->addChild(geode.get());
        return geode.get();
    }

    // Window position (x, y from the top) of a point of the world.
    osg::Vec2i screenOf(const osg::Vec3d& world)
    {
        osg::Camera* camera = engine->viewer.getCamera();
        const osg::Matrixd toWindow = camera->getViewMatrix() * camera->getProjectionMatrix() *
                                      camera->getViewport()->computeWindowMatrix();
        const osg::Vec3d w = world * toWindow;
        return osg::Vec2i(static_cast<int>(w.x()), static_cast<int>(height) - 1 - static_cast<int>(w.y()));
    }

    // Presses and releases a button over a point of the world and runs frames until the view has
    // handled the release.
    void click(int button, const osg::Vec3d& world)
    {
        const osg::Vec2i at = screenOf(world);
        const int before = releases->releases;
        window->sendButton(button, true, at.x(), at.y());
        window->sendButton(button, false, at.x(), at.y());
        for (int i = 0; i < 400 && releases->releases == before; ++i)
        {
            frames(1);
            if (releases->releases == before)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GT(releases->releases, before) << "the click never reached the view";
    }

    osg::Vec4ub pixelAt(const osg::Vec3d& world)
    {
        const osg::Vec2i at = screenOf(world);
        return pixel(at.x(), at.y());
    }

    // One element to watch: a point of it, its own colour and the node that carries its blink.
    struct Watch
    {
        osg::Vec3d point;
        osg::Vec4ub full;
        osg::Node* element;
    };

    // Runs frames for the given seconds of the test clock, recording after each frame whether each
    // watched element looks dimmed (0.3 over the clear colour) or full (its own colour).
    std::vector<std::vector<Sample> > record(double seconds, const std::vector<Watch>& watches)
    {
        std::vector<std::vector<Sample> > samples(watches.size());
        const double until = clock.time_s() + seconds;
        while (clock.time_s() < until)
        {
            const double start = clock.time_s();
            frames(1);
            const double end = clock.time_s();
            for (size_t w = 0; w < watches.size(); ++w)
            {
                const osg::Vec4ub dimmed = overClear(watches[w].full, 0.3);
                const osg::Vec4ub seen = pixelAt(watches[w].point);
                const bool isFull = colourNear(seen, watches[w].full, 6);
                const bool isDim = colourNear(seen, dimmed, 6);
                EXPECT_TRUE(isFull || isDim) << "element " << w << " shows " << colourText(seen)
                                             << ", neither its colour " << colourText(watches[w].full)
                                             << " nor dimmed to 0.3 " << colourText(dimmed);
                if (!isFull && !isDim)
                    return samples;
                Sample s;
                s.start = start;
                s.end = end;
                s.dim = isDim;
                s.installed = watches[w].element && watches[w].element->getUpdateCallback() != 0;
                samples[w].push_back(s);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return samples;
    }

    std::vector<Sample> record(double seconds, const osg::Vec3d& point, const osg::Vec4ub& full, osg::Node* element)
    {
        return record(seconds, std::vector<Watch>{Watch{point, full, element}})[0];
    }

    osg::ref_ptr<osg::Group> model;
    osg::ref_ptr<ReleaseCounter> releases;
    osg::Timer clock;
};

// Indices of the samples whose look differs from the one before (the first sample compares with
// the look the element had before recording).
inline std::vector<size_t> toggles(const std::vector<Sample>& samples, bool dimBefore)
{
    std::vector<size_t> at;
    bool previous = dimBefore;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        if (samples[i].dim != previous)
            at.push_back(i);
        previous = samples[i].dim;
    }
    return at;
}

// Consecutive toggles must lie more than half a second apart on the blink's clock, and each must
// come on the first frame past that half second. Frame times bound the blink's own readings: a
// toggle at frame b after one at frame a needs end(b) - start(a) > 0.5, and frame b - 1 not yet
// toggling needs start(b - 1) - end(a) <= 0.5.
inline void expectHalfSecondToggles(const std::vector<Sample>& samples, const std::vector<size_t>& at)
{
    for (size_t k = 1; k < at.size(); ++k)
    {
        const Sample& a = samples[at[k - 1]];
        const Sample& b = samples[at[k]];
        const Sample& beforeB = samples[at[k] - 1];
        EXPECT_GT(b.end - a.start, 0.5) << "toggles " << k - 1 << " and " << k << " came less than half a second apart";
        EXPECT_LE(beforeB.start - a.end, 0.5) << "toggle " << k << " came later than the first frame past half a second";
    }
}

} // namespace picktest

#endif
