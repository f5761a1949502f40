#include "progress/ElementTable.h"

#include <osg/Shader>

#include <algorithm>
#include <typeinfo>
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

const unsigned int kNone = 0xFFFFFFFFu;

// From this many elements leaving one program or state set in a commit on, their parent lists
// are put aside while they leave (see TintProgram).
const std::size_t kBatched = 64;

// The parent list of a state set. Node::setStateSet takes a node off its old state set by a
// search and shift of that list, which for a state set shared by a whole type of elements is
// as long as the type; many elements switching at once set the list aside instead.
struct StateSetParents : public osg::StateSet
{
    static ParentList& of(osg::StateSet& ss)
    {
        static ParentList osg::StateSet::* const member = &StateSetParents::_parents;
        return ss.*member;
    }
};

void restoreMode(osg::StateSet& ss, osg::StateAttribute::GLMode mode, osg::StateAttribute::GLModeValue value)
{
    if (value == osg::StateAttribute::INHERIT)
        ss.removeMode(mode);
    else
        ss.setMode(mode, value);
}

bool samePair(const osg::StateSet::RefAttributePair* now, const osg::StateSet::RefAttributePair& saved)
{
    if (!now)
        return !saved.first.valid();
    return now->first.get() == saved.first.get() && now->second == saved.second;
}

osg::StateSet::RefAttributePair pairOf(const osg::StateSet& ss, osg::StateAttribute::Type type)
{
    const osg::StateSet::RefAttributePair* pair = ss.getAttributePair(type);
    return pair ? *pair : osg::StateSet::RefAttributePair();
}

// Element tables alive in the process: while there is only one, no element can be governed by
// another control, and joining elements asks no other table.
std::atomic<int> liveTables(0);

// The look of an element without a state set.
const osg::StateSet* emptyStateSet()
{
    static const osg::ref_ptr<osg::StateSet> empty = new osg::StateSet;
    return empty.get();
}

} // namespace

ProgressControl::ElementTable::ElementTable(GroupOwner* owner)
    : _owner(owner)
    , _previousValid(false)
    , _stamp(0)
{
    for (int tint = 1; tint <= 3; ++tint)
        _programs[tint] = new TintProgram(kTintShaderSources[tint]);
    ++liveTables;
}

ProgressControl::ElementTable::~ElementTable()
{
    --liveTables;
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

// -------------------------------------------------------------------------------------------
// Slots

void ProgressControl::ElementTable::index(ProgressControl::TaskMap& tasks)
{
    struct Known
    {
        osg::ref_ptr<osg::Node> node;
        osg::ref_ptr<osg::StateSet> originalStateSet;
        unsigned int originalMask;
        char maskWritten;
        unsigned int writtenMask;
        std::unique_ptr<Look> look;
    };
    std::unordered_map<osg::Node*, Known> known;
    known.reserve(_nodes.size());
    for (unsigned int i = 0; i < _nodes.size(); ++i)
        known[_nodes[i].get()] = Known{_nodes[i], _originalStateSets[i], _originalMask[i], _maskWritten[i],
                                       _writtenMask[i], std::move(_looks[i])};

    _nodes.clear();
    _originalStateSets.clear();
    _originalMask.clear();
    _maskWritten.clear();
    _writtenMask.clear();
    _looks.clear();
    if (!_slotOf.empty())
        _slotOf.clear();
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
                auto old = known.find(child);
                if (old != known.end())
                {
                    Known& k = old->second;
                    _nodes.push_back(k.node);
                    _originalStateSets.push_back(k.originalStateSet);
                    _originalMask.push_back(k.originalMask);
                    _maskWritten.push_back(k.maskWritten);
                    _writtenMask.push_back(k.writtenMask);
                    _looks.push_back(std::move(k.look));
                    slot = static_cast<unsigned int>(_nodes.size() - 1);
                    known.erase(old);
                }
                else
                    slot = append(child);
                slots.emplace(child, slot);
            }
            group->elementSlots.push_back(slot);
        }
    }

    // Elements no task holds any more go back to the model's mask and look, where they still
    // carry the playback's, and the table lets go of them.
    const bool batched = known.size() >= kBatched;
    if (batched)
        for (int tint = 1; tint <= 3; ++tint)
            _programs[tint]->setParentsAside();
    std::vector<Switch> switches;
    for (auto& entry : known)
    {
        Known& k = entry.second;
        putBack(k.node.get(), k.look.get(), k.maskWritten != 0, k.writtenMask, k.originalMask, switches);
    }
    applySwitches(switches);
    if (batched)
        for (int tint = 1; tint <= 3; ++tint)
            _programs[tint]->takeParentsBack();
    _left.clear();
    known.clear();
    finishAppending(tasks);
}

