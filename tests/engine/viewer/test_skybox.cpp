/*
 * Checks the sky box that the engine adds. It must show the right cube face for each view
 * direction and stay put as the eye moves. It must stay behind a model, turn into an untextured
 * sphere when faces fail to read, go away on clearScene, and have the expected node tree and
 * render state. writeSky fills a scratch directory with six solid images of different colours, so
 * a rendered pixel's colour tells which face is in view. Each test aims the camera with look(),
 * renders two frames and samples the centre pixel and a pixel near the top-left corner.
 */
#include "EngineFixture.h"
#include "test_skybox_support.h"
#include "viewer/MoveEarthySkyWithEyePointTransform.h"
#include "viewer/SkyBox.h"
#include "viewer/TexMatCallback.h"

#include <osg/ClearNode>
#include <osg/Depth>
#include <osg/TexEnv>
#include <osg/TexGen>
#include <osg/TexMat>

#include <cmath>

using namespace skytest;

namespace {

// Pairs a face's file name with the solid colour written into that file, so a sampled pixel can be
// traced back to its face.
struct Face
{
    const char* file;
    osg::Vec4ub colour;
};

// Six solid faces of six clearly different colours.
const Face kFaces[6] = {
    {"posX.jpg", osg::Vec4ub(255, 0, 0, 255)},   {"negX.jpg", osg::Vec4ub(0, 255, 0, 255)},
    {"posY.jpg", osg::Vec4ub(0, 0, 255, 255)},   {"negY.jpg", osg::Vec4ub(255, 255, 0, 255)},
    {"posZ.jpg", osg::Vec4ub(255, 0, 255, 255)}, {"negZ.jpg", osg::Vec4ub(0, 255, 255, 255)},
};
// Linear search of kFaces by file name; a name not in the table gets a default-constructed colour,
// kept in a function-local static so the returned reference stays valid after the call.
const osg::Vec4ub& faceColour(const std::string& file)
{
    for (const Face& f : kFaces)
        if (file == f.file)
            return f.colour;
    static const osg::Vec4ub none;
    return none;
}

// A sky directory (with its trailing separator) holding every face but the one named.
std::string writeSky(const std::string& name, const std::string& leaveOut = "")
{
    // The trailing separator matters: the engine's notices name a face as the directory text
    // followed directly by the file name, and the untextured-sky test removes this separator to
    // produce paths that do not exist.
    const std::string dir = scratchDirectory("skybox-" + name) + "/";
    for (const Face& f : kFaces)
        if (leaveOut != f.file)
            writeSolidImage(dir + f.file, f.colour);
    return dir;
}

class SkyBox : public EngineFixture
{
protected:
    // The corner sample sits two pixels inside the viewport, so a face that covers only the middle
    // of the view fails the corner checks.
    osg::Vec4ub centre() const { return pixel(int(width) / 2, int(height) / 2); }
    osg::Vec4ub corner() const { return pixel(2, 2); }
};

} // namespace

TEST_F(SkyBox, EachViewDirectionShowsItsFace)
{
    engine->addSkyBox(writeSky("directions"));
    // Each case gives its own up vector, because looking straight up or down along z would make
    // the default z-up vector parallel to the view; those two cases use +y as up instead.
    struct Case { const char* name; osg::Vec3d direction, up; const char* face; };
    // Quarter turns about the up axis walk round four faces; up and down show the other two.
    const Case cases[] = {
        {"north (+y)", {0, 1, 0}, {0, 0, 1}, "negZ.jpg"},
        {"east (+x), a quarter turn right", {1, 0, 0}, {0, 0, 1}, "posX.jpg"},
        {"south (-y), half a turn", {0, -1, 0}, {0, 0, 1}, "posZ.jpg"},
        {"west (-x)", {-1, 0, 0}, {0, 0, 1}, "negX.jpg"},
        {"up (+z)", {0, 0, 1}, {0, 1, 0}, "posY.jpg"},
        {"down (-z)", {0, 0, -1}, {0, 1, 0}, "negY.jpg"},
    };
    for (const Case& c : cases)
    {
        look(*engine, osg::Vec3d(0, 0, 0), c.direction, c.up);
        frames(2);
        // Both the centre and the corner must match the same face, so a view that straddles a seam
        // between two faces fails.
        EXPECT_TRUE(colourNear(centre(), faceColour(c.face))) << c.name << ": centre " << colourText(centre())
                                                              << ", expected the colour of " << c.face;
        EXPECT_TRUE(colourNear(corner(), faceColour(c.face))) << c.name << ": the face fills the view, corner "
                                                              << colourText(corner());
    }
}

