#include <bim/osgMainApp.h>

#include "viewer/MoveEarthySkyWithEyePointTransform.h"
#include "viewer/SkyBox.h"
#include "viewer/TexMatCallback.h"

#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ShapeDrawable>
#include <osg/TexEnv>
#include <osg/TexGen>
#include <osg/TexMat>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

namespace {

struct CubeFace
{
    const char* fileName;
    osg::TextureCubeMap::Face face;
};

const CubeFace kCubeFaces[] = {
    {"posX.jpg", osg::TextureCubeMap::POSITIVE_X}, {"negX.jpg", osg::TextureCubeMap::NEGATIVE_X},
    {"posY.jpg", osg::TextureCubeMap::POSITIVE_Y}, {"negY.jpg", osg::TextureCubeMap::NEGATIVE_Y},
    {"posZ.jpg", osg::TextureCubeMap::POSITIVE_Z}, {"negZ.jpg", osg::TextureCubeMap::NEGATIVE_Z},
};

// The sky surrounds the eye wherever it is, so its sphere has no place in the scene: it must not
// widen the scene's bounds (the home view is computed from them) nor push the far plane out to
// its radius, which would drag the near plane along and clip a model close to the eye.
class NoBoundingBox : public osg::Drawable::ComputeBoundingBoxCallback
{
public:
    osg::BoundingBox computeBound(const osg::Drawable&) const override { return osg::BoundingBox(); }
};

osg::ref_ptr<osg::StateSet> createSkyStateSet(osg::TextureCubeMap* cubeMap, osg::TexMat*& texMat)
{
    osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet;

    osg::ref_ptr<osg::TexEnv> texEnv = new osg::TexEnv;
    texEnv->setMode(osg::TexEnv::REPLACE);
    stateSet->setTextureAttributeAndModes(0, texEnv.get(), osg::StateAttribute::ON);

    osg::ref_ptr<osg::TexGen> texGen = new osg::TexGen;
    texGen->setMode(osg::TexGen::NORMAL_MAP);
    stateSet->setTextureAttributeAndModes(0, texGen.get(), osg::StateAttribute::ON);

    osg::ref_ptr<osg::TexMat> tm = new osg::TexMat;
    tm->setDataVariance(osg::Object::DYNAMIC); // rewritten by every cull
    stateSet->setTextureAttribute(0, tm.get());
    texMat = tm.get();

    stateSet->setTextureAttributeAndModes(0, cubeMap, osg::StateAttribute::ON);
    stateSet->setMode(kSeamlessCubeMapMode, osg::StateAttribute::ON);
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    stateSet->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);

    // Everything of the sky lies at the far plane and is drawn first, behind whatever follows.
    osg::ref_ptr<osg::Depth> depth = new osg::Depth(osg::Depth::ALWAYS, 1.0, 1.0, true);
    stateSet->setAttributeAndModes(depth.get(), osg::StateAttribute::ON);
    stateSet->setRenderBinDetails(kSkyRenderBin, "RenderBin");
    // The near and far planes follow the scene alone: the far plane must not cut the sphere away.
    stateSet->setMode(kDepthClampMode, osg::StateAttribute::ON);
    return stateSet;
}

} // namespace

osg::ref_ptr<osg::Image> readSkyImage(const std::string& path)
{
    return osgDB::readRefImageFile(path, osgDB::Registry::instance()->getOptions());
}

osg::ref_ptr<osg::TextureCubeMap> loadCubeMap(const std::string& directory)
{
    osg::ref_ptr<osg::TextureCubeMap> cubeMap = new osg::TextureCubeMap;
    OSG_NOTICE << "path " << directory << "posX.jpg" << std::endl;

    osg::ref_ptr<osg::Image> images[6];
    bool allRead = true;
    for (int i = 0; i < 6; ++i)
    {
        const std::string path = directory + kCubeFaces[i].fileName;
        images[i] = readSkyImage(path);
        if (!images[i].valid())
        {
            OSG_NOTICE << "sky box face not read: " << path << std::endl;
            allRead = false;
        }
    }
    if (!allRead)
        return cubeMap;

    for (int i = 0; i < 6; ++i)
        cubeMap->setImage(kCubeFaces[i].face, images[i].get());
    cubeMap->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    cubeMap->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    // Clamped, so the faces' borders blend with their own texels and no dark seam shows.
    cubeMap->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    cubeMap->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    cubeMap->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
    return cubeMap;
}

bool hasAllFaces(const osg::TextureCubeMap& cubeMap)
{
    for (const CubeFace& f : kCubeFaces)
        if (!cubeMap.getImage(f.face))
            return false;
    return true;
}

osg::ref_ptr<osg::ClearNode> createSkyBox(const std::string& directory)
{
    // A cube map lacking a face has no images at all: the sphere is then drawn untextured.
    osg::ref_ptr<osg::TextureCubeMap> cubeMap = loadCubeMap(directory);

    osg::TexMat* texMat = 0;
    osg::ref_ptr<osg::StateSet> stateSet = createSkyStateSet(cubeMap.get(), texMat);

    osg::ref_ptr<osg::ShapeDrawable> sphere = new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(0.0f, 0.0f, 0.0f), kSkyRadius));
    sphere->setComputeBoundingBoxCallback(new NoBoundingBox);
    sphere->setCullingActive(false);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setCullingActive(false);
    geode->setStateSet(stateSet.get());
    geode->addDrawable(sphere.get());

    osg::ref_ptr<MoveEarthySkyWithEyePointTransform> transform = new MoveEarthySkyWithEyePointTransform;
    transform->setCullingActive(false);
    transform->addChild(geode.get());

    osg::ref_ptr<osg::ClearNode> top = new osg::ClearNode;
    top->setCullCallback(new TexMatCallback(*texMat));
    top->addChild(transform.get());
    return top;
}

osg::ref_ptr<osg::Camera> createBackground(osg::Image* image)
{
    osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(
        osg::Vec3(0.0f, 0.0f, 0.0f), osg::Vec3(1.0f, 0.0f, 0.0f), osg::Vec3(0.0f, 1.0f, 0.0f), 0.0f, 0.0f, 1.0f, 1.0f);
    // Without an image the quad is drawn in its own colour, untextured.
    if (image)
    {
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);
        texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
        texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
        quad->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
    }

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad.get());

    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->setClearMask(0);
    camera->setCullingActive(false);
    camera->setAllowEventFocus(false);
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setRenderOrder(osg::Camera::POST_RENDER, kBackgroundRenderOrder);
    camera->setProjectionMatrix(osg::Matrix::ortho2D(0.0, 1.0, 0.0, 1.0));
    camera->setViewMatrix(osg::Matrix::identity());
    camera->addChild(geode.get());

    osg::StateSet* stateSet = camera->getOrCreateStateSet();
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Depth> depth = new osg::Depth(osg::Depth::LEQUAL, 1.0, 1.0, true);
    stateSet->setAttributeAndModes(depth.get(), osg::StateAttribute::ON);
    return camera;
}

void osgMainApp::addSkyBox(const std::string& directory)
{
    root->addChild(createSkyBox(directory).get());
}

void osgMainApp::addbackground(const std::string& imagePath)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(imagePath, osgDB::Registry::instance()->getOptions());
    if (!image.valid())
        OSG_NOTICE << "background image not read: " << imagePath << std::endl;
    background = createBackground(image.get());
    root->addChild(background.get());
}