unsigned int ProgressControl::ElementTable::append(osg::Node* node)
{
    _nodes.emplace_back(node);
    _originalStateSets.emplace_back(node->getStateSet());
    _originalMask.push_back(node->getNodeMask());
    _maskWritten.push_back(0);
    _writtenMask.push_back(0);
    _looks.emplace_back();
    const unsigned int slot = static_cast<unsigned int>(_nodes.size() - 1);
    if (!_slotOf.empty())
        _slotOf.emplace(node, slot);
    if (liveTables.load() > 1)
        learnFromOtherControls(slot);
    return slot;
}

// An element that a task group of another control holds: what that control knows of the model's
// look is the element's own, not what the other playback wrote on it.
void ProgressControl::ElementTable::learnFromOtherControls(unsigned int slot)
{
    osg::Node* node = _nodes[slot].get();
    if (ElementTable* other = otherTableOf(*node))
    {
        Learned learned;
        if (!other->describe(node, learned))
            return;
        _originalStateSets[slot] = learned.original;
        _originalMask[slot] = learned.mask;
        if (learned.look)
        {
            if (learned.look->switched && learned.original.valid())
                _sharedOriginals.insert(learned.original.get());
            _looks[slot] = std::move(learned.look);
        }
    }
}

// The table of another control one of whose task groups holds the node, or null.
ProgressControl::ElementTable* ProgressControl::ElementTable::otherTableOf(osg::Node& node) const
{
    for (osg::Group* parent : node.getParents())
    {
        if (typeid(*parent) != typeid(ProgressControlGroup))
            continue;
        const GroupOwner* owner = static_cast<ProgressControlGroup*>(parent)->owner.get();
        if (owner && owner != _owner && owner->table)
            return owner->table;
    }
    return 0;
}

bool ProgressControl::ElementTable::severalControls()
{
    return liveTables.load() > 1;
}

bool ProgressControl::ElementTable::hiddenByOtherControl(osg::Node& node)
{
    ElementTable* other = otherTableOf(node);
    unsigned int slot;
    return other && other->slotOf(&node, slot) && other->_maskWritten[slot] &&
           other->_writtenMask[slot] == node.getNodeMask();
}

bool ProgressControl::ElementTable::slotOf(const osg::Node* node, unsigned int& slot)
{
    if (_slotOf.empty() && !_nodes.empty())
    {
        _slotOf.reserve(_nodes.size());
        for (unsigned int i = 0; i < _nodes.size(); ++i)
            _slotOf.emplace(_nodes[i].get(), i);
    }
    auto found = _slotOf.find(node);
    if (found == _slotOf.end())
        return false;
    slot = found->second;
    return true;
}

bool ProgressControl::ElementTable::describe(osg::Node* node, Learned& out)
{
    unsigned int slot;
    if (!slotOf(node, slot))
        return false;
    out.original = _originalStateSets[slot];
    out.mask = _originalMask[slot];
    if (const Look* look = _looks[slot].get())
    {
        // The model's look as this table knows it; the transparency and the copies are its own.
        out.original = look->original;
        out.look.reset(new Look);
        Look& copy = *out.look;
        copy.original = look->original;
        copy.switched = look->switched;
        if (!look->switched && !look->ownIsCopy)
            copy.own = look->own;
        copy.naturalKnown = look->naturalKnown;
        copy.program = look->program;
        copy.blend = look->blend;
        copy.depthTest = look->depthTest;
        copy.renderingHint = look->renderingHint;
        copy.binMode = look->binMode;
        copy.binNumber = look->binNumber;
        copy.binName = look->binName;
        copy.blendFuncBefore = look->blendFuncBefore;
        copy.blendColorBefore = look->blendColorBefore;
    }
    return true;
}

