#ifndef BIM_PROGRESS_ELEMENTTABLE_H
#define BIM_PROGRESS_ELEMENTTABLE_H

#include <bim/ProgressControl.h>

#include "progress/LargeBlockAllocator.h"

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Program>
#include <osg/StateSet>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What a control shares with the task groups it made: the count of changes of their children,
// and the control's element table while the control lives.
class ProgressControl::GroupOwner : public osg::Referenced
{
public:
    std::atomic<unsigned long> childChanges{0};
    ProgressControl::ElementTable* table = nullptr;
};

// The element geodes of a control's tasks, one slot each, and the look the playback gives them.
//
// A day evaluation records the mask and tint writes of the tasks whose display changes, in
// evaluation order (an element of several tasks is resolved from all of them, so it ends with the
// task processed last), and commits each against the element's real node mask and state set: an
// element that something else changed meanwhile is written again.
//
// Elements often share one state set per type (one material): a tint must not reach the other
// elements of that type. An element whose state set is shared, or that has none, is switched to
// a state set made of its own one plus the tint, shared by every element of that state set and
// tint; the natural colour (tint 0) switches it back to the state set it had. An element with a
// state set of its own is written in place, and the natural colour puts back the program, modes
// and render bin it had when the playback first wrote it. The three tints share one program each.
// Releasing the table leaves every element as the model had it.
//
// The table holds a reference to each element, so that an element a host takes out of a task
// group stays alive until the table notices (at its next evaluation, alpha or release); an element
// that then belongs to no task group any more gets back the mask and the look the model gave it,
// where it still carries what the playback wrote, and is let go.
//
// The model's look of an element is what it had when it joined the table, unless another control
// over the same model governs it already: then that control's record of the model's look is
// taken, never the other playback's tint or mask.
class ProgressControl::ElementTable
{
public:
    explicit ElementTable(GroupOwner* owner);
    ~ElementTable();

    // Rebuilds the slots from the groups' children, keeping what is known of elements already
    // in the table.
    void index(ProgressControl::TaskMap& tasks);
    // Building the table element by element: each call gives the next slot; finishAppending
    // readies the table for evaluations (and learns which tasks each element belongs to).
    unsigned int append(osg::Node* node);
    void reserve(std::size_t count);
    void finishAppending(ProgressControl::TaskMap& tasks);
    // Whether several controls live in the process (elements may then be governed by another).
    static bool severalControls();
    // Whether another control's playback hid the node (its mask is the one that control wrote):
    // the model shows it, and so a control made over the model takes it as shown.
    bool hiddenByOtherControl(osg::Node& node);
    std::size_t size() const { return _nodes.size(); }

    // One evaluation: begin (every task is evaluated) or beginStep (only the tasks whose state
    // may differ from the evaluation before), then for each evaluated task beginTask followed by
    // its writes (setTaskMask / setTaskTint), then commit with the evaluated tasks, which writes
    // what changed on the elements. `order` is the task's place in the day's evaluation order:
    // an element of several tasks takes each write from the task latest in that order.
    void begin(std::size_t taskCount);
    void beginStep();
    void beginTask(unsigned int task, unsigned int order, int state);
    void setTaskMask(unsigned int task, unsigned int mask);
    void setTaskTint(unsigned int task, int tint);
    void commit(const std::vector<ProgressControl::ProgressControlGroup*>& evaluated);
    // Whether an evaluation was committed since the slots were last built or released.
    bool hasPrevious() const { return _previousValid; }

    // Constant-alpha transparency of one element, applied at once.
    void applyAlpha(unsigned int slot, float alpha);

    // Puts every element back as the model had it: state set, look and node mask.
    void release();

    osg::Node* node(unsigned int slot) const { return _nodes[slot].get(); }
    // The shared program of a tint (1 to 3).
    osg::Program* program(int tint) const;

private:
    // What the playback knows of one element's look; made at its first state-set write.
    struct Look
    {
        osg::ref_ptr<osg::StateSet> original;   // the model's state set (null: none)
        // Switched: the element shows `original` or a shared tinted form of it.
        // Otherwise the playback writes `own` (the original itself, or a private copy) in place.
        bool switched = false;
        osg::ref_ptr<osg::StateSet> own;
        bool ownIsCopy = false;
        signed char tint = 0;                   // tint last written
        // The natural entries of `own`, read once before the first write in place.
        bool naturalKnown = false;
        osg::StateSet::RefAttributePair program;
        osg::StateAttribute::GLModeValue blend = osg::StateAttribute::INHERIT;
        osg::StateAttribute::GLModeValue depthTest = osg::StateAttribute::INHERIT;
        int renderingHint = osg::StateSet::DEFAULT_BIN;
        osg::StateSet::RenderBinMode binMode = osg::StateSet::INHERIT_RENDERBIN_DETAILS;
        int binNumber = 0;
        std::string binName;
        osg::StateSet::RefAttributePair blendFuncBefore;
        osg::StateSet::RefAttributePair blendColorBefore;
        // Transparency.
        osg::ref_ptr<osg::BlendFunc> blendFunc;
        osg::ref_ptr<osg::BlendColor> blendColor;
    };

