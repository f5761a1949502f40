/*
 * Renders small scenes through the engine fixture and reads pixels of the last frame to check the
 * image background added by addbackground: it stays behind a red box whatever the order of
 * children in the root, sits under the two screen texts and over a sky box, and a later background
 * covers an earlier one. The fixture fetches the two ScreenInfo texts from the first two children
 * of the root so that tests can clear and rebuild the scene around them. One test inspects the
 * added camera's settings directly, and another checks that an unreadable image still adds a
 * camera, drawn white, with a notice.
 */
#include "EngineFixture.h"
#include "test_skybox_support.h"
#include "viewer/SkyBox.h"

#include <bim/ScreenInfo.h>

#include <osg/Depth>
#include <osg/Texture2D>

#include <fstream>

using namespace skytest;

namespace {

// Pixels of the screen texts in rows [top, bottom) of the last frame: their colour (0, 0.5, 1),
// blended at the glyphs' edges, is the only one with blue in it over the red model and the green
// background.
int labelPixels(const FrameCapture& capture, int width, int top, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < width; ++x)
        {
            const osg::Vec4ub c = capture.pixel(x, y);
            // Only the texts' colour carries blue, so any pixel with a blue channel above 30
            // counts as text, including faint blends at glyph edges.
            if (c[2] > 30)
                ++count;
        }
    return count;
}

// Fixes a wider window than the base default and keeps references to the two screen texts.
class Background : public EngineFixture
{
protected:
    void SetUp() override
    {
        // Wide enough for the screen texts (40 of 3840 units high) to be seen.
        width = 960;
        // Set before the base SetUp runs, so the base setup sees this size.
        height = 540;
        EngineFixture::SetUp();
        // Nothing is read from the root when the base setup has skipped the test.
        if (IsSkipped())
            return;
        // The dynamic casts give null if either of the first two children is not a ScreenInfo,
        // which the assertion below reports; the ref_ptr members keep the texts alive while
        // clearScene or moveTextsLast takes them out of the root.
        upper = dynamic_cast<ScreenInfo*>(engine->root->getChild(0));
        lower = dynamic_cast<ScreenInfo*>(engine->root->getChild(1));
        ASSERT_TRUE(upper.valid() && lower.valid()) << "initViewer adds the two screen texts";
    }

    std::string image(const std::string& name, const osg::Vec4ub& colour)
    {
        // Each image gets its own scratch directory named after it, so cases never overwrite one
        // another's files.
        const std::string path = scratchDirectory("background-" + name) + "/" + name + ".png";
        writeSolidImage(path, colour);
        return path;
    }

    // Puts the screen texts after everything else in the root, as if they came last.
    void moveTextsLast()
    {
        // Removing and then adding places the texts at the end of the children list, after any
        // background camera.
        engine->root->removeChild(upper.get());
        engine->root->removeChild(lower.get());
        engine->root->addChild(upper.get());
        engine->root->addChild(lower.get());
    }

    osg::Vec4ub centre() const { return pixel(int(width) / 2, int(height) / 2); }
    // With height 540 the upper text is searched in rows 0 to 134 and the lower one in rows 405 to
    // 539.
    int upperLabel() const { return labelPixels(*capture, int(width), 0, int(height) / 4); }
    int lowerLabel() const { return labelPixels(*capture, int(width), 3 * int(height) / 4, int(height)); }

    osg::ref_ptr<ScreenInfo> upper, lower;
};

} // namespace

