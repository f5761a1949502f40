#ifndef LUMORA_BUILDING_PAGEDMODEL_H
#define LUMORA_BUILDING_PAGEDMODEL_H

#include <osg/LOD>
#include <osg/PagedLOD>
#include <osg/Vec3f>

#include <string>
#include <vector>

// The paging conventions of a model file: a small paged root listing the cell files, and one
// LOD per cell named as its cell key with one centre per child.
namespace lumora {

// "21.6;172.8;": each cell size followed by ";".
std::string formatRanges(const std::vector<float>& cellSizes);

// "0,0,1.5;10,0,1.5;": each centre as x,y,z followed by ";".
std::string formatCenterList(const std::vector<osg::Vec3f>& centers);

// The grid index of coordinate a on a level of cell size s, cell i being centred on i * s.
int cellIndex(float a, float s);

// A paged root: a PagedLOD with one file name per cell (relative to the root file), the
// "ranges" user value, and a user-defined centre and radius so it is drawn before any cell is
// loaded. Each file also gets the range [0, reach) so that a reader that does not page by rooms
// still loads every cell.
osg::ref_ptr<osg::PagedLOD> makePagedRoot(const std::vector<std::string>& cellFiles, const std::vector<float>& cellSizes,
                                          const osg::Vec3f& center, float radius, float reach = 1.0e7f);

// A cell root: an LOD named key, with children and their centres and [min, max) ranges; the
// "CenterList" user value is written from the centres.
struct CellChild
{
    osg::ref_ptr<osg::Node> node;
    osg::Vec3f center;
    float minRange = 0.0f;
    float maxRange = 1.0e7f;
};
osg::ref_ptr<osg::LOD> makeCell(const std::string& key, const std::vector<CellChild>& children);

// Writes node through osgDB to a temporary file beside path and renames it over path when the
// write succeeded, so a failed write never leaves a half-written or emptied file. The extension
// of path picks the writer.
bool writeNodeAtomically(const osg::Node& node, const std::string& path, std::string* error = 0);

// Writes text to path the same way.
bool writeTextAtomically(const std::string& text, const std::string& path, std::string* error = 0);

} // namespace lumora

#endif