void ProgressControl::ElementTable::reserve(std::size_t count)
{
    _nodes.reserve(count);
    _originalStateSets.reserve(count);
    _originalMask.reserve(count);
    _maskWritten.reserve(count);
    _writtenMask.reserve(count);
    _looks.reserve(count);
}

void ProgressControl::ElementTable::finishAppending(ProgressControl::TaskMap& tasks)
{
    const std::size_t n = _nodes.size();
    // Tasks of each element, in map order.
    _slotTaskBegin.assign(n + 1, 0);
    unsigned int index = 0;
    for (auto& entry : tasks)
    {
        entry.second->taskIndex = index++;
        for (unsigned int slot : entry.second->elementSlots)
            ++_slotTaskBegin[slot + 1];
    }
    for (std::size_t i = 0; i < n; ++i)
        _slotTaskBegin[i + 1] += _slotTaskBegin[i];
    _slotTasks.assign(_slotTaskBegin[n], 0);
    LargeVector<unsigned int> fill(_slotTaskBegin.begin(), _slotTaskBegin.end() - 1);
    for (auto& entry : tasks)
        for (unsigned int slot : entry.second->elementSlots)
            _slotTasks[fill[slot]++] = entry.second->taskIndex;

    _pendingMask.assign(n, 0);
    _pendingTint.assign(n, 0);
    _maskStamp.assign(n, 0);
    _tintStamp.assign(n, 0);
    _resolveStamp.assign(n, 0);
    _touched.clear();
    _toResolve.clear();
    _stale.clear();
    _stamp = 0;
    _previousValid = false;
}

ProgressControl::ElementTable::Look& ProgressControl::ElementTable::lookOf(unsigned int slot)
{
    std::unique_ptr<Look>& look = _looks[slot];
    if (!look)
    {
        look.reset(new Look);
        takeOver(*look, _originalStateSets[slot].get());
    }
    return *look;
}

// The playback's first state-set write on an element: the state set the element had when it
// joined the playback gives the natural look (a pick blink may have given it another since).
void ProgressControl::ElementTable::takeOver(Look& look, osg::StateSet* original)
{
    look.original = original;
    // A state set shared in the model stays known as shared while its elements wear tinted forms.
    if (!original || original->getNumParents() > 1 || _sharedOriginals.count(original))
    {
        look.switched = true;
        if (original)
            _sharedOriginals.insert(original);
    }
    else
    {
        look.own = original;
        look.ownIsCopy = false;
        rememberNatural(look, *original);
    }
}

void ProgressControl::ElementTable::rememberNatural(Look& look, const osg::StateSet& ss)
{
    look.naturalKnown = true;
    look.program = pairOf(ss, osg::StateAttribute::PROGRAM);
    look.blend = ss.getMode(GL_BLEND);
    look.depthTest = ss.getMode(GL_DEPTH_TEST);
    look.renderingHint = ss.getRenderingHint();
    look.binMode = ss.getRenderBinMode();
    look.binNumber = ss.getBinNumber();
    look.binName = ss.getBinName();
    look.blendFuncBefore = pairOf(ss, osg::StateAttribute::BLENDFUNC);
    look.blendColorBefore = pairOf(ss, osg::StateAttribute::BLENDCOLOR);
}

// -------------------------------------------------------------------------------------------
// Tints

osg::StateSet* ProgressControl::ElementTable::tinted(osg::StateSet* original, int tint)
{
    osg::ref_ptr<osg::Node>& holder = _tinted[std::make_pair(original, tint)];
    if (!holder.valid())
    {
        osg::ref_ptr<osg::StateSet> ss =
            original ? new osg::StateSet(*original, osg::CopyOp::SHALLOW_COPY) : new osg::StateSet;
        writeTint(*ss, Look(), tint);
        holder = new osg::Node;
        holder->setStateSet(ss.get());
    }
    return holder->getStateSet();
}

bool ProgressControl::ElementTable::isTintedForm(const osg::StateSet* ss, const osg::StateSet* original) const
{
    if (!ss)
        return false;
    for (int tint = 1; tint <= 3; ++tint)
    {
        auto found = _tinted.find(std::make_pair(const_cast<osg::StateSet*>(original), tint));
        if (found != _tinted.end() && found->second->getStateSet() == ss)
            return true;
    }
    return false;
}

