#ifndef BIM_MODEL_ROOMKEEPER_H
#define BIM_MODEL_ROOMKEEPER_H

#include <bim/Export.h>

#include "model/CellTable.h"

#include <osg/LOD>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/Vec3f>
#include <osg/observer_ptr>

#include <map>
#include <set>
#include <string>
#include <vector>

class Room;

// The root of a paged building model. The model is stored as one small root file plus one file
// per cell of a regular grid for each level of detail; the keeper draws and keeps only the
// 3 x 3 x 3 block of cells around the view point on each level, asks the database pager for the
// missing ones and lets the pager expire cells that left the block.
//
// Cells are found by name, never by child index: loaded cells are appended in the order they
// arrive. Each cell's pager bookkeeping (time stamp, frame, expiry minima, request handle) lives
// in the per-range slot of its own file index. The keeper stamps and refreshes those slots
// itself, because the pager writes its merge stamps into the slot numbered by the child count.
// What arrives and cannot be made a live cell is dropped, and its file is not asked for again; a
// read that failed is asked for again after a few seconds.
class BIM_EXPORT RoomKeeper : public osg::PagedLOD
{
public:
    RoomKeeper(const osg::PagedLOD& source);

    virtual void traverse(osg::NodeVisitor& nv);
    virtual bool removeExpiredChildren(double expiryTime, unsigned int expiryFrame, osg::NodeList& removedChildren);
    // The pager merges a loaded cell with addChild while it still holds that cell's request: the
    // keeper notes which of its requests were still held then, to tell later which file an
    // unusable arrival came from.
    using osg::PagedLOD::addChild;
    virtual bool addChild(osg::Node* child);

    // The keeper's own bookkeeping of each cell file it has used, by file index.
    typedef ::CellSlot CellSlot;
    CellSlots slots;
    // Cell key -> the file it is read from and its live Room; found by hash, whatever the number
    // of cells.
    CellTable cells;
    // Levels found in the cell keys.
    std::set<int> levels;
    // Cell edge length per level. A level whose size is not a positive finite number is not paged.
    std::vector<float> cellSizes;

    // File indices whose slot is pending.
    std::vector<unsigned int> pendingFiles;

    // A child that arrived since the last active traversal, with the files whose requests were
    // still held when it arrived (one of them is the file it was read from).
    struct Arrival
    {
        osg::observer_ptr<osg::Node> node;
        std::vector<unsigned int> heldFiles;
    };
    std::vector<Arrival> arrivals;

    // Number of cell files the keeper has given up on.
    unsigned int getNumBrokenCells() const;

    // File index of the cell with this key (the first file listing it), or -1; -1 too when that
    // file's name no longer contains the key.
    int cellFileIndex(const std::string& key) const;

protected:
    virtual ~RoomKeeper();
};

// The root of one loaded cell: an LOD that measures the distance for each child to that child's
// own centre.
class BIM_EXPORT Room : public osg::LOD
{
public:
    Room(const osg::LOD& source);

    virtual void traverse(osg::NodeVisitor& nv);

    // One centre per child, in child order.
    std::vector<osg::Vec3f> centers;

protected:
    virtual ~Room();
};

// Converts a model root that is a paged root (an osg::PagedLOD with a parsable "ranges" user
// value) into a RoomKeeper made by shallow copy; the given node is not changed. The result is
// released (reference count 0) for the caller to hold; null when the node is not a paged root.
BIM_EXPORT RoomKeeper* toRoomKeeper(osg::Node* node);

// The same conversion for a root that nobody else holds (a root just read): its file names and
// ranges are moved into the keeper instead of copied, and node is released. With other holders,
// it converts by copy and leaves node as it was.
BIM_EXPORT osg::ref_ptr<RoomKeeper> adoptAsRoomKeeper(osg::ref_ptr<osg::Node>& node);

// Cell key "L%02d%+dX%+dY%+dZ": level 1, cell (0, -1, 2) is "L01+0X-1Y+2Z".
BIM_EXPORT std::string makeCellName(int level, int x, int y, int z);

// "4;16;64;" -> 4, 16, 64. Text after the last ";" is ignored. A bad item prints the whole text
// to standard output, empties the list and returns false.
BIM_EXPORT bool parseRanges(const std::string& text, std::vector<float>& sizes);

// "0,0,1.5;10,0,1.5;" -> (0,0,1.5), (10,0,1.5). A bad item logs a WARN line with the whole
// text, empties the list and returns false.
BIM_EXPORT bool parseCenterList(const std::string& text, std::vector<osg::Vec3f>& centers);

// First file index of the PagedLOD whose file name contains name, or -1 (a scan of every file name;
// the keeper finds its cells' files through its cell table instead).
BIM_EXPORT int findFileNameIndex(const osg::PagedLOD& plod, const std::string& name);

// Grid index of coordinate a on a level of cell size s (cell i is centred on i * s), clamped to
// the range an int key can hold.
BIM_EXPORT int cellIndexOf(float a, float s);

// Steps of RoomKeeper::traverse.
// Wraps one child LOD into a Room. Returns false for a child that is a Room already, and, with a
// warning saying why, for one that cannot be made a live cell (the traversal then drops it).
BIM_EXPORT bool wrapRoom(RoomKeeper& keeper, osg::Node* child);
// Asks the visitor's database request handler for the cell of file index fi.
BIM_EXPORT void requestCell(RoomKeeper& keeper, float weight, osg::NodeVisitor& nv, unsigned int fi);

#endif
