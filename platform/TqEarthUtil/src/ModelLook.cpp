// Opacity and tint of model subtrees.
//
// Translucent elements blend with a constant alpha, draw after the opaque scene in the
// depth-sorted bin without writing depth, and show their front faces only: building elements are
// closed solids, and their back faces would otherwise blend in a second time, in no fixed order.
//
// Both change only the given node's own state set, with OVERRIDE so that the whole subtree follows,
// and use attributes shared between every node of one opacity or one colour: elements number in
// the thousands and each distinct attribute (let alone program) costs the renderer per frame.
// All changes run under one library lock: the database pager's threads tint cells while the
// frame thread may change the opacity of elements already drawn, and both add parents to the
// same shared attributes.
#include <TqEarthUtil/TqEarthUtil.h>

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Material>
#include <osg/StateSet>
#include <osg/observer_ptr>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace TqEarthUtil {
namespace {

std::mutex& lookMutex()
{
    static std::mutex mutex;
    return mutex;
}

const osg::StateAttribute::OverrideValue kOverrideOn = osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE;

// The node's own state set, made or copied when it has none or shares one with other nodes, so
// that a change never reaches an element it was not meant for.
osg::StateSet* ownStateSet(osg::Node& node)
{
    osg::StateSet* stateSet = node.getStateSet();
    if (!stateSet)
    {
        stateSet = new osg::StateSet;
        node.setStateSet(stateSet);
    }
    else if (stateSet->getNumParents() > 1)
    {
        stateSet = new osg::StateSet(*stateSet, osg::CopyOp::SHALLOW_COPY);
        node.setStateSet(stateSet);
    }
    return stateSet;
}

// ---------------------------------------------------------------------------------------------
// Opacity

// Opacities are kept in 1/256 steps so that the shared attributes stay few whatever the callers pass.
int opacityStep(float opacity)
{
    if (!(opacity > 0.0f))
        return 0;
    return static_cast<int>(std::lround(std::min(opacity, 1.0f) * 256.0f));
}

struct SharedTranslucency
{
    osg::ref_ptr<osg::BlendFunc> blendFunc;
    osg::ref_ptr<osg::Depth> depth;
    osg::ref_ptr<osg::CullFace> cullFace;
    std::map<int, osg::ref_ptr<osg::BlendColor> > blendColours;

    SharedTranslucency()
        : blendFunc(new osg::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA))
        , depth(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false))
        , cullFace(new osg::CullFace(osg::CullFace::BACK))
    {
    }

    osg::BlendColor* blendColour(int step)
    {
        osg::ref_ptr<osg::BlendColor>& colour = blendColours[step];
        if (!colour.valid())
            colour = new osg::BlendColor(osg::Vec4(1.0f, 1.0f, 1.0f, step / 256.0f));
        return colour.get();
    }
};

SharedTranslucency& sharedTranslucency()
{
    static SharedTranslucency shared;
    return shared;
}

// What a translucent node's state set held before the first call, put back when it turns opaque.
struct NormalLook
{
    osg::observer_ptr<osg::Node> node;
    osg::observer_ptr<osg::StateSet> stateSet;
    osg::StateSet::RefAttributePair blendFunc;
    osg::StateSet::RefAttributePair blendColour;
    osg::StateSet::RefAttributePair depth;
    osg::StateSet::RefAttributePair cullFace;
    osg::StateAttribute::GLModeValue blendMode = osg::StateAttribute::INHERIT;
    osg::StateAttribute::GLModeValue cullFaceMode = osg::StateAttribute::INHERIT;
    int renderingHint = osg::StateSet::DEFAULT_BIN;
    osg::StateSet::RenderBinMode binMode = osg::StateSet::INHERIT_RENDERBIN_DETAILS;
    int binNumber = 0;
    std::string binName;
    // The blend colour written last.
    osg::observer_ptr<osg::BlendColor> colourWritten;
};