bool ProgressControl::ElementTable::matchesTint(const osg::StateSet& ss, const Look& look, int tint) const
{
    if (tint >= 1 && tint <= 3)
    {
        const osg::StateSet::RefAttributePair* program = ss.getAttributePair(osg::StateAttribute::PROGRAM);
        return program && program->first.get() == _programs[tint].get() && program->second == kStoredProtected &&
               ss.getMode(GL_BLEND) == kOnProtected && ss.getMode(GL_DEPTH_TEST) == kOffProtected &&
               ss.getRenderBinMode() == osg::StateSet::USE_RENDERBIN_DETAILS && ss.getBinNumber() == 11 &&
               ss.getBinName() == "RenderBin";
    }
    return samePair(ss.getAttributePair(osg::StateAttribute::PROGRAM), look.program) &&
           ss.getMode(GL_BLEND) == look.blend && ss.getMode(GL_DEPTH_TEST) == look.depthTest &&
           ss.getRenderingHint() == look.renderingHint && ss.getRenderBinMode() == look.binMode &&
           ss.getBinNumber() == look.binNumber && ss.getBinName() == look.binName;
}

void ProgressControl::ElementTable::writeTint(osg::StateSet& ss, const Look& look, int tint)
{
    ss.removeAttribute(osg::StateAttribute::PROGRAM);
    ss.removeMode(GL_BLEND);
    ss.removeMode(GL_DEPTH_TEST);
    ss.setRenderBinToInherit();
    if (tint >= 1 && tint <= 3)
    {
        ss.setAttributeAndModes(_programs[tint].get(), kOnProtected);
        ss.setMode(GL_BLEND, kOnProtected);
        ss.setMode(GL_DEPTH_TEST, kOffProtected);
        ss.setRenderBinDetails(11, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
        return;
    }
    // The natural colour: the element's own program, modes and bin as the model had them.
    if (look.program.first.valid())
        ss.setAttribute(look.program.first.get(), look.program.second);
    restoreMode(ss, GL_BLEND, look.blend);
    restoreMode(ss, GL_DEPTH_TEST, look.depthTest);
    ss.setRenderingHint(look.renderingHint);
    ss.setRenderBinDetails(look.binNumber, look.binName, look.binMode);
}

// The element's own state set to write in place: the one it has when nothing else shares it,
// else a copy (made now, switched to with the commit's switches).
osg::StateSet* ProgressControl::ElementTable::ownStateSet(unsigned int slot, Look& look, std::vector<Switch>& switches)
{
    osg::Node* node = _nodes[slot].get();
    osg::StateSet* current = node->getStateSet();
    if (current && current->getNumParents() <= 1)
    {
        if (current != look.own.get())
        {
            if (look.own.valid())
                _left.push_back(look.own);
            look.own = current;
            look.ownIsCopy = false;
        }
        return current;
    }
    osg::ref_ptr<osg::StateSet> copy =
        current ? new osg::StateSet(*current, osg::CopyOp::SHALLOW_COPY) : new osg::StateSet;
    if (look.own.valid())
        _left.push_back(look.own);
    look.own = copy;
    look.ownIsCopy = true;
    switches.push_back(Switch{node, copy.get()});
    return copy.get();
}

void ProgressControl::ElementTable::commitTint(unsigned int slot, int tint, std::vector<Switch>& switches)
{
    osg::Node* node = _nodes[slot].get();
    // Never written, and still wearing the state set it joined with: the model's look.
    if (!_looks[slot] && tint == 0 && node->getStateSet() == _originalStateSets[slot].get())
        return;
    Look& look = lookOf(slot);
    osg::StateSet* current = node->getStateSet();
    if (look.switched)
    {
        osg::StateSet* original = look.original.get();
        osg::StateSet* target = tint == 0 ? original : tinted(original, tint);
        look.tint = static_cast<signed char>(tint);
        if (current == target)
            return;
        if (current == original || isTintedForm(current, original))
        {
            switches.push_back(Switch{node, target});
            return;
        }
        // Something else gave the element a state set of its own meanwhile (a pick blink does):
        // from now on the tints are written into it, and the natural look is the model's.
        look.switched = false;
        rememberNatural(look, original ? *original : *emptyStateSet());
    }
    osg::StateSet* ss = ownStateSet(slot, look, switches);
    if (!matchesTint(*ss, look, tint))
        writeTint(*ss, look, tint);
    look.tint = static_cast<signed char>(tint);
}

void ProgressControl::ElementTable::applySwitches(std::vector<Switch>& switches)
{
    if (switches.size() < kBatched)
    {
        for (const Switch& s : switches)
        {
            _left.push_back(s.node->getStateSet());
            s.node->setStateSet(s.to);
        }
        switches.clear();
        return;
    }
    std::unordered_map<osg::StateSet*, std::size_t> leaving;
    for (const Switch& s : switches)
        if (osg::StateSet* from = s.node->getStateSet())
            ++leaving[from];
    struct Aside
    {
        osg::StateSet::ParentList parents;
        std::unordered_set<osg::Node*> left;
    };
    std::unordered_map<osg::StateSet*, Aside> aside;
    for (const auto& entry : leaving)
        if (entry.second >= kBatched)
            StateSetParents::of(*entry.first).swap(aside[entry.first].parents);
    for (const Switch& s : switches)
    {
        osg::StateSet* from = s.node->getStateSet();
        _left.push_back(from);
        auto found = from ? aside.find(from) : aside.end();
        if (found != aside.end())
            found->second.left.insert(s.node);
        s.node->setStateSet(s.to);
    }
    for (auto& entry : aside)
    {
        osg::StateSet::ParentList& parents = StateSetParents::of(*entry.first);
        for (osg::Node* parent : entry.second.parents)
            if (!entry.second.left.count(parent))
                parents.push_back(parent);
    }
    switches.clear();
}

// -------------------------------------------------------------------------------------------
// Evaluations

void ProgressControl::ElementTable::beginStep()
{
    ++_stamp;
    if (_stamp == 0)
    {
        // The stamp wrapped: forget every old mark.
        std::fill(_maskStamp.begin(), _maskStamp.end(), 0);
        std::fill(_tintStamp.begin(), _tintStamp.end(), 0);
        std::fill(_resolveStamp.begin(), _resolveStamp.end(), 0);
        _stamp = 1;
    }
    _touched.clear();
    _toResolve.clear();
}

void ProgressControl::ElementTable::begin(std::size_t taskCount)
{
    beginStep();
    // An evaluation of every task writes every element of every task again, whatever changed it
    // since: nothing is skipped as unchanged.
    _previousValid = false;
    if (_previous.size() != taskCount)
        _previous.assign(taskCount, TaskWrites{kNone, 0, kNone, 0, -1, 0});
    _current.assign(taskCount, TaskWrites{kNone, 0, kNone, 0, -1, 0});
}

void ProgressControl::ElementTable::beginTask(unsigned int task, unsigned int order, int state)
{
    _current[task] = TaskWrites{kNone, 0, kNone, 0, state, order};
}

void ProgressControl::ElementTable::setTaskMask(unsigned int task, unsigned int mask)
{
    _current[task].maskPos = _current[task].order;
    _current[task].mask = mask;
}

void ProgressControl::ElementTable::setTaskTint(unsigned int task, int tint)
{
    _current[task].tintPos = _current[task].order;
    _current[task].tint = tint;
}

void ProgressControl::ElementTable::record(unsigned int slot, unsigned int maskPos, unsigned int mask,
                                           unsigned int tintPos, int tint)
{
    if (maskPos == kNone && tintPos == kNone)
        return;
    if (_maskStamp[slot] != _stamp && _tintStamp[slot] != _stamp)
        _touched.push_back(slot);
    if (maskPos != kNone)
    {
        _maskStamp[slot] = _stamp;
        _pendingMask[slot] = mask;
    }
    if (tintPos != kNone)
    {
        _tintStamp[slot] = _stamp;
        _pendingTint[slot] = static_cast<signed char>(tint);
    }
}

// An element of several tasks takes the mask and the tint of the task that wrote each last.
void ProgressControl::ElementTable::resolve(unsigned int slot)
{
    unsigned int maskPos = kNone, mask = 0, tintPos = kNone;
    int tint = 0;
    for (unsigned int i = _slotTaskBegin[slot]; i < _slotTaskBegin[slot + 1]; ++i)
    {
        const TaskWrites& w = _current[_slotTasks[i]];
        if (w.maskPos != kNone && (maskPos == kNone || w.maskPos > maskPos))
        {
            maskPos = w.maskPos;
            mask = w.mask;
        }
        if (w.tintPos != kNone && (tintPos == kNone || w.tintPos > tintPos))
        {
            tintPos = w.tintPos;
            tint = w.tint;
        }
    }
    record(slot, maskPos, mask, tintPos, tint);
}

void ProgressControl::ElementTable::commit(const std::vector<ProgressControl::ProgressControlGroup*>& evaluated)
{
    // Only the tasks whose state or writes differ from the evaluation before touch elements.
    for (ProgressControlGroup* group : evaluated)
    {
        const TaskWrites& now = _current[group->taskIndex];
        if (_previousValid)
        {
            const TaskWrites& before = _previous[group->taskIndex];
            const bool same = now.state == before.state && (now.maskPos == kNone) == (before.maskPos == kNone) &&
                              (now.maskPos == kNone || now.mask == before.mask) &&
                              (now.tintPos == kNone) == (before.tintPos == kNone) &&
                              (now.tintPos == kNone || now.tint == before.tint);
            if (same)
                continue;
        }
        for (unsigned int slot : group->elementSlots)
        {
            if (_slotTaskBegin[slot + 1] - _slotTaskBegin[slot] == 1)
                record(slot, now.maskPos, now.mask, now.tintPos, now.tint);
            else if (_resolveStamp[slot] != _stamp)
            {
                _resolveStamp[slot] = _stamp;
                _toResolve.push_back(slot);
            }
        }
    }
    for (unsigned int slot : _stale)
        if (slot < _nodes.size() && _resolveStamp[slot] != _stamp)
        {
            _resolveStamp[slot] = _stamp;
            _toResolve.push_back(slot);
        }
    _stale.clear();
    for (unsigned int slot : _toResolve)
        resolve(slot);
    _toResolve.clear();

    const bool batched = _touched.size() >= kBatched;
    if (batched)
        for (int tint = 1; tint <= 3; ++tint)
            _programs[tint]->setParentsAside();

    std::vector<Switch> switches;
    for (unsigned int slot : _touched)
    {
        if (_maskStamp[slot] == _stamp)
        {
            osg::Node* node = _nodes[slot].get();
            const unsigned int mask = _pendingMask[slot];
            if (node->getNodeMask() != mask)
                node->setNodeMask(mask);
            // The mask is the playback's while the element keeps it.
            _maskWritten[slot] = 1;
            _writtenMask[slot] = mask;
        }
        if (_tintStamp[slot] == _stamp)
            commitTint(slot, _pendingTint[slot], switches);
    }
    _touched.clear();
    applySwitches(switches);

    if (batched)
        for (int tint = 1; tint <= 3; ++tint)
            _programs[tint]->takeParentsBack();
    _left.clear();

    for (ProgressControlGroup* group : evaluated)
        _previous[group->taskIndex] = _current[group->taskIndex];
    _previousValid = true;
}

// -------------------------------------------------------------------------------------------
// Transparency and release

void ProgressControl::ElementTable::applyAlpha(unsigned int slot, float alpha)
{
    Look& look = lookOf(slot);
    if (look.switched)
    {
        // Transparency is the element's alone: it gets a state set of its own.
        look.switched = false;
        rememberNatural(look, look.original.valid() ? *look.original : *emptyStateSet());
    }
    std::vector<Switch> switches;
    osg::StateSet* ss = ownStateSet(slot, look, switches);
    applySwitches(switches);
    _left.clear();

    if (ss->getMode(GL_BLEND) != kOnProtected)
    {
        ss->removeMode(GL_BLEND);
        ss->setMode(GL_BLEND, kOnProtected);
    }

    const osg::StateSet::RefAttributePair* func = ss->getAttributePair(osg::StateAttribute::BLENDFUNC);
    if (!look.blendFunc.valid())
        look.blendFunc = new osg::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    if (!func || func->first.get() != look.blendFunc.get() || func->second != kStoredProtected)
    {
        ss->removeAttribute(osg::StateAttribute::BLENDFUNC);
        look.blendFunc->setFunction(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        ss->setAttributeAndModes(look.blendFunc.get(), kOnProtected);
    }

    const osg::Vec4 colour(1.0f, 1.0f, 1.0f, alpha);
    const osg::StateSet::RefAttributePair* blend = ss->getAttributePair(osg::StateAttribute::BLENDCOLOR);
    if (!look.blendColor.valid())
        look.blendColor = new osg::BlendColor(colour);
    if (!blend || blend->first.get() != look.blendColor.get() || blend->second != kStoredProtected)
    {
        ss->removeAttribute(osg::StateAttribute::BLENDCOLOR);
        look.blendColor->setConstantColor(colour);
        ss->setAttributeAndModes(look.blendColor.get(), kOnProtected);
    }
    else if (look.blendColor->getConstantColor() != colour)
        look.blendColor->setConstantColor(colour);

    // The next evaluation writes the element's tint again: the natural colour drops the blending.
    _stale.push_back(slot);
}

// An element's own state set back to the model's look: no transparency, the natural entries.
void ProgressControl::ElementTable::restoreInPlace(osg::StateSet& ss, Look& look)
{
    if (look.blendFunc.valid() && ss.getAttribute(osg::StateAttribute::BLENDFUNC) == look.blendFunc.get())
    {
        ss.removeAttribute(osg::StateAttribute::BLENDFUNC);
        if (look.blendFuncBefore.first.valid())
            ss.setAttribute(look.blendFuncBefore.first.get(), look.blendFuncBefore.second);
    }
    if (look.blendColor.valid() && ss.getAttribute(osg::StateAttribute::BLENDCOLOR) == look.blendColor.get())
    {
        ss.removeAttribute(osg::StateAttribute::BLENDCOLOR);
        if (look.blendColorBefore.first.valid())
            ss.setAttribute(look.blendColorBefore.first.get(), look.blendColorBefore.second);
    }
    if (look.naturalKnown && !matchesTint(ss, look, 0))
        writeTint(ss, look, 0);
}

// One element back to the model's mask and look, where it still carries what the playback wrote:
// its state set switched back from a tinted form or a copy, or the playback's entries taken out of
// the state set it wears; a mask or state set that something else gave it since stays.
void ProgressControl::ElementTable::putBack(osg::Node* node, Look* look, bool maskWritten, unsigned int writtenMask,
                                           unsigned int originalMask, std::vector<Switch>& switches)
{
    if (maskWritten && node->getNodeMask() == writtenMask)
        node->setNodeMask(originalMask);
    if (!look)
        return;
    osg::StateSet* current = node->getStateSet();
    if (!current)
        return;
    if (look->switched && current != look->original.get() && isTintedForm(current, look->original.get()))
    {
        switches.push_back(Switch{node, look->original.get()});
        return;
    }
    if (look->ownIsCopy && current == look->own.get())
    {
        switches.push_back(Switch{node, look->original.get()});
        return;
    }
    // The state set the playback writes in place, or a copy of a tinted one (a pick blink makes
    // such a copy).
    const osg::StateAttribute* program = current->getAttribute(osg::StateAttribute::PROGRAM);
    const bool carriesTint = program && (program == _programs[1].get() || program == _programs[2].get() ||
                                         program == _programs[3].get());
    if (current != look->own.get() && !carriesTint)
        return;
    if (!look->naturalKnown)
        rememberNatural(*look, look->original.valid() ? *look->original : *emptyStateSet());
    restoreInPlace(*current, *look);
}

void ProgressControl::ElementTable::release()
{
    const bool batched = _nodes.size() >= kBatched;
    if (batched)
        for (int tint = 1; tint <= 3; ++tint)
            _programs[tint]->setParentsAside();

    std::vector<Switch> switches;
    for (unsigned int slot = 0; slot < _nodes.size(); ++slot)
        putBack(_nodes[slot].get(), _looks[slot].get(), _maskWritten[slot] != 0, _writtenMask[slot],
                _originalMask[slot], switches);
    applySwitches(switches);

    if (batched)
        for (int tint = 1; tint <= 3; ++tint)
            _programs[tint]->takeParentsBack();
    _left.clear();
    _looks.clear();
    _looks.resize(_nodes.size());
    std::fill(_maskWritten.begin(), _maskWritten.end(), 0);
    _tinted.clear();
    _sharedOriginals.clear();
    _previousValid = false;
}
