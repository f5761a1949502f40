// The utility library: subtree opacity and tint (seen in real frames) and the name-list reader.
#include "EngineFixture.h"
#include "HttpTestServer.h"

#include <TqEarthUtil/TqEarthUtil.h>

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/ShapeDrawable>

#include <fstream>
#include <thread>

namespace {

// Sets diffuse and ambient to the same colour, so a lit box shows shades of that one hue. The
// returned state set may be shared by several geodes.
osg::ref_ptr<osg::StateSet> colouredState(const osg::Vec4& colour)
{
    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setDiffuse(osg::Material::FRONT_AND_BACK, colour);
    material->setAmbient(osg::Material::FRONT_AND_BACK, colour);
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    state->setAttributeAndModes(material.get());
    return state;
}

osg::ref_ptr<osg::Geode> box(const osg::Vec3& centre, float size, osg::StateSet* state, const std::string& name = "")
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(centre, size)));
    geode->setStateSet(state);
    return geode;
}

// Broad thresholds, so lighting does not change the class: the named channel above 120 and the
// other two below 60.
bool reddish(const osg::Vec4ub& c) { return c.r() > 120 && c.g() < 60 && c.b() < 60; }
bool greenish(const osg::Vec4ub& c) { return c.g() > 120 && c.r() < 60 && c.b() < 60; }

// Per-channel alpha blend rounded to bytes, with alpha forced to 255. For example, front (0, 200,
// 0) over back (40, 40, 40) at 0.3 gives (28, 88, 28).
osg::Vec4ub mix(const osg::Vec4ub& front, const osg::Vec4ub& back, float alpha)
{
    osg::Vec4ub out;
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<unsigned char>(alpha * front[i] + (1.0f - alpha) * back[i] + 0.5f);
    out[3] = 255;
    return out;
}

