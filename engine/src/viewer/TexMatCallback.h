#ifndef BIM_VIEWER_TEXMATCALLBACK_H
#define BIM_VIEWER_TEXMATCALLBACK_H

#include <osg/Matrixd>
#include <osg/NodeCallback>
#include <osg/TexMat>

// Cull callback of a sky box: each cull writes the sky's texture matrix so that the eye-space
// normals generated for the cube-map lookup are turned back into world directions, then into the
// sky's own orientation. The sky thus turns with the camera.
class TexMatCallback : public osg::NodeCallback
{
public:
    // texMat belongs to the sky's state set, which outlives this callback's use.
    explicit TexMatCallback(osg::TexMat& texMat);

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    osg::TexMat& texMat;

protected:
    ~TexMatCallback() override;
};

// The fixed turn from world directions to the sky's faces, shared by all sky boxes: three quarters
// of a turn about the x axis, so the +z (up) of the world looks at the +y face of the cube map.
const osg::Matrixd& skyRotation();

#endif
