#ifndef BIM_VIEWER_MOVEEARTHYSKYWITHEYEPOINTTRANSFORM_H
#define BIM_VIEWER_MOVEEARTHYSKYWITHEYEPOINTTRANSFORM_H

#include <osg/Transform>

// Keeps its children centred on the eye: in the cull traversal the local frame is moved to the
// eye point, so a sky sphere under it never comes nearer however far the camera travels.
// Outside the cull traversal it is an identity transform.
class MoveEarthySkyWithEyePointTransform : public osg::Transform
{
public:
    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;

protected:
    ~MoveEarthySkyWithEyePointTransform() override;
};

#endif
