#include "progress/ElementTable.h"

#include <osg/Shader>

#include <unordered_map>
#include <unordered_set>

const char* const kTintShaderSources[4] = {
    0,
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); gl_FragColor = vec4(gray, 0.0, gray, gl_Color.w); }",
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); gl_FragColor = vec4(0.0, gray, gray * 0.5, gl_Color.w); }",
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); gl_FragColor = vec4(0.0, gray * 0.5, gray, gl_Color.w); }",
};

namespace {

const unsigned int kOnProtected = osg::StateAttribute::ON | osg::StateAttribute::PROTECTED;
const unsigned int kOffProtected = osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED;
// An attribute set with ON | PROTECTED is stored with PROTECTED only (attributes have no on/off).
const unsigned int kStoredProtected = osg::StateAttribute::PROTECTED;

// Below this many elements leaving one tint in a commit, they leave its program one by one.
const std::size_t kBatchedRemovals = 64;

} // namespace

ProgressControl::ElementTable::ElementTable()
    : _stamp(0)
{
    for (int tint = 1; tint <= 3; ++tint)
        _programs[tint] = new TintProgram(kTintShaderSources[tint]);
}

ProgressControl::ElementTable::TintProgram::TintProgram(const char* source)
{
    addShader(new osg::Shader(osg::Shader::FRAGMENT, source));
}

void ProgressControl::ElementTable::TintProgram::setParentsAside()
{
    _aside.clear();
    _aside.swap(_parents);
}

void ProgressControl::ElementTable::TintProgram::takeParentsBack()
{
    // Parents added during the batch are in _parents already; a state set shared by several
    // elements may be among them and still in the list put aside.
    std::unordered_set<osg::StateSet*> added(_parents.begin(), _parents.end());
    for (osg::StateSet* parent : _aside)
        if (parent->getAttribute(osg::StateAttribute::PROGRAM) == this && !added.count(parent))
            _parents.push_back(parent);
    _aside.clear();
}

osg::Program* ProgressControl::ElementTable::program(int tint) const
{
    return _programs[tint].get();
}

void ProgressControl::ElementTable::index(ProgressControl::TaskMap& tasks)
{
    std::unordered_map<osg::Node*, unsigned int> known;
    known.reserve(_elements.size());
    for (unsigned int i = 0; i < _elements.size(); ++i)
        known[_elements[i].node] = i;

    std::vector<Element> elements;
    std::vector<signed char> tints;
    std::unordered_map<osg::Node*, unsigned int> slots;
    for (auto& entry : tasks)
    {
        ProgressControlGroup* group = entry.second.get();
        group->elementSlots.clear();
        group->elementSlots.reserve(group->getNumChildren());
        for (unsigned int c = 0; c < group->getNumChildren(); ++c)
        {
            osg::Node* child = group->getChild(c);
            auto found = slots.find(child);
            unsigned int slot;
            if (found != slots.end())
                slot = found->second;
            else
            {
                slot = static_cast<unsigned int>(elements.size());
                slots.emplace(child, slot);
                auto old = known.find(child);
                if (old != known.end())
                {
                    elements.push_back(_elements[old->second]);
                    tints.push_back(_appliedTint[old->second]);
                }
                else
                {
                    Element element;
                    element.node = child;
                    elements.push_back(element);
                    // Without a state set the element already has the natural colour's state.
                    tints.push_back(child->getStateSet() ? -1 : 0);
                }
            }
            group->elementSlots.push_back(slot);
        }
    }
    _elements.swap(elements);
    _appliedTint.swap(tints);
    _appliedMask.clear();
    for (const Element& element : _elements)
        _appliedMask.push_back(element.node->getNodeMask());
    finishAppending();
}

unsigned int ProgressControl::ElementTable::append(osg::Node* node)
{
    Element element;
    element.node = node;
    _elements.push_back(element);
    // Without a state set the element already has the natural colour's state.
    _appliedTint.push_back(node->getStateSet() ? -1 : 0);
    _appliedMask.push_back(node->getNodeMask());
    return static_cast<unsigned int>(_elements.size() - 1);
}

void ProgressControl::ElementTable::finishAppending()
{
    const std::size_t n = _elements.size();
    _pendingMask.assign(n, 0);
    _pendingTint.assign(n, 0);
    _maskStamp.assign(n, 0);
    _tintStamp.assign(n, 0);
    _touched.clear();
    _stamp = 0;
}

void ProgressControl::ElementTable::begin()
{
    ++_stamp;
    if (_stamp == 0)
    {
        // The stamp wrapped: forget every old mark.
        std::fill(_maskStamp.begin(), _maskStamp.end(), 0);
        std::fill(_tintStamp.begin(), _tintStamp.end(), 0);
        _stamp = 1;
    }
    _touched.clear();
}