// Boxes in front of a camera looking along +y at the origin.
class ModelLook : public EngineFixture
{
protected:
    // Returns early if the base fixture skipped or failed, so nothing below runs on an engine that
    // did not start.
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        scene = new osg::Group;
        engine->root->addChild(scene.get());
        // Places the camera 60 units down -y, looking at the origin with z up; home() moves the
        // view there.
        engine->setHomePostion(osg::Vec3d(0, -60, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        engine->home();
    }

    osg::Vec4ub centre() const { return pixel(width / 2, height / 2); }
    // These probes sit 40 px either side of the centre, where the two-box tests place their left
    // and right boxes.
    osg::Vec4ub leftOfCentre() const { return pixel(width / 2 - 40, height / 2); }
    osg::Vec4ub rightOfCentre() const { return pixel(width / 2 + 40, height / 2); }

    osg::ref_ptr<osg::Group> scene;
};

TEST_F(ModelLook, HighlightTintsOnlyTheGivenElementEvenWhenItSharesItsState)
{
    osg::ref_ptr<osg::StateSet> shared = colouredState(osg::Vec4(0, 1, 0, 1));
    osg::ref_ptr<osg::Geode> left = box(osg::Vec3(-8, 0, 0), 8, shared.get());
    osg::ref_ptr<osg::Geode> right = box(osg::Vec3(8, 0, 0), 8, shared.get());
    scene->addChild(left.get());
    scene->addChild(right.get());
    // Draws three frames so the scene is on screen before the first read.
    frames(3);
    ASSERT_TRUE(greenish(leftOfCentre())) << colourText(leftOfCentre());
    ASSERT_TRUE(greenish(rightOfCentre())) << colourText(rightOfCentre());

    TqEarthUtil::setModelHighLight(left.get(), osg::Vec4f(1, 0, 0, 1));
    frames(2);
    EXPECT_TRUE(reddish(leftOfCentre())) << "tinted element drew " << colourText(leftOfCentre());
    EXPECT_TRUE(greenish(rightOfCentre())) << "element sharing the state set drew " << colourText(rightOfCentre());
    // The untinted element must still use the very same shared state set, so the tint cannot be
    // written into it.
    EXPECT_EQ(shared.get(), right->getStateSet());
}

TEST_F(ModelLook, HighlightReachesEveryGeometryBelowTheNode)
{
    // The tint goes on a group; the geometry below has materials of its own.
    osg::ref_ptr<osg::Group> element = new osg::Group;
    element->addChild(box(osg::Vec3(-8, 0, 0), 8, colouredState(osg::Vec4(0, 1, 0, 1)).get()));
    element->addChild(box(osg::Vec3(8, 0, 0), 8, colouredState(osg::Vec4(0, 0, 1, 1)).get()));
    scene->addChild(element.get());

    // The tint on the group is expected to beat the materials of the geometry below it.
    TqEarthUtil::setModelHighLight(element.get(), osg::Vec4f(1, 0, 0, 1));
    frames(3);
    EXPECT_TRUE(reddish(leftOfCentre())) << colourText(leftOfCentre());
    EXPECT_TRUE(reddish(rightOfCentre())) << colourText(rightOfCentre());

    // A later call replaces the tint.
    TqEarthUtil::setModelHighLight(element.get(), osg::Vec4f(0, 1, 0, 1));
    frames(2);
    EXPECT_TRUE(greenish(leftOfCentre())) << colourText(leftOfCentre());
    EXPECT_TRUE(greenish(rightOfCentre())) << colourText(rightOfCentre());
}

TEST_F(ModelLook, OpacityBlendsWithWhatLiesBehindAndOneRestoresTheNormalLook)
{
    osg::ref_ptr<osg::Geode> element = box(osg::Vec3(), 10, colouredState(osg::Vec4(0, 1, 0, 1)).get());
    scene->addChild(element.get());
    frames(3);
    const osg::Vec4ub opaque = centre();
    ASSERT_TRUE(greenish(opaque)) << colourText(opaque);
    // The corner pixel stands for what lies behind the box.
    const osg::Vec4ub background = pixel(5, 5);
    ASSERT_TRUE(colourNear(background, kClearColour)) << colourText(background);

    struct Step { const char* name; float opacity; float expectedAlpha; };
    // Opacity above one clamps to opaque, and zero or below makes the box invisible, so the
    // expected pixel equals the background. Repeating a value checks that a second call gives the
    // same result as the first.
    const Step steps[] = {
        {"dimmed", 0.3f, 0.3f},
        {"replaced by a second opacity", 0.6f, 0.6f},
        {"dimmed again", 0.3f, 0.3f},
        {"restored", 1.0f, 1.0f},
        {"restored twice", 1.0f, 1.0f},
        {"above one counts as opaque", 1.5f, 1.0f},
        {"zero is invisible", 0.0f, 0.0f},
        {"negative is invisible", -1.0f, 0.0f},
        {"restored at the end", 1.0f, 1.0f},
    };
    for (const Step& step : steps)
    {
        TqEarthUtil::setModelTranspareny(element.get(), step.opacity);
        frames(2);
        // Expected colour is the opaque box blended over the background at the step's alpha.
        const osg::Vec4ub expected = mix(opaque, background, step.expectedAlpha);
        EXPECT_TRUE(colourNear(centre(), expected, 10))
            << step.name << ": drew " << colourText(centre()) << ", expected " << colourText(expected);
    }
}

TEST_F(ModelLook, TranslucentElementShowsTheOpaqueElementBehindIt)
{
    // The translucent box is nearer and listed first: drawn in scene order with depth writes, it
    // would hide the box behind it and blend with the clear colour instead.
    osg::ref_ptr<osg::Geode> front = box(osg::Vec3(0, -10, 0), 6, colouredState(osg::Vec4(0, 1, 0, 1)).get());
    osg::ref_ptr<osg::Geode> back = box(osg::Vec3(0, 10, 0), 20, colouredState(osg::Vec4(0, 0, 1, 1)).get());
    scene->addChild(front.get());
    scene->addChild(back.get());
    frames(3);
    const osg::Vec4ub frontOpaque = centre();

    // Removes the front box to measure the back box alone, then reinserts the front box at index 0
    // so it is again first in scene order.
    scene->removeChild(front.get());
    frames(2);
    const osg::Vec4ub backOnly = centre();
    scene->insertChild(0, front.get());

    TqEarthUtil::setModelTranspareny(front.get(), 0.3f);
    frames(2);
    // The translucent front box must be blended over the back box's colour, not over the clear
    // colour.
    const osg::Vec4ub expected = mix(frontOpaque, backOnly, 0.3f);
    EXPECT_TRUE(colourNear(centre(), expected, 12))
        << "drew " << colourText(centre()) << ", expected " << colourText(expected);
}

TEST(ModelLookState, OpaqueAgainGivesBackTheElementsOwnBlending)
{
    // A glass pane with its own blending keeps it after a dim and restore.
    osg::ref_ptr<osg::Geode> glass = new osg::Geode;
    osg::StateSet* state = glass->getOrCreateStateSet();
    osg::ref_ptr<osg::BlendFunc> ownBlend = new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    state->setAttributeAndModes(ownBlend.get(), osg::StateAttribute::ON);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);