    // A tint's one program, shared by every element of that tint. Each state set that drops a
    // program makes the program search and shift its whole parent list, so thousands of elements
    // leaving a tint at once would cost time in the square of the tint's size. While such a batch
    // runs, the parent list is put aside; afterwards the parents that still hold the program
    // return.
    class TintProgram : public osg::Program
    {
    public:
        explicit TintProgram(const char* source);
        void setParentsAside();
        void takeParentsBack();

    private:
        ParentList _aside;
    };

    struct Switch
    {
        osg::Node* node;
        osg::StateSet* to;
    };

    // What another control's table knows of an element's own look.
    struct Learned
    {
        osg::ref_ptr<osg::StateSet> original;
        unsigned int mask = 0;
        std::unique_ptr<Look> look;
    };
    bool describe(osg::Node* node, Learned& out);
    bool slotOf(const osg::Node* node, unsigned int& slot);
    ProgressControl::ElementTable* otherTableOf(osg::Node& node) const;
    void learnFromOtherControls(unsigned int slot);
    void putBack(osg::Node* node, Look* look, bool maskWritten, unsigned int writtenMask, unsigned int originalMask,
                 std::vector<Switch>& switches);

    Look& lookOf(unsigned int slot);
    void takeOver(Look& look, osg::StateSet* current);
    void rememberNatural(Look& look, const osg::StateSet& ss);
    osg::StateSet* tinted(osg::StateSet* original, int tint);
    bool isTintedForm(const osg::StateSet* ss, const osg::StateSet* original) const;
    bool matchesTint(const osg::StateSet& ss, const Look& look, int tint) const;
    void writeTint(osg::StateSet& ss, const Look& look, int tint);
    void restoreInPlace(osg::StateSet& ss, Look& look);
    void commitTint(unsigned int slot, int tint, std::vector<Switch>& switches);
    osg::StateSet* ownStateSet(unsigned int slot, Look& look, std::vector<Switch>& switches);
    void applySwitches(std::vector<Switch>& switches);
    void record(unsigned int slot, unsigned int maskPos, unsigned int mask, unsigned int tintPos, int tint);
    void resolve(unsigned int slot);

    GroupOwner* _owner;
    LargeVector<osg::ref_ptr<osg::Node> > _nodes;
    LargeVector<osg::ref_ptr<osg::StateSet> > _originalStateSets;   // the model's state set
    LargeVector<unsigned int> _originalMask;    // the model's node mask
    LargeVector<char> _maskWritten;             // the playback wrote the mask ...
    LargeVector<unsigned int> _writtenMask;     // ... and this is the mask it wants
    // Slot of each element, made when another control asks (see describe).
    std::unordered_map<const osg::Node*, unsigned int> _slotOf;
    LargeVector<std::unique_ptr<Look> > _looks;

    // Tasks of each element (for elements of several tasks), as offsets into _slotTasks.
    LargeVector<unsigned int> _slotTaskBegin;
    LargeVector<unsigned int> _slotTasks;

    // Per task: the writes of its latest evaluation (their order, or kNone) and state, and those
    // of the evaluation committed before.
    struct TaskWrites
    {
        unsigned int maskPos, mask, tintPos;
        int tint;
        int state;
        unsigned int order;
    };
    std::vector<TaskWrites> _current;
    std::vector<TaskWrites> _previous;
    bool _previousValid;

    // Elements to write in this commit.
    LargeVector<unsigned int> _pendingMask;
    LargeVector<signed char> _pendingTint;
    LargeVector<std::uint32_t> _maskStamp;
    LargeVector<std::uint32_t> _tintStamp;
    LargeVector<std::uint32_t> _resolveStamp;
    LargeVector<unsigned int> _touched;
    std::vector<unsigned int> _toResolve;
    std::uint32_t _stamp;
    // Elements whose look an alpha changed: written again at the next evaluation.
    std::vector<unsigned int> _stale;

    osg::ref_ptr<TintProgram> _programs[4];
    // State sets that elements left in this commit, alive until its parent lists are whole again.
    std::vector<osg::ref_ptr<osg::StateSet> > _left;
    // Shared tinted forms, by original state set (null: an element without one) and tint, each
    // held by a node of its own that is in no scene: a form always has a second parent, so that
    // nothing (a pick blink) takes it for an element's own state set and writes it in place.
    std::map<std::pair<osg::StateSet*, int>, osg::ref_ptr<osg::Node> > _tinted;
    // The model's state sets that several elements share (held by the elements' looks).
    std::unordered_set<osg::StateSet*> _sharedOriginals;
};

// Fragment shader sources of the tints 1 to 3 (index 0 is unused: the natural colour).
extern const char* const kTintShaderSources[4];

#endif
