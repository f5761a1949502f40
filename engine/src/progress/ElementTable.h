#ifndef BIM_PROGRESS_ELEMENTTABLE_H
#define BIM_PROGRESS_ELEMENTTABLE_H

#include <bim/ProgressControl.h>

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Program>

#include <cstdint>
#include <vector>

// The element geodes of a control's tasks, one slot each, with what the playback last wrote to
// them. A day evaluation records every mask and tint write in order (so an element shared by
// several tasks ends with the last one) and commits only the slots whose state changes; the
// three tints share one program each across all elements. The playback owns the masks and tints
// of its elements: what it wrote last is what it compares with.
class ProgressControl::ElementTable
{
public:
    ElementTable();

    // Rebuilds the slots from the groups' children, keeping what is known of elements already
    // in the table.
    void index(ProgressControl::TaskMap& tasks);
    // Building the table element by element: each call gives the next slot; finishAppending
    // readies the table for evaluations.
    unsigned int append(osg::Node* node);
    void finishAppending();
    std::size_t size() const { return _elements.size(); }

    // Starts recording the writes of one evaluation.
    void begin();
    void recordMask(unsigned int slot, unsigned int mask);
    void recordTint(unsigned int slot, int tint);
    // Applies the recorded writes that change an element.
    void commit();

    // Constant-alpha transparency of one element, applied at once.
    void applyAlpha(unsigned int slot, float alpha);

    osg::Node* node(unsigned int slot) const { return _elements[slot].node; }
    // The shared program of a tint (1 to 3).
    osg::Program* program(int tint) const;

private:
    struct Element
    {
        osg::Node* node = 0;       // held by the task groups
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

    void applyTint(unsigned int slot, int tint);

    std::vector<Element> _elements;
    std::vector<unsigned int> _appliedMask;   // mask last written (or found) on each element
    std::vector<signed char> _appliedTint;    // tint last written, -1 when the state set may differ
    std::vector<unsigned int> _pendingMask;
    std::vector<signed char> _pendingTint;
    std::vector<std::uint32_t> _maskStamp;
    std::vector<std::uint32_t> _tintStamp;
    std::vector<unsigned int> _touched;
    std::uint32_t _stamp;
    osg::ref_ptr<TintProgram> _programs[4];
};

// Fragment shader sources of the tints 1 to 3 (index 0 is unused: the natural colour).
extern const char* const kTintShaderSources[4];

#endif