    TqEarthUtil::setModelTranspareny(glass.get(), 0.3f);
    // Dimming must reuse the element's existing state set rather than replace it.
    ASSERT_EQ(state, glass->getStateSet());
    // Dimming swaps in a different blend function and adds a blend colour.
    EXPECT_NE(ownBlend.get(), state->getAttribute(osg::StateAttribute::BLENDFUNC));
    EXPECT_NE(nullptr, state->getAttribute(osg::StateAttribute::BLENDCOLOR));

    TqEarthUtil::setModelTranspareny(glass.get(), 1.0f);
    // Restoring gives back the element's own BlendFunc object, removes the blend colour and any
    // depth attribute, and keeps the blend mode and transparent bin as they were.
    EXPECT_EQ(ownBlend.get(), state->getAttribute(osg::StateAttribute::BLENDFUNC));
    EXPECT_EQ(nullptr, state->getAttribute(osg::StateAttribute::BLENDCOLOR));
    EXPECT_EQ(nullptr, state->getAttribute(osg::StateAttribute::DEPTH));
    EXPECT_EQ(osg::StateAttribute::ON, state->getMode(GL_BLEND));
    EXPECT_EQ(int(osg::StateSet::TRANSPARENT_BIN), state->getRenderingHint());
    EXPECT_EQ(osg::StateSet::USE_RENDERBIN_DETAILS, state->getRenderBinMode());

    // An element without state of its own ends with nothing that changes its look.
    osg::ref_ptr<osg::Geode> plain = new osg::Geode;
    TqEarthUtil::setModelTranspareny(plain.get(), 0.3f);
    TqEarthUtil::setModelTranspareny(plain.get(), 1.0f);
    // A state set is left behind, but it must be empty.
    ASSERT_NE(nullptr, plain->getStateSet());
    EXPECT_TRUE(plain->getStateSet()->getAttributeList().empty());
    EXPECT_TRUE(plain->getStateSet()->getModeList().empty());
    EXPECT_FALSE(plain->getStateSet()->useRenderBinDetails());

    // Null nodes are ignored.
    TqEarthUtil::setModelTranspareny(0, 0.3f);
    TqEarthUtil::setModelHighLight(0, osg::Vec4f(1, 0, 0, 1));
}