TEST_F(SkyBox, MovingTheEyeDoesNotMoveTheSky)
{
    engine->addSkyBox(writeSky("eye-moves"));
    // 44 degrees from north towards east: one degree short of the seam between the north and the
    // east face. A sky left in place would show the east face once the eye moves 1,000 units to
    // the east of the view line (about two degrees at the sky's radius).
    const double a = osg::DegreesToRadians(44.0);
    // Heading is measured clockwise from +y, so x is sin a and y is cos a; at 44 degrees the
    // direction is about (0.695, 0.719, 0).
    const osg::Vec3d direction(std::sin(a), std::cos(a), 0.0);
    // Perpendicular to direction and pointing to its right: the dot product is sin a cos a minus
    // cos a sin a, which is 0; at 44 degrees it is about (0.719, -0.695, 0), towards the east
    // face's seam.
    const osg::Vec3d sideways(std::cos(a), -std::sin(a), 0.0);

    look(*engine, osg::Vec3d(0, 0, 0), direction);
    frames(2);
    const osg::Vec4ub atOrigin = centre();
    // Stops the test if the view from the origin does not already show the north face, since every
    // case below compares against this reference colour.
    ASSERT_TRUE(colourNear(atOrigin, faceColour("negZ.jpg"))) << "centre " << colourText(atOrigin);

    struct Case { const char* name; osg::Vec3d eye; };
    // The last two cases put the eye near and beyond the sphere's 30,000-unit radius, so a sky
    // that did not follow the eye would be left behind or seen from outside.
    const Case cases[] = {
        {"1,000 units sideways towards the seam", sideways * 1000.0},
        {"1,000 units forwards", direction * 1000.0},
        {"25,000 units sideways, near the sky's radius", sideways * 25000.0},
        {"100,000 units up, beyond the sky's radius", osg::Vec3d(0, 0, 100000.0)},
    };
    for (const Case& c : cases)
    {
        look(*engine, c.eye, direction);
        frames(2);
        EXPECT_TRUE(colourNear(centre(), atOrigin)) << c.name << ": centre " << colourText(centre());
        EXPECT_TRUE(colourNear(corner(), pixel(2, 2))) << c.name;
    }
}

TEST_F(SkyBox, ModelStaysInFrontOfTheSkyAndInItsHomeView)
{
    // A 10-unit box centred on the origin, so its face towards -y lies at y = -5.
    engine->root->addChild(solidBox(osg::Vec3(0, 0, 0), 10.0f, kRed).get());
    engine->addSkyBox(writeSky("model"));

    // The home view framed from the scene's bounds sees the model, not a speck of it from afar.
    engine->home();
    frames(2);
    EXPECT_TRUE(colourNear(centre(), kRed)) << "home view: centre " << colourText(centre());
    EXPECT_TRUE(colourNear(corner(), faceColour("negZ.jpg"))) << "home view: the sky behind, corner "
                                                              << colourText(corner());

    // Near the eye, where the sky's radius must not push the near plane out.
    struct Case { const char* name; double distance; };
    const Case cases[] = {{"2 units", 2.0}, {"5 units", 5.0}, {"20 units", 20.0}, {"500 units", 500.0}};
    for (const Case& c : cases)
    {
        // The eye is placed distance units in front of the box's -y face; for example the 2-unit
        // case puts the eye at y = -7, looking along +y at the face at y = -5.
        look(*engine, osg::Vec3d(0, -5.0 - c.distance, 0), osg::Vec3d(0, 1, 0));
        frames(2);
        EXPECT_TRUE(colourNear(centre(), kRed)) << "model front " << c.name << " from the eye: centre "
                                                << colourText(centre());
    }
}