void ProgressControl::ElementTable::recordMask(unsigned int slot, unsigned int mask)
{
    if (_maskStamp[slot] != _stamp && _tintStamp[slot] != _stamp)
        _touched.push_back(slot);
    _maskStamp[slot] = _stamp;
    _pendingMask[slot] = mask;
}

void ProgressControl::ElementTable::recordTint(unsigned int slot, int tint)
{
    if (_maskStamp[slot] != _stamp && _tintStamp[slot] != _stamp)
        _touched.push_back(slot);
    _tintStamp[slot] = _stamp;
    _pendingTint[slot] = static_cast<signed char>(tint);
}

void ProgressControl::ElementTable::commit()
{
    std::size_t leaving[4] = {0, 0, 0, 0};
    for (unsigned int slot : _touched)
    {
        const int applied = _appliedTint[slot];
        if (_tintStamp[slot] == _stamp && applied != _pendingTint[slot] && applied >= 1 && applied <= 3)
            ++leaving[applied];
    }
    bool batched[4] = {false, false, false, false};
    for (int tint = 1; tint <= 3; ++tint)
    {
        batched[tint] = leaving[tint] >= kBatchedRemovals;
        if (batched[tint])
            _programs[tint]->setParentsAside();
    }

    for (unsigned int slot : _touched)
    {
        if (_maskStamp[slot] == _stamp && _appliedMask[slot] != _pendingMask[slot])
        {
            _elements[slot].node->setNodeMask(_pendingMask[slot]);
            _appliedMask[slot] = _pendingMask[slot];
        }
        if (_tintStamp[slot] == _stamp && _appliedTint[slot] != _pendingTint[slot])
            applyTint(slot, _pendingTint[slot]);
    }
    _touched.clear();

    for (int tint = 1; tint <= 3; ++tint)
        if (batched[tint])
            _programs[tint]->takeParentsBack();
}

void ProgressControl::ElementTable::applyTint(unsigned int slot, int tint)
{
    osg::Node* node = _elements[slot].node;
    osg::StateSet* ss = node->getStateSet();
    if (!ss)
    {
        if (tint == 0)
        {
            _appliedTint[slot] = 0;
            return;
        }
        ss = node->getOrCreateStateSet();
    }
    ss->removeAttribute(osg::StateAttribute::PROGRAM);
    ss->removeMode(GL_BLEND);
    ss->removeMode(GL_DEPTH_TEST);
    ss->setRenderBinToInherit();
    if (tint >= 1 && tint <= 3)
    {
        ss->setAttributeAndModes(_programs[tint].get(), kOnProtected);
        ss->setMode(GL_BLEND, kOnProtected);
        ss->setMode(GL_DEPTH_TEST, kOffProtected);
        ss->setRenderBinDetails(11, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    }
    _appliedTint[slot] = static_cast<signed char>(tint);
}

void ProgressControl::ElementTable::applyAlpha(unsigned int slot, float alpha)
{
    Element& element = _elements[slot];
    osg::StateSet* ss = element.node->getOrCreateStateSet();

    if (ss->getMode(GL_BLEND) != kOnProtected)
    {
        ss->removeMode(GL_BLEND);
        ss->setMode(GL_BLEND, kOnProtected);
    }

    const osg::StateSet::RefAttributePair* func = ss->getAttributePair(osg::StateAttribute::BLENDFUNC);
    if (!element.blendFunc.valid())
        element.blendFunc = new osg::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    if (!func || func->first.get() != element.blendFunc.get() || func->second != kStoredProtected)
    {
        ss->removeAttribute(osg::StateAttribute::BLENDFUNC);
        element.blendFunc->setFunction(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        ss->setAttributeAndModes(element.blendFunc.get(), kOnProtected);
    }

    const osg::Vec4 colour(1.0f, 1.0f, 1.0f, alpha);
    const osg::StateSet::RefAttributePair* blend = ss->getAttributePair(osg::StateAttribute::BLENDCOLOR);
    if (!element.blendColor.valid())
        element.blendColor = new osg::BlendColor(colour);
    if (!blend || blend->first.get() != element.blendColor.get() || blend->second != kStoredProtected)
    {
        ss->removeAttribute(osg::StateAttribute::BLENDCOLOR);
        element.blendColor->setConstantColor(colour);
        ss->setAttributeAndModes(element.blendColor.get(), kOnProtected);
    }
    else if (element.blendColor->getConstantColor() != colour)
        element.blendColor->setConstantColor(colour);

    // The natural colour's state has no blend mode: the next tint write must rewrite it.
    if (_appliedTint[slot] == 0)
        _appliedTint[slot] = -1;
}