TEST(ModelLookState, ElementsOfOneOpacityOrColourShareTheirAttributes)
{
    // Four elements with identical opacity and tint; each must end up holding the same attribute
    // objects as the first.
    std::vector<osg::ref_ptr<osg::Geode> > elements;
    for (int i = 0; i < 4; ++i)
        elements.push_back(new osg::Geode);
    for (auto& e : elements)
    {
        TqEarthUtil::setModelTranspareny(e.get(), 0.3f);
        TqEarthUtil::setModelHighLight(e.get(), osg::Vec4f(1, 0, 0, 1));
    }
    for (auto& e : elements)
    {
        SCOPED_TRACE(&e - &elements[0]);
        for (osg::StateAttribute::Type type : {osg::StateAttribute::BLENDCOLOR, osg::StateAttribute::BLENDFUNC,
                                               osg::StateAttribute::MATERIAL})
            EXPECT_EQ(elements[0]->getStateSet()->getAttribute(type), e->getStateSet()->getAttribute(type));
    }
    // Restores full opacity at the end of the test.
    for (auto& e : elements)
        TqEarthUtil::setModelTranspareny(e.get(), 1.0f);
}

TEST(ModelLookState, PagerThreadsTintCellsAtTheSameTime)
{
    const int kThreads = 8;
    // Eight threads with 400 boxes each; every box starts with the one shared state set.
    const int kPerThread = 400;
    std::vector<osg::ref_ptr<osg::Group> > cells;
    osg::ref_ptr<osg::StateSet> sharedByAll = colouredState(osg::Vec4(0, 1, 0, 1));
    for (int t = 0; t < kThreads; ++t)
    {
        cells.push_back(new osg::Group);
        for (int i = 0; i < kPerThread; ++i)
            cells.back()->addChild(box(osg::Vec3(), 1, sharedByAll.get()).get());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&cells, t] {
            for (unsigned int i = 0; i < cells[t]->getNumChildren(); ++i)
                TqEarthUtil::setModelHighLight(cells[t]->getChild(i), osg::Vec4f(1, 0, 0, 1));
        });
    for (auto& thread : threads)
        thread.join();

    const osg::StateAttribute* tint = cells[0]->getChild(0)->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL);
    ASSERT_NE(nullptr, tint);
    // All 3,200 tinted boxes must hold one material object between them.
    EXPECT_EQ(unsigned(kThreads * kPerThread), tint->getNumParents());
    // At most one parent may remain on the shared set, so the tint did not write into it.
    EXPECT_LE(sharedByAll->getNumParents(), 1u) << "the tinted elements still share a state set";
}

// ---------------------------------------------------------------------------------------------
// Name lists

std::string writeTextFile(const std::string& dir, const std::string& name, const std::string& text)
{
    // Written in binary mode, so the bytes reach the file unchanged; each case overwrites the same
    // file.
    const std::string path = dir + "/" + name;
    std::ofstream(path.c_str(), std::ios::binary) << text;
    return path;
}

TEST(SimpleJsonConfig, AcceptedAndRefusedDocuments)
{
    const std::string dir = scratchDirectory("tqearthutil-json");
    struct Case
    {
        const char* name;
        const char* document;
        bool loaded;
        std::set<std::string> names;
    };
    // An object is accepted only if its "names" member is an array. Non-string and empty entries
    // are dropped, other names are kept byte for byte, and since the values form a set, duplicates
    // collapse.
    const Case cases[] = {
        {"array of names", R"(["wall[1001]", "Level 2:Door:4711"])", true, {"wall[1001]", "Level 2:Door:4711"}},
        {"object with names", R"({"names": ["slab[7]"], "other": 1})", true, {"slab[7]"}},
        {"case and spaces kept", R"([" Wall[1001]", "wall[1001]"])", true, {" Wall[1001]", "wall[1001]"}},
        {"duplicates collapse", R"(["a", "a"])", true, {"a"}},
        {"non-strings and empty names skipped", R"(["a", 5, null, {"x": 1}, ""])", true, {"a"}},
        {"utf-8 names", R"(["墙[12]"])", true, {"墙[12]"}},
        {"empty array", "[]", true, {}},
        {"object without names", R"({"elements": ["a"]})", false, {}},
        {"names not an array", R"({"names": "a"})", false, {}},
        {"plain string", R"("a")", false, {}},
        {"not JSON", "wall[1001]", false, {}},
        {"truncated", R"(["a", "b")", false, {}},
        {"empty file", "", false, {}},
    };
    for (const Case& c : cases)
    {
        const std::string path = writeTextFile(dir, "list.json", c.document);
        // A new config for each case, so no names carry over between cases.
        TqEarthUtil::SimpleJsonConfig config;
        EXPECT_EQ(c.loaded, config.loadJsonFile(path)) << c.name;
        EXPECT_EQ(c.names, config.getValues()) << c.name;
    }

    TqEarthUtil::SimpleJsonConfig missing;
    // A missing file fails and leaves the list empty.
    EXPECT_FALSE(missing.loadJsonFile(dir + "/no-such-file.json"));
    EXPECT_TRUE(missing.getValues().empty());
}