// A sky lacking a face is still added, its sphere drawn untextured (white) over the whole
// backdrop; a NOTICE names the face that did not read.
TEST_F(SkyBox, SkyWithoutAllItsFacesIsAddedUntextured)
{
    engine->root->addChild(solidBox(osg::Vec3(0, 0, 0), 10.0f, kRed).get());
    const std::string complete = writeSky("complete");
    // Drops the trailing '/', so the engine joins the directory name and the face name into files
    // that do not exist, such as the one ending "skybox-completeposX.jpg".
    const std::string withoutSeparator = complete.substr(0, complete.size() - 1);
    const std::string lacksNegZ = writeSky("lacks-negz", "negZ.jpg");
    const osg::Vec4ub untextured(255, 255, 255, 255);

    struct Case
    {
        const char* name;
        std::string directory;
        std::string missingFile; // empty: every face is read
    };
    // Each case names the file that a NOTICE must mention; the complete directory leaves it empty
    // and instead expects the textured north face in the corner.
    const Case cases[] = {
        {"directory without its trailing separator", withoutSeparator, withoutSeparator + "posX.jpg"},
        {"directory lacking negZ.jpg", lacksNegZ, lacksNegZ + "negZ.jpg"},
        {"no such directory", complete + "absent/", complete + "absent/posY.jpg"},
        {"complete directory", complete, ""},
    };
    for (const Case& c : cases)
    {
        // One sky at a time: the latest would cover an earlier one.
        while (engine->root->getNumChildren() > 0 &&
               dynamic_cast<osg::ClearNode*>(engine->root->getChild(engine->root->getNumChildren() - 1)))
            engine->root->removeChild(engine->root->getNumChildren() - 1, 1);
        // Counted after earlier skies are removed, so the check that the count grows by one sees
        // only this case's sky.
        const unsigned int before = engine->root->getNumChildren();
        // Scoped to one iteration: the destructor gives the notifier back its earlier handler, and
        // the capture holds no text from earlier cases.
        NoticeCapture notices;
        engine->addSkyBox(c.directory);
        look(*engine, osg::Vec3d(0, -60, 0), osg::Vec3d(0, 1, 0));
        frames(2);

        // Every case expects a NOTICE naming the posX path, including the complete directory, so
        // that notice does not on its own mean a face failed to read.
        EXPECT_TRUE(notices.contains("path " + c.directory + "posX.jpg")) << c.name << ":\n" << notices.text();
        EXPECT_TRUE(colourNear(centre(), kRed)) << c.name << ": the model stays visible, centre " << colourText(centre());
        EXPECT_EQ(engine->root->getNumChildren(), before + 1) << c.name << ": the sky joins the scene";
        // addSkyBox appends the sky, so it is the last child of root.
        osg::ClearNode* sky = dynamic_cast<osg::ClearNode*>(engine->root->getChild(engine->root->getNumChildren() - 1));
        ASSERT_NE(sky, nullptr) << c.name;
        if (c.missingFile.empty())
        {
            EXPECT_TRUE(colourNear(corner(), faceColour("negZ.jpg"))) << c.name << ": corner " << colourText(corner());
        }
        else
        {
            EXPECT_NE(notices.text().find(c.missingFile), std::string::npos)
                << c.name << ": a NOTICE names " << c.missingFile << "\n" << notices.text();
            EXPECT_TRUE(colourNear(corner(), untextured)) << c.name << ": the untextured sphere covers the backdrop, corner "
                                                          << colourText(corner());
        }
    }
}

TEST_F(SkyBox, ClearSceneTakesTheSkyAway)
{
    engine->addSkyBox(writeSky("cleared"));
    look(*engine, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0));
    frames(2);
    // Needed so that the check after clearScene means something: if the sky did not already cover
    // the corner, that check would pass even with no sky.
    ASSERT_FALSE(colourNear(corner(), kClearColour));
    engine->clearScene();
    frames(2);
    EXPECT_TRUE(colourNear(corner(), kClearColour)) << "the engine's clear colour comes back, corner "
                                                    << colourText(corner());
}

