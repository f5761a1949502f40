#ifndef BIM_MODEL_CELLTABLE_H
#define BIM_MODEL_CELLTABLE_H

#include <bim/Export.h>

#include <osg/PagedLOD>
#include <osg/observer_ptr>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class Room;

// The keeper's bookkeeping of one cell file, made when the cell is first asked for or arrives.
// The pager stamps and clears the per-range slot numbered by the keeper's child count when it
// merges a cell, which is some other cell's slot; nothing it writes there is relied on.
struct CellSlot
{
    osg::observer_ptr<Room> room;           // the live Room of the cell (empty while not loaded)
    double timeStamp = 0.0;                 // last visit in a cull traversal (or arrival)
    double retryTime = 0.0;                 // a read that failed is not asked again before this time
    osg::ref_ptr<osg::Referenced> request;  // handed to the pager as this file's request slot
    unsigned int frameNumber = 0;           // frame of the last visit
    unsigned int lastRequestFrame = 0;
    bool pending = false;                   // requested and not yet seen arriving
    bool broken = false;                    // arrived and could not be made a live cell: never asked for again
    bool readFailed = false;                // a read of the file has failed (warned about once)
};
typedef std::unordered_map<unsigned int, CellSlot> CellSlots;

// The cells of a paged model: cell key -> the file it is read from (the first file listing it)
// and its live Room. The table is a hash index over the paged root's own file names, so building
// it allocates a few bytes per cell and a lookup costs the same whatever the number of cells;
// the bookkeeping of a cell (its CellSlot) is made only once the cell is used. Each bucket holds
// a file index and, in the bits the index leaves free, part of its key's hash, so a probe
// compares names only when those bits agree.
class BIM_EXPORT CellTable
{
public:
    static constexpr unsigned int npos = ~0u;

    CellTable(const osg::PagedLOD& files, CellSlots& slots) : files(files), slots(slots) {}
    CellTable(const CellTable&) = delete;
    CellTable& operator=(const CellTable&) = delete;

    // Indexes every file name: its name without directory and extension is its cell key; the
    // levels of the keys (the two characters after the first) go into levels.
    void build(std::set<int>& levels);

    // File index of the cell with this key, or npos.
    unsigned int indexOf(std::string_view key) const;
    unsigned int indexOf(int level, int x, int y, int z) const;
    std::size_t count(std::string_view key) const { return indexOf(key) == npos ? 0 : 1; }
    std::size_t size() const { return cellCount; }
    bool empty() const { return cellCount == 0; }

    // The live Room slot of a listed key (an unlisted key gets a slot of its own that no file fills).
    osg::observer_ptr<Room>& operator[](std::string_view key);

    // The key of the cell read from file index fi (as listed).
    std::string keyOf(unsigned int fi) const;

    // Iteration over the cells in file order: (key, live Room slot).
    typedef std::pair<std::string, osg::observer_ptr<Room>&> value_type;
    class iterator
    {
    public:
        iterator(const CellTable* table, unsigned int fi) : table(table), fi(fi) { skip(); }
        value_type operator*() const { return value_type(table->keyOf(fi), table->slots[fi].room); }
        iterator& operator++()
        {
            ++fi;
            skip();
            return *this;
        }
        bool operator!=(const iterator& other) const { return fi != other.fi; }
        bool operator==(const iterator& other) const { return fi == other.fi; }

    private:
        void skip();
        const CellTable* table;
        unsigned int fi;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, static_cast<unsigned int>(keyLengths.size())); }

    // The cell key of grid cell (level, x, y, z), as makeCellName writes it, into buffer; its length.
    static std::size_t formatCellKey(char* buffer, int level, int x, int y, int z);

private:
    static std::uint64_t hashOf(std::string_view key);
    // The key part of file fi's current name: its base name's first keyLengths[fi] characters,
    // or empty when the name no longer holds them.
    std::string_view listedKey(unsigned int fi) const;

    const osg::PagedLOD& files;
    CellSlots& slots;
    // A bucket entry: the file index in the low indexBits bits, hash bits above; empty: npos.
    std::uint32_t entryOf(unsigned int fi, std::uint64_t hash) const
    {
        return indexBits >= 32 ? fi : (fi | (static_cast<std::uint32_t>(hash >> 32) << indexBits));
    }
    unsigned int fileOf(std::uint32_t entry) const { return indexBits >= 32 ? entry : (entry & indexMask); }
    // File index of the listed key with this hash, or npos; the bucket where the probe ended.
    unsigned int find(std::string_view key, std::uint64_t hash, std::size_t& bucket) const;

    std::vector<std::uint32_t> buckets;       // open addressing over file indices
    unsigned int indexBits = 32;
    std::uint32_t indexMask = ~0u;
    std::vector<std::uint16_t> keyLengths;    // per file; 0: the file names no cell
    std::size_t cellCount = 0;
    std::unordered_map<std::string, osg::observer_ptr<Room> > unlisted;
};

#endif
