#include "viewer/TexMatCallback.h"

#include <osg/Quat>
#include <osgUtil/CullVisitor>

namespace {

// 3 pi / 2 as single precision rounds it.
const double kSkyTurnRadians = 4.71238899230957;

} // namespace

const osg::Matrixd& skyRotation()
{
    static const osg::Matrixd rotation = osg::Matrixd::rotate(kSkyTurnRadians, osg::Vec3d(1.0, 0.0, 0.0));
    return rotation;
}

TexMatCallback::TexMatCallback(osg::TexMat& tm)
    : texMat(tm)
{
}

TexMatCallback::~TexMatCallback()
{
}

void TexMatCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    osgUtil::CullVisitor* cv = dynamic_cast<osgUtil::CullVisitor*>(nv);
    if (cv)
    {
        const osg::Quat viewRotation = cv->getModelViewMatrix()->getRotate();
        // The inverse view rotation comes first, then the sky's own turn.
        texMat.setMatrix(osg::Matrixd::rotate(viewRotation.inverse()) * skyRotation());
    }
    traverse(node, nv);
}