TEST(SimpleJsonConfig, AFailedReadLeavesNoEarlierNames)
{
    const std::string dir = scratchDirectory("tqearthutil-json-reload");
    TqEarthUtil::SimpleJsonConfig config;
    ASSERT_TRUE(config.loadJsonFile(writeTextFile(dir, "good.json", R"(["a", "b"])")));
    ASSERT_EQ(2u, config.getValues().size());
    // The failed load must clear the names from the earlier one, so a stale list never survives a
    // failure.
    EXPECT_FALSE(config.loadJsonFile(dir + "/missing.json"));
    EXPECT_TRUE(config.getValues().empty());
}

TEST(SimpleJsonConfig, ReadsFromAnHttpAddress)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.serve("/Corvalis/config/model.json", R"({"names": ["wall[1001]", "beam[12]"]})", "application/json");

    TqEarthUtil::SimpleJsonConfig config;
    // An HTTP address is loaded like a file path.
    EXPECT_TRUE(config.loadJsonFile(server.address() + "/Corvalis/config/model.json"));
    EXPECT_EQ((std::set<std::string>{"beam[12]", "wall[1001]"}), config.getValues());
    // Exactly one request must reach the server.
    EXPECT_EQ(1, server.requests("/Corvalis/config/model.json"));
}

TEST(SimpleJsonConfig, AddressesThatGiveNoNames)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.serve("/html", "<html>not json</html>", "text/html");

    int closedPort = 0;
    {
        HttpTestServer gone;
        ASSERT_TRUE(gone.started());
        // Keeps the port of a server that is destroyed when this block ends.
        closedPort = gone.port();
    }

    struct Case { const char* name; std::string address; };
    const Case cases[] = {
        {"not found", server.address() + "/Corvalis/config/model.json"},
        {"not JSON", server.address() + "/html"},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(closedPort) + "/Corvalis/config/model.json"},
        {"other protocol", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/model.json"},
        {"file address", "file:///etc/hostname"},
    };
    for (const Case& c : cases)
    {
        TqEarthUtil::SimpleJsonConfig config;
        EXPECT_FALSE(config.loadJsonFile(c.address)) << c.name;
        EXPECT_TRUE(config.getValues().empty()) << c.name;
    }
}

TEST(SimpleJsonConfig, AStalledServerIsGivenUp)
{
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.serve("/Corvalis/config/model.json", R"(["wall[1001]"])", "application/json");
    // The reply is held back 1.5 s longer than the loader's transfer timeout, so the loader must
    // give up and return no names.
    server.setDelayMs(int(TqEarthUtil::SimpleJsonConfig::kTransferTimeoutMs) + 1500);

    TqEarthUtil::SimpleJsonConfig config;
    EXPECT_FALSE(config.loadJsonFile(server.address() + "/Corvalis/config/model.json"));
    EXPECT_TRUE(config.getValues().empty());
}

} // namespace