// Adds two skies from the same directory and checks each one. The expected tree is a clear node
// with a TexMatCallback, then an eye-following transform, then a geode holding a sphere drawable,
// with both the transform and the geode set not to be culled.
TEST_F(SkyBox, EveryCallAddsOneSkyBuiltAsDescribed)
{
    const std::string dir = writeSky("tree");
    const unsigned int before = engine->root->getNumChildren();
    engine->addSkyBox(dir);
    engine->addSkyBox(dir);
    ASSERT_EQ(engine->root->getNumChildren(), before + 2) << "two calls add two skies";

    for (unsigned int i = before; i < before + 2; ++i)
    {
        osg::ClearNode* top = dynamic_cast<osg::ClearNode*>(engine->root->getChild(i));
        ASSERT_TRUE(top) << "the sky's top node is a clear node";
        ASSERT_TRUE(dynamic_cast<TexMatCallback*>(top->getCullCallback()));
        ASSERT_EQ(top->getNumChildren(), 1u);
        MoveEarthySkyWithEyePointTransform* follow = dynamic_cast<MoveEarthySkyWithEyePointTransform*>(top->getChild(0));
        ASSERT_TRUE(follow);
        EXPECT_FALSE(follow->getCullingActive());
        osg::Geode* geode = follow->getChild(0)->asGeode();
        ASSERT_TRUE(geode);
        EXPECT_FALSE(geode->getCullingActive());
        osg::ShapeDrawable* drawable = dynamic_cast<osg::ShapeDrawable*>(geode->getDrawable(0));
        const osg::Sphere* sphere = drawable ? dynamic_cast<const osg::Sphere*>(drawable->getShape()) : 0;
        ASSERT_TRUE(sphere);
        // The sky sphere has a radius of 30,000 units, centred on the origin of the transform that
        // follows the eye.
        EXPECT_FLOAT_EQ(sphere->getRadius(), 30000.0f);
        EXPECT_EQ(sphere->getCenter(), osg::Vec3(0, 0, 0));

        osg::StateSet* ss = geode->getStateSet();
        ASSERT_TRUE(ss);
        auto* env = dynamic_cast<osg::TexEnv*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXENV));
        auto* gen = dynamic_cast<osg::TexGen*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXGEN));
        auto* mat = dynamic_cast<osg::TexMat*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXMAT));
        auto* cube = dynamic_cast<osg::TextureCubeMap*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        auto* depth = dynamic_cast<osg::Depth*>(ss->getAttribute(osg::StateAttribute::DEPTH));
        ASSERT_TRUE(env && gen && mat && cube && depth);
        EXPECT_EQ(env->getMode(), osg::TexEnv::REPLACE);
        EXPECT_EQ(gen->getMode(), osg::TexGen::NORMAL_MAP);
        // Compares addresses: the callback's texMat member must be the same TexMat object that the
        // geode's state set uses, so the callback's updates reach the sky's texture lookup.
        EXPECT_EQ(&dynamic_cast<TexMatCallback*>(top->getCullCallback())->texMat, mat)
            << "the callback writes the sky's own texture matrix";
        EXPECT_TRUE(hasAllFaces(*cube));
        EXPECT_EQ(cube->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
        EXPECT_EQ(cube->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);
        for (auto wrap : {osg::Texture::WRAP_S, osg::Texture::WRAP_T, osg::Texture::WRAP_R})
            EXPECT_EQ(cube->getWrap(wrap), osg::Texture::CLAMP_TO_EDGE) << "no dark seams at the faces' borders";
        EXPECT_EQ(ss->getMode(0x884F), osg::StateAttribute::ON) << "seamless cube-map filtering";
        EXPECT_EQ(ss->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
        EXPECT_EQ(ss->getMode(GL_CULL_FACE), osg::StateAttribute::OFF);
        // With the depth test set to ALWAYS and the depth range fixed to [1, 1], every sky
        // fragment passes and writes the far-plane depth, so geometry drawn later with normal
        // depth testing appears in front of the sky.
        EXPECT_EQ(depth->getFunction(), osg::Depth::ALWAYS);
        EXPECT_EQ(depth->getZNear(), 1.0);
        EXPECT_EQ(depth->getZFar(), 1.0);
        EXPECT_TRUE(depth->getWriteMask());
        // Render bin -1 sorts before the default bin 0, so the sky is drawn before the rest of the
        // scene.
        EXPECT_EQ(ss->getBinNumber(), -1);
        EXPECT_EQ(ss->getBinName(), "RenderBin");
    }
}

// osg multiplies a row vector by a matrix on its right; under skyRotation, world +z must land on
// +y and +y on -z. The last check requires each call to return a reference to the same matrix.
TEST(SkyRotation, ThreeQuartersOfATurnAboutX)
{
    // Up (+z) in the world looks at the +y face, north (+y) at the -z face.
    const osg::Vec3d up = osg::Vec3d(0, 0, 1) * skyRotation();
    const osg::Vec3d north = osg::Vec3d(0, 1, 0) * skyRotation();
    EXPECT_LT((up - osg::Vec3d(0, 1, 0)).length(), 1e-6);
    EXPECT_LT((north - osg::Vec3d(0, 0, -1)).length(), 1e-6);
    EXPECT_EQ(&skyRotation(), &skyRotation()) << "one matrix shared by all skies";
}