// Translucent nodes by address; an entry whose node is gone is stale and dropped.
std::map<const osg::Node*, NormalLook>& translucentNodes()
{
    static std::map<const osg::Node*, NormalLook> nodes;
    return nodes;
}

osg::StateSet::RefAttributePair savedAttribute(const osg::StateSet& stateSet, osg::StateAttribute::Type type)
{
    const osg::StateSet::RefAttributePair* pair = stateSet.getAttributePair(type);
    return pair ? *pair : osg::StateSet::RefAttributePair();
}

// Puts the saved attribute back where the node still holds the one we set; an attribute that
// someone else set meanwhile stays.
void restoreAttribute(osg::StateSet& stateSet, osg::StateAttribute::Type type, const osg::StateAttribute* ours,
                      const osg::StateSet::RefAttributePair& saved)
{
    if (stateSet.getAttribute(type) != ours)
        return;
    stateSet.removeAttribute(type);
    if (saved.first.valid())
        stateSet.setAttribute(saved.first.get(), saved.second);
}

void restoreMode(osg::StateSet& stateSet, osg::StateAttribute::GLMode mode, osg::StateAttribute::GLModeValue saved)
{
    if (saved == osg::StateAttribute::INHERIT)
        stateSet.removeMode(mode);
    else
        stateSet.setMode(mode, saved);
}

NormalLook rememberLook(osg::Node& node, osg::StateSet& stateSet)
{
    NormalLook look;
    look.node = &node;
    look.stateSet = &stateSet;
    look.blendFunc = savedAttribute(stateSet, osg::StateAttribute::BLENDFUNC);
    look.blendColour = savedAttribute(stateSet, osg::StateAttribute::BLENDCOLOR);
    look.depth = savedAttribute(stateSet, osg::StateAttribute::DEPTH);
    look.cullFace = savedAttribute(stateSet, osg::StateAttribute::CULLFACE);
    look.blendMode = stateSet.getMode(GL_BLEND);
    look.cullFaceMode = stateSet.getMode(GL_CULL_FACE);
    look.renderingHint = stateSet.getRenderingHint();
    look.binMode = stateSet.getRenderBinMode();
    look.binNumber = stateSet.getBinNumber();
    look.binName = stateSet.getBinName();
    return look;
}

void restoreLook(osg::Node& node, const NormalLook& look)
{
    osg::ref_ptr<osg::StateSet> stateSet;
    if (!look.stateSet.lock(stateSet) || node.getStateSet() != stateSet.get())
    {
        // Someone gave the node another state set meanwhile: that one is the normal look now.
        return;
    }
    // Only what is still as we set it goes back: whatever someone else wrote on the node since
    // (a playback tint, say) is theirs now and stays. Removing an attribute also clears the modes
    // it is associated with, so the modes are read first and written after.
    SharedTranslucency& shared = sharedTranslucency();
    const osg::StateAttribute::GLModeValue blendNow = stateSet->getMode(GL_BLEND);
    const osg::StateAttribute::GLModeValue cullFaceNow = stateSet->getMode(GL_CULL_FACE);
    const osg::StateAttribute::GLModeValue depthTestNow = stateSet->getMode(GL_DEPTH_TEST);
    restoreAttribute(*stateSet, osg::StateAttribute::BLENDFUNC, shared.blendFunc.get(), look.blendFunc);
    restoreAttribute(*stateSet, osg::StateAttribute::BLENDCOLOR, look.colourWritten.get(), look.blendColour);
    restoreAttribute(*stateSet, osg::StateAttribute::DEPTH, shared.depth.get(), look.depth);
    restoreAttribute(*stateSet, osg::StateAttribute::CULLFACE, shared.cullFace.get(), look.cullFace);
    restoreMode(*stateSet, GL_BLEND, blendNow == kOverrideOn ? look.blendMode : blendNow);
    restoreMode(*stateSet, GL_CULL_FACE, cullFaceNow == kOverrideOn ? look.cullFaceMode : cullFaceNow);
    restoreMode(*stateSet, GL_DEPTH_TEST, depthTestNow);
    if (stateSet->getRenderingHint() == osg::StateSet::TRANSPARENT_BIN &&
        stateSet->getRenderBinMode() == osg::StateSet::OVERRIDE_RENDERBIN_DETAILS && stateSet->getBinNumber() == 10 &&
        stateSet->getBinName() == "DepthSortedBin")
    {
        stateSet->setRenderingHint(look.renderingHint);
        stateSet->setRenderBinDetails(look.binNumber, look.binName, look.binMode);
    }
}

