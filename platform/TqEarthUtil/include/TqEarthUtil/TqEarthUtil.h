#ifndef TQEARTHUTIL_TQEARTHUTIL_H
#define TQEARTHUTIL_TQEARTHUTIL_H

#include <TqEarthUtil/SimpleJsonConfig.h>

#include <osg/Node>
#include <osg/Vec4f>

namespace TqEarthUtil {

// Sets the opacity of node and everything below it. 1.0 (or more) brings the subtree back to the
// look it had before the first call, except for the entries that someone else wrote on the node's
// state set in between (those stay as they were written); each call replaces the previous opacity. Translucent
// subtrees blend with a constant alpha, draw in the depth-sorted bin, leave the depth buffer
// alone and show front faces only (elements are closed solids). Only the node's own state set changes (a state set it shares with other nodes is first
// copied), and the blend attributes are shared between all nodes of one opacity.
void setModelTranspareny(osg::Node* node, float opacity);

// Tints the geometry of node and everything below it in colour (lit as a plain material), until
// the next call replaces the tint. The material is shared between all nodes of one colour.
// Safe to call from several threads at once on different nodes.
void setModelHighLight(osg::Node* node, const osg::Vec4f& colour);

} // namespace TqEarthUtil

#endif
