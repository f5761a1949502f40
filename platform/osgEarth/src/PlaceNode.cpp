/*
 * Draws an icon image as a textured quad that faces the screen, scales with it and sits at a world
 * position, with an adjustable opacity. The constructor sets up the billboard transform and its
 * overlay state. setIconImage rebuilds the quad through buildIcon, and setImageTranspareny edits
 * the quad's single colour in place.
 */
#include <osgEarthAnnotation/PlaceNode>

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Texture2D>

#include <algorithm>

namespace osgEarth {
namespace Annotation {

PlaceNode::PlaceNode()
    : _imageOpacity(1.0f)
    , _billboard(new osg::AutoTransform)
{
    _billboard->setAutoRotateMode(osg::AutoTransform::ROTATE_TO_SCREEN);
    _billboard->setAutoScaleToScreen(true);

    // Icons sit over the scene like labels: unlit, blended, drawn last and never hidden by depth.
    osg::StateSet* stateSet = _billboard->getOrCreateStateSet();
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    stateSet->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    stateSet->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    // Bin 20 with depth sorting draws the icons after the default bins, back to front.
    stateSet->setRenderBinDetails(20, "DepthSortedBin");

    addChild(_billboard.get());
}

PlaceNode::PlaceNode(osg::Image* icon, const std::string& text)
    : PlaceNode()
{
    _text = text;
    setIconImage(icon);
}

PlaceNode::~PlaceNode()
{
}

void PlaceNode::setIconImage(osg::Image* icon)
{
    _icon = icon;
    buildIcon();
}

void PlaceNode::setPosition(const osg::Vec3d& position)
{
    _billboard->setPosition(position);
}

const osg::Vec3d& PlaceNode::getPosition() const
{
    return _billboard->getPosition();
}

void PlaceNode::setImageTranspareny(float opacity)
{
    // The negated test also catches NaN. The value is then capped, so -2 gives 0 and 1.5 gives 1.
    if (!(opacity > 0.0f))
        opacity = 0.0f;
    _imageOpacity = std::min(opacity, 1.0f);
    // Before an icon is built only _imageOpacity is stored, and buildIcon uses it for the new
    // colour.
    if (_iconColour.valid())
    {
        (*_iconColour)[0].a() = _imageOpacity;
        _iconColour->dirty();
    }
}

void PlaceNode::buildIcon()
{
    // Each rebuild drops the earlier quad. With no image, or an image with no pixels, the
    // billboard stays empty.
    _billboard->removeChildren(0, _billboard->getNumChildren());
    _iconQuad = 0;
    _iconColour = 0;
    if (!_icon.valid() || _icon->s() <= 0 || _icon->t() <= 0)
        return;

    const float w = static_cast<float>(_icon->s());
    const float h = static_cast<float>(_icon->t());
    // The quad is centred on the anchor: a 32 by 16 image spans -16..16 in x and -8..8 in y.
    _iconQuad = osg::createTexturedQuadGeometry(osg::Vec3(-0.5f * w, -0.5f * h, 0.0f), osg::Vec3(w, 0.0f, 0.0f),
                                                osg::Vec3(0.0f, h, 0.0f));
    // The opacity changes at run time: one colour in a buffer object, no display list to rebuild.
    _iconQuad->setUseDisplayList(false);
    _iconQuad->setUseVertexBufferObjects(true);
    _iconQuad->setDataVariance(osg::Object::DYNAMIC);
    _iconColour = new osg::Vec4Array(1);
    (*_iconColour)[0].set(1.0f, 1.0f, 1.0f, _imageOpacity);
    _iconQuad->setColorArray(_iconColour.get(), osg::Array::BIND_OVERALL);

    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(_icon.get());
    // The image is used at its own size and is not scaled to a power of two.
    texture->setResizeNonPowerOfTwoHint(false);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    // NEAREST magnification keeps the icon's pixels sharp when it is enlarged.
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    _iconQuad->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(_iconQuad.get());
    _billboard->addChild(geode.get());
}

} // namespace Annotation
} // namespace osgEarth