void dropStaleEntries(std::map<const osg::Node*, NormalLook>& nodes)
{
    for (auto it = nodes.begin(); it != nodes.end();)
    {
        if (!it->second.node.valid())
            it = nodes.erase(it);
        else
            ++it;
    }
}

// ---------------------------------------------------------------------------------------------
// Tint

typedef std::tuple<int, int, int, int> ColourKey;

ColourKey colourKey(const osg::Vec4f& colour)
{
    auto channel = [](float v) { return static_cast<int>(std::lround(std::max(0.0f, std::min(v, 1.0f)) * 255.0f)); };
    return ColourKey(channel(colour.r()), channel(colour.g()), channel(colour.b()), channel(colour.a()));
}

// One material per colour; callers use a handful of colours, but the cache stays bounded anyway.
osg::Material* sharedTintMaterial(const osg::Vec4f& colour)
{
    static std::map<ColourKey, osg::ref_ptr<osg::Material> > materials;
    const std::size_t kMaxCachedColours = 256;

    const ColourKey key = colourKey(colour);
    auto found = materials.find(key);
    if (found != materials.end())
        return found->second.get();

    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setColorMode(osg::Material::OFF);
    material->setAmbient(osg::Material::FRONT_AND_BACK, colour);
    material->setDiffuse(osg::Material::FRONT_AND_BACK, colour);
    material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0.0f, 0.0f, 0.0f, colour.a()));
    material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(0.0f, 0.0f, 0.0f, colour.a()));
    if (materials.size() < kMaxCachedColours)
        materials[key] = material;
    return material.release();
}

} // namespace

void setModelTranspareny(osg::Node* node, float opacity)
{
    if (!node)
        return;

    std::lock_guard<std::mutex> lock(lookMutex());
    std::map<const osg::Node*, NormalLook>& nodes = translucentNodes();
    dropStaleEntries(nodes);

    const int step = opacityStep(opacity);
    auto entry = nodes.find(node);

    if (step >= 256)
    {
        if (entry != nodes.end())
        {
            restoreLook(*node, entry->second);
            nodes.erase(entry);
        }
        return;
    }

    SharedTranslucency& shared = sharedTranslucency();
    osg::StateSet* stateSet = ownStateSet(*node);
    if (entry == nodes.end() || entry->second.stateSet.get() != stateSet)
    {
        if (entry != nodes.end())
            nodes.erase(entry);
        nodes[node] = rememberLook(*node, *stateSet);
        stateSet->setDataVariance(osg::Object::DYNAMIC);
        stateSet->setAttributeAndModes(shared.blendFunc.get(), kOverrideOn);
        stateSet->setAttribute(shared.depth.get(), osg::StateAttribute::OVERRIDE);
        stateSet->setAttributeAndModes(shared.cullFace.get(), kOverrideOn);
        stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
        stateSet->setRenderBinDetails(10, "DepthSortedBin", osg::StateSet::OVERRIDE_RENDERBIN_DETAILS);
    }
    osg::BlendColor* colour = shared.blendColour(step);
    stateSet->setAttribute(colour, osg::StateAttribute::OVERRIDE);
    nodes[node].colourWritten = colour;
}

void setModelHighLight(osg::Node* node, const osg::Vec4f& colour)
{
    if (!node)
        return;

    std::lock_guard<std::mutex> lock(lookMutex());
    osg::StateSet* stateSet = ownStateSet(*node);
    stateSet->setAttributeAndModes(sharedTintMaterial(colour), kOverrideOn);
}

} // namespace TqEarthUtil