TEST_F(Background, LiesBehindTheModelWithTheTextsInFront)
{
    const std::string green = image("green", kGreen);
    struct Case
    {
        const char* name;
        bool modelFirst;     // model added before the background
        bool textsLast;      // screen texts moved after the background in the root
        double eyeDistance;  // from the model's front face; near enough and the model fills the view
    };
    const Case cases[] = {
        {"texts, model, background", true, false, 55.0},
        {"texts, background, model", false, false, 55.0},
        {"model, background, texts", true, true, 55.0},
        {"texts, model, background; model fills the view", true, false, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // clearScene removes the texts as well, so they are added back first, where initViewer had
        // them.
        engine->clearScene();
        engine->root->addChild(upper.get());
        engine->root->addChild(lower.get());
        upper->setText("MMMM upper");
        lower->setText("MMMM lower");

        // A box 10 wide centred at the origin has its front face at y = -5, so the eye at y = -5 -
        // eyeDistance lies 55 units away (y = -60) in three cases and 1 unit away (y = -6) in the
        // last.
        osg::ref_ptr<osg::Node> model = solidBox(osg::Vec3(0, 0, 0), 10.0f, kRed);
        if (c.modelFirst)
            engine->root->addChild(model.get());
        engine->addbackground(green);
        if (!c.modelFirst)
            engine->root->addChild(model.get());
        if (c.textsLast)
            moveTextsLast();

        look(*engine, osg::Vec3d(0, -5.0 - c.eyeDistance, 0), osg::Vec3d(0, 1, 0));
        frames(2);

        EXPECT_TRUE(colourNear(centre(), kRed)) << "the model is in front: centre " << colourText(centre());
        const osg::Vec4ub rightTop = pixel(int(width) - 3, 2), rightBottom = pixel(int(width) - 3, int(height) - 3);
        // Far away the corners show the green image; at distance 1 the box covers them, so they
        // must be red.
        const osg::Vec4ub backdrop = c.eyeDistance > 10.0 ? kGreen : kRed;
        EXPECT_TRUE(colourNear(rightTop, backdrop)) << "upper right corner " << colourText(rightTop);
        EXPECT_TRUE(colourNear(rightBottom, backdrop)) << "lower right corner " << colourText(rightBottom);
        // More than 20 bluish pixels in each quarter band means the text was drawn over whatever
        // backdrop lies there.
        EXPECT_GT(upperLabel(), 20) << "the upper text is drawn over the backdrop";
        EXPECT_GT(lowerLabel(), 20) << "the lower text is drawn over the backdrop";
    }
}

// No model is added here, so the centre shows whichever background is drawn last.
TEST_F(Background, LatestOfSeveralIsOnTopAndAllStay)
{
    const unsigned int before = engine->root->getNumChildren();
    engine->addbackground(image("first-green", kGreen));
    engine->addbackground(image("then-blue", kBlue));
    // Each addbackground adds exactly one camera to the root, and the first is not replaced by the
    // second.
    ASSERT_EQ(engine->root->getNumChildren(), before + 2) << "both background cameras stay in the root";
    frames(2);
    EXPECT_TRUE(colourNear(centre(), kBlue)) << "centre " << colourText(centre());
}

TEST_F(Background, CoversTheSky)
{
    // The six face images are written into this directory and the directory is handed to
    // addSkyBox.
    const std::string sky = scratchDirectory("background-over-sky") + "/";
    for (const char* face : {"posX.jpg", "negX.jpg", "posY.jpg", "negY.jpg", "posZ.jpg", "negZ.jpg"})
        writeSolidImage(sky + face, kBlue);
    engine->addSkyBox(sky);
    engine->root->addChild(solidBox(osg::Vec3(0, 0, 0), 10.0f, kRed).get());
    engine->addbackground(image("green-over-sky", kGreen));
    look(*engine, osg::Vec3d(0, -60, 0), osg::Vec3d(0, 1, 0));
    frames(2);
    EXPECT_TRUE(colourNear(centre(), kRed)) << "centre " << colourText(centre());
    // Green in the corner means the background image covers the blue sky.
    EXPECT_TRUE(colourNear(pixel(int(width) - 3, 2), kGreen)) << "the sky lies at the far plane, under the image";
}

// An image that does not read still adds the background camera; its quad is drawn untextured
// (white) wherever the model leaves the view empty.
TEST_F(Background, ImageThatDoesNotReadAddsAnUntexturedBackground)
{
    const std::string dir = scratchDirectory("background-unreadable");
    const std::string notAnImage = dir + "/text.png";
    // The temporary stream writes and closes within this statement, so the file exists before
    // addbackground reads it.
    std::ofstream(notAnImage) << "not an image";
    engine->root->addChild(solidBox(osg::Vec3(0, 0, 0), 10.0f, kRed).get());
    const osg::Vec4ub untextured(255, 255, 255, 255);

    struct Case { const char* name; std::string path; };
    const Case cases[] = {
        {"missing file", dir + "/absent.png"},
        {"file that is not an image", notAnImage},
        {"empty path", ""},
    };
    for (const Case& c : cases)
    {
        // Counted per case because the cameras of earlier cases stay in the root; the new one is
        // expected at index before.
        const unsigned int before = engine->root->getNumChildren();
        NoticeCapture notices;
        engine->addbackground(c.path);
        look(*engine, osg::Vec3d(0, -60, 0), osg::Vec3d(0, 1, 0));
        frames(2);
        // The notice names the path as given, even when that path is empty.
        EXPECT_TRUE(notices.contains("background image not read: " + c.path)) << c.name << ":\n" << notices.text();
        ASSERT_EQ(engine->root->getNumChildren(), before + 1) << c.name << ": the background camera joins the scene";
        osg::Camera* camera = dynamic_cast<osg::Camera*>(engine->root->getChild(before));
        ASSERT_NE(camera, nullptr) << c.name;
        EXPECT_TRUE(colourNear(centre(), kRed)) << c.name << ": centre " << colourText(centre());
        // The left edge at mid-height lies outside the box, so it shows the untextured quad.
        EXPECT_TRUE(colourNear(pixel(2, int(height) / 2), untextured))
            << c.name << ": the untextured quad fills the backdrop, left edge " << colourText(pixel(2, int(height) / 2));
    }
}

TEST_F(Background, CameraAsDescribed)
{
    engine->addbackground(image("described", kGreen));
    osg::Camera* camera = dynamic_cast<osg::Camera*>(engine->root->getChild(engine->root->getNumChildren() - 1));
    ASSERT_TRUE(camera);
    // A zero clear mask leaves the colour and depth the model already wrote.
    EXPECT_EQ(camera->getClearMask(), 0u);
    EXPECT_FALSE(camera->getCullingActive());
    EXPECT_FALSE(camera->getAllowEventFocus());
    EXPECT_EQ(camera->getReferenceFrame(), osg::Transform::ABSOLUTE_RF);
    EXPECT_EQ(camera->getRenderOrder(), osg::Camera::POST_RENDER);
    // Post-render with an order number below the upper text's camera puts the quad after the scene
    // but before the texts.
    EXPECT_LT(camera->getRenderOrderNum(), upper->getRenderOrderNum())
        << "drawn before the screen texts clear the depth buffer";
    EXPECT_EQ(camera->getProjectionMatrix(), osg::Matrix::ortho2D(0, 1, 0, 1));
    EXPECT_TRUE(camera->getViewMatrix().isIdentity());

    osg::StateSet* ss = camera->getStateSet();
    ASSERT_TRUE(ss);
    EXPECT_EQ(ss->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    // Depth range 1 to 1 pins the quad at the far plane, and LEQUAL passes only where the depth
    // buffer still holds that far value, so the quad fills empty space and stays behind the model.
    osg::Depth* depth = dynamic_cast<osg::Depth*>(ss->getAttribute(osg::StateAttribute::DEPTH));
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->getFunction(), osg::Depth::LEQUAL);
    EXPECT_EQ(depth->getZNear(), 1.0);
    EXPECT_EQ(depth->getZFar(), 1.0);
    EXPECT_TRUE(depth->getWriteMask());

    // The camera's first child holds the one textured quad.
    osg::Geode* geode = camera->getChild(0)->asGeode();
    ASSERT_TRUE(geode && geode->getNumDrawables() == 1);
    osg::StateSet* quadState = geode->getDrawable(0)->getStateSet();
    ASSERT_TRUE(quadState);
    osg::Texture2D* texture = dynamic_cast<osg::Texture2D*>(quadState->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(texture && texture->getImage());
    // Clamping keeps the image edges from wrapping round onto the opposite side of the quad.
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP_TO_EDGE);
}
