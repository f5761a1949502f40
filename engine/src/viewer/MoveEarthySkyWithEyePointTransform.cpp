/*
 * A transform that, only in the cull traversal, moves its children's local frame to the eye point
 * so they stay centred on the camera; other visitors get the matrix unchanged.
 */
#include "viewer/MoveEarthySkyWithEyePointTransform.h"

#include <osgUtil/CullVisitor>

bool MoveEarthySkyWithEyePointTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    osgUtil::CullVisitor* cv = dynamic_cast<osgUtil::CullVisitor*>(nv);
    if (cv)
        matrix.preMultTranslate(cv->getEyeLocal());
    return true;
}

bool MoveEarthySkyWithEyePointTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    osgUtil::CullVisitor* cv = dynamic_cast<osgUtil::CullVisitor*>(nv);
    // Subtracting the eye point undoes the translation applied in computeLocalToWorldMatrix.
    if (cv)
        matrix.postMultTranslate(-cv->getEyeLocal());
    return true;
}

MoveEarthySkyWithEyePointTransform::~MoveEarthySkyWithEyePointTransform()
{
}
