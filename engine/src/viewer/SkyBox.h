#ifndef BIM_VIEWER_SKYBOX_H
#define BIM_VIEWER_SKYBOX_H

#include <osg/Camera>
#include <osg/ClearNode>
#include <osg/Image>
#include <osg/TextureCubeMap>

#include <string>

// Builders behind osgMainApp::addSkyBox and osgMainApp::addbackground.

// Radius of the sky sphere around the eye.
const float kSkyRadius = 30000.0f;
// Render bin of the sky: drawn before the default bin 0.
const int kSkyRenderBin = -1;
// Seamless filtering across cube-map faces.
const unsigned int kSeamlessCubeMapMode = 0x884F;
// Depth clamping: the sky is drawn even beyond the far plane, which the scene alone sets.
const unsigned int kDepthClampMode = 0x864F;
// Order of the background camera among the cameras drawn after the scene. Screen texts and other
// overlays draw at 0 or later and clear the depth buffer first; the background must come before
// them, while the depth buffer still tells which pixels the scene left empty.
const int kBackgroundRenderOrder = -1;

// An image read through the registry with its options (and so through any read-file callback);
// null when it cannot be read.
osg::ref_ptr<osg::Image> readSkyImage(const std::string& path);

// The cube map of the six faces posX.jpg ... negZ.jpg, each joined to directory as it stands (so
// directory ends with its separator). Only when all six are read does the cube map get them; a
// face that does not read is named in a NOTICE.
osg::ref_ptr<osg::TextureCubeMap> loadCubeMap(const std::string& directory);

// True when every face of the cube map has its image.
bool hasAllFaces(const osg::TextureCubeMap& cubeMap);

// The sky node: a clear node whose cull callback turns the cube map with the camera, a transform
// keeping the sphere on the eye, and the sphere drawn first at the far plane. The sky adds nothing
// to the bounds of the scene it joins, nor to its near and far planes. When the cube map lacks a
// face the sphere is drawn untextured.
osg::ref_ptr<osg::ClearNode> createSkyBox(const std::string& directory);

// A camera drawing image over the whole viewport, at the far plane, after the scene: it shows
// only where the scene left the depth buffer clear. Without an image (null) the quad is drawn
// untextured.
osg::ref_ptr<osg::Camera> createBackground(osg::Image* image);

#endif
