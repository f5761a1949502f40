#ifndef BIM_MODEL_CELLTABLE_H
#define BIM_MODEL_CELLTABLE_H

#include <bim/Export.h>

#include <osg/observer_ptr>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Room;

// The cells of a paged model: cell key -> live Room of that cell (empty while the cell is not
// loaded), iterated in key order, each with the file index it is read from. Keys of the form the
// traversal makes ("L%02d%+dX%+dY%+dZ") are found through a hash of their grid coordinates, so a
// lookup costs the same whatever the number of cells; other keys are rare and found by a scan.
// Entries live in one array: building the table makes no allocation per cell.
class BIM_EXPORT CellTable
{
public:
    typedef std::pair<std::string, osg::observer_ptr<Room> > value_type;
    typedef std::vector<value_type>::iterator iterator;
    typedef std::vector<value_type>::const_iterator const_iterator;
    static constexpr unsigned int npos = ~0u;

    iterator begin() { return entries.begin(); }
    iterator end() { return entries.end(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    std::size_t count(std::string_view key) const { return indexOf(key) == npos ? 0 : 1; }
    // The Room slot of key; a key not listed yet is added (read from no file).
    osg::observer_ptr<Room>& operator[](std::string_view key);

    // Position of a cell in iteration order, or npos.
    unsigned int indexOf(std::string_view key) const;
    unsigned int indexOf(int level, int x, int y, int z) const;

    value_type& at(unsigned int index) { return entries[index]; }
    const value_type& at(unsigned int index) const { return entries[index]; }
    // File index the cell is read from (the first file listing it), or npos.
    unsigned int fileIndexOf(unsigned int index) const { return infos[index].fileIndex; }

    // Building: add keys in any order (file index ascending), then finish once. Keys listed by
    // several files keep the first file.
    void reserve(std::size_t n);
    void add(std::string_view key, unsigned int fileIndex);
    void finish();
    void clear();

    // Grid coordinates of a key in the traversal's form; false for any other text.
    static bool parseCellKey(std::string_view key, int& level, int& x, int& y, int& z);

private:
    struct Info
    {
        int level, x, y, z;  // level < 0: the key is not in the traversal's form
        unsigned int fileIndex;
    };

    static std::uint64_t hashOf(int level, int x, int y, int z);
    void rebuildIndex();

    std::vector<value_type> entries;
    std::vector<Info> infos;
    std::vector<unsigned int> buckets;       // open addressing, entry index or npos
    std::vector<unsigned int> otherKeys;     // entries whose key is not in the traversal's form
    bool sorted = true;
};

#endif
