#include "model/RoomKeeper.h"

#include <osg/CullStack>
#include <osg/FrameStamp>
#include <osg/Notify>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tuple>

namespace {

const int kFirstPagedLevel = 0;
const int kLastPagedLevel = 11;
const double kCellExpiryTime = 3.0;
const unsigned int kCellExpiryFrames = 180;
const float kCentreCellWeight = 1.0f;
const float kNeighbourCellWeight = 0.5f;

// Cell indices are clamped to this magnitude so that the neighbours of the outermost cell, and
// the key formats, stay within int.
const int kMaxCellIndex = 1 << 30;

// The file name without directory and without its last extension (osgDB::getStrippedName), as a
// view into the file name: the conversion takes it for every cell of a model.
std::string_view strippedName(const std::string& fileName)
{
    // Plain loops: find_last_of with a set of characters costs a memchr per character.
    std::string::size_type start = fileName.size();
    while (start > 0 && fileName[start - 1] != '/' && fileName[start - 1] != '\\')
        --start;
    std::string::size_type dot = fileName.size();
    while (dot > start && fileName[dot - 1] != '.')
        --dot;
    const std::string::size_type end = dot > start ? dot - 1 : fileName.size();
    return std::string_view(fileName).substr(start, end - start);
}

// atoi of the two characters after the first one: "L01+0X-1Y+2Z" is level 1.
int levelOfCellKey(std::string_view key)
{
    if (key.size() < 2)
        return -1;
    // The usual two digits directly; anything else as atoi reads it.
    if (key.size() >= 3 && key[1] >= '0' && key[1] <= '9' && key[2] >= '0' && key[2] <= '9')
        return (key[1] - '0') * 10 + (key[2] - '0');
    const std::string digits(key.substr(1, 2));
    return std::atoi(digits.c_str());
}

bool isPositiveFinite(float value)
{
    return std::isfinite(value) && value > 0.0f;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

std::string makeCellName(int level, int x, int y, int z)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "L%02d%+dX%+dY%+dZ", level, x, y, z);
    return buffer;
}

bool parseRanges(const std::string& text, std::vector<float>& sizes)
{
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type end = text.find(';', start);
        if (end == std::string::npos)
            return true;
        const std::string item = text.substr(start, end - start);
        float value = 0.0f;
        if (std::sscanf(item.c_str(), "%f", &value) != 1)
        {
            std::printf("read center error: %s\n", text.c_str());
            std::fflush(stdout);
            sizes.clear();
            return false;
        }
        sizes.push_back(value);
        start = end + 1;
    }
}

bool parseCenterList(const std::string& text, std::vector<osg::Vec3f>& centers)
{
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type end = text.find(';', start);
        if (end == std::string::npos)
            return true;
        const std::string item = text.substr(start, end - start);
        float x = 0.0f, y = 0.0f, z = 0.0f;
        if (std::sscanf(item.c_str(), "%f,%f,%f", &x, &y, &z) != 3)
        {
            OSG_WARN << "read center error: " << text << std::endl;
            centers.clear();
            return false;
        }
        centers.push_back(osg::Vec3f(x, y, z));
        start = end + 1;
    }
}

int findFileNameIndex(const osg::PagedLOD& plod, const std::string& name)
{
    const unsigned int count = plod.getNumFileNames();
    for (unsigned int i = 0; i < count; ++i)
    {
        if (plod.getFileName(i).find(name) != std::string::npos)
            return static_cast<int>(i);
    }
    return -1;
}

int cellIndexOf(float a, float s)
{
    if (!isPositiveFinite(s) || std::isnan(a))
        return 0;
    const float magnitude = std::fabs(a);
    const float h = 0.5f * s;
    if (h >= magnitude)
        return 0;
    const double steps = double(magnitude - h) / double(s) + 1.0;
    const int index = steps >= double(kMaxCellIndex) ? kMaxCellIndex : static_cast<int>(steps);
    return a < 0.0f ? -index : index;
}

// ---------------------------------------------------------------------------------------------
// Conversion

RoomKeeper* toRoomKeeper(osg::Node* node)
{
    osg::PagedLOD* plod = dynamic_cast<osg::PagedLOD*>(node);
    if (!plod)
        return 0;

    osg::ref_ptr<RoomKeeper> keeper = new RoomKeeper(*plod);

    std::string ranges;
    if (!keeper->getUserValue("ranges", ranges))
        return 0;
    if (!parseRanges(ranges, keeper->cellSizes))
        return 0;
    for (std::size_t level = 0; level < keeper->cellSizes.size(); ++level)
    {
        if (!isPositiveFinite(keeper->cellSizes[level]))
        {
            OSG_NOTICE << "room paging: cell size " << keeper->cellSizes[level] << " of level " << level
                       << " in \"ranges\" \"" << ranges << "\" is not a positive finite number; the model is not paged"
                       << std::endl;
            return 0;
        }
    }

    const unsigned int files = keeper->getNumFileNames();
    keeper->slots.assign(files, RoomKeeper::CellSlot());
    for (unsigned int i = 0; i < files; ++i)
    {
        const std::string& fileName = keeper->getFileName(i);
        if (fileName.empty())
            continue;
        const std::string_view key = strippedName(fileName);
        if (key.empty())
            continue;
        // Cell files are usually listed in key order: append when that is where the key goes.
        std::map<std::string, osg::observer_ptr<Room> >& cells = keeper->cells;
        std::map<std::string, osg::observer_ptr<Room> >::iterator cell;
        if (cells.empty() || std::string_view(cells.rbegin()->first) < key)
            cell = cells.emplace_hint(cells.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                      std::forward_as_tuple());
        else
            cell = cells.emplace(std::string(key), osg::observer_ptr<Room>()).first;
        cell->second = 0;
        keeper->slots[i].key = &cell->first;
        keeper->levels.insert(levelOfCellKey(key));
    }
    return keeper.release();
}

// ---------------------------------------------------------------------------------------------
// RoomKeeper

RoomKeeper::RoomKeeper(const osg::PagedLOD& source) : osg::PagedLOD(source, osg::CopyOp::SHALLOW_COPY) {}

RoomKeeper::~RoomKeeper() {}

unsigned int RoomKeeper::getNumBrokenCells() const
{
    unsigned int count = 0;
    for (const CellSlot& slot : slots)
        count += slot.broken ? 1 : 0;
    return count;
}

namespace {

void stampCell(RoomKeeper& keeper, unsigned int fi, double time, unsigned int frame)
{
    if (fi < keeper.slots.size())
    {
        keeper.slots[fi].timeStamp = time;
        keeper.slots[fi].frameNumber = frame;
    }
    keeper.setTimeStamp(fi, time);
    keeper.setFrameNumber(fi, frame);
    keeper.setMinimumExpiryTime(fi, kCellExpiryTime);
    keeper.setMinimumExpiryFrames(fi, kCellExpiryFrames);
}

} // namespace

bool wrapRoom(RoomKeeper& keeper, osg::Node* child)
{
    osg::LOD* lod = dynamic_cast<osg::LOD*>(child);
    if (!lod || dynamic_cast<Room*>(child))
        return false;
    if (keeper.rejected.count(child))
        return false;

    std::string centerList;
    if (!lod->getUserValue("CenterList", centerList))
    {
        OSG_WARN << "room paging: cell \"" << lod->getName() << "\" has no \"CenterList\"; it is not drawn" << std::endl;
        keeper.rejected.insert(child);
        return false;
    }

    // Only a root named as one of the model's cells, not live already, becomes that cell.
    std::map<std::string, osg::observer_ptr<Room> >::iterator cell = keeper.cells.find(lod->getName());
    if (cell == keeper.cells.end())
    {
        OSG_WARN << "room paging: a loaded cell is named \"" << lod->getName()
                 << "\", which is no cell of this model; it is not drawn" << std::endl;
        keeper.rejected.insert(child);
        return false;
    }
    osg::ref_ptr<Room> live;
    if (cell->second.lock(live))
    {
        OSG_WARN << "room paging: cell \"" << lod->getName() << "\" arrived twice; the copy is not drawn" << std::endl;
        keeper.rejected.insert(child);
        return false;
    }

    osg::ref_ptr<Room> room = new Room(*lod);
    if (!parseCenterList(centerList, room->centers))
    {
        keeper.rejected.insert(child);
        return false;
    }
    cell->second = room.get();
    keeper.replaceChild(child, room.get());
    return true;
}

void requestCell(RoomKeeper& keeper, float weight, osg::NodeVisitor& nv, unsigned int fi)
{
    if (keeper.getDisableExternalChildrenPaging())
        return;
    osg::NodeVisitor::DatabaseRequestHandler* handler = nv.getDatabaseRequestHandler();
    if (!handler || fi >= keeper.slots.size())
        return;
    RoomKeeper::CellSlot& slot = keeper.slots[fi];
    if (slot.broken)
        return;
    const float priority = weight * keeper.getPriorityScale(fi) + keeper.getPriorityOffset(fi);
    handler->requestNodeFile(keeper.getDatabasePath() + keeper.getFileName(fi), nv.getNodePath(), priority,
                             nv.getFrameStamp(), slot.request, keeper.getDatabaseOptions());
    // Pending only when the pager took the request into its queues (it may refuse new ones).
    slot.pending = slot.request.valid() && slot.request->referenceCount() > 1;
    slot.lastRequestFrame = nv.getFrameStamp() ? nv.getFrameStamp()->getFrameNumber() : 0;
}

void RoomKeeper::traverse(osg::NodeVisitor& nv)
{
    const osg::FrameStamp* frameStamp = nv.getFrameStamp();
    const bool cull = nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR;
    if (frameStamp && cull)
        setFrameNumberOfLastTraversal(frameStamp->getFrameNumber());
    const double time = frameStamp ? frameStamp->getReferenceTime() : 0.0;
    const unsigned int frame = frameStamp ? frameStamp->getFrameNumber() : 0;
    const bool refresh = cull;

    switch (nv.getTraversalMode())
    {
    case osg::NodeVisitor::TRAVERSE_ALL_CHILDREN:
        for (unsigned int i = 0; i < _children.size(); ++i)
            _children[i]->accept(nv);
        return;
    case osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN:
        break;
    default:
        return;
    }

    // Cells that arrived since the last traversal become Rooms, stamped on arrival.
    for (unsigned int i = 0; i < _children.size(); ++i)
    {
        osg::Node* child = _children[i].get();
        if (wrapRoom(*this, child))
        {
            const int fi = findFileNameIndex(*this, _children[i]->getName());
            if (fi >= 0)
                stampCell(*this, static_cast<unsigned int>(fi), time, frame);
        }
    }

    // A request the pager has let go of while it was still being renewed (requested in the
    // previous frame) was merged or read nothing. When its cell did not become live the file is
    // broken: asking again would only read and keep it again on every frame.
    for (unsigned int fi = 0; fi < slots.size(); ++fi)
    {
        CellSlot& slot = slots[fi];
        if (!slot.pending || !slot.request.valid() || slot.request->referenceCount() > 1)
            continue;
        slot.pending = false;
        if (!frameStamp || slot.lastRequestFrame + 1 != frame)
            continue;
        osg::ref_ptr<Room> live;
        std::map<std::string, osg::observer_ptr<Room> >::iterator cell =
            slot.key ? cells.find(*slot.key) : cells.end();
        if (cell != cells.end() && cell->second.lock(live))
            continue;
        slot.broken = true;
        OSG_WARN << "room paging: cell file \"" << getDatabasePath() << getFileName(fi)
                 << "\" gave no usable cell; it is not requested again" << std::endl;
    }

    const osg::Vec3 v = nv.getViewPoint();
    for (std::set<int>::const_iterator level = levels.begin(); level != levels.end(); ++level)
    {
        if (*level < kFirstPagedLevel || *level > kLastPagedLevel)
            continue;
        if (static_cast<std::size_t>(*level) >= cellSizes.size())
            continue;
        const float s = cellSizes[*level];
        const int ix = cellIndexOf(v.x(), s);
        const int iy = cellIndexOf(v.y(), s);
        const int iz = cellIndexOf(v.z(), s);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz)
                {
                    const std::string key = makeCellName(*level, ix + dx, iy + dy, iz + dz);
                    std::map<std::string, osg::observer_ptr<Room> >::iterator cell = cells.find(key);
                    if (cell == cells.end())
                        continue;
                    const int fi = findFileNameIndex(*this, key);
                    if (fi < 0)
                        continue;
                    osg::ref_ptr<Room> room;
                    if (cell->second.lock(room))
                    {
                        if (refresh)
                            stampCell(*this, static_cast<unsigned int>(fi), time, frame);
                        room->accept(nv);
                    }
                    else
                    {
                        const bool centre = dx == 0 && dy == 0 && dz == 0;
                        requestCell(*this, centre ? kCentreCellWeight : kNeighbourCellWeight, nv,
                                    static_cast<unsigned int>(fi));
                    }
                }
    }
}

bool RoomKeeper::removeExpiredChildren(double expiryTime, unsigned int expiryFrame, osg::NodeList& removedChildren)
{
    osg::NodeList expired;
    for (unsigned int i = 0; i < _children.size(); ++i)
    {
        Room* room = dynamic_cast<Room*>(_children[i].get());
        if (!room)
            continue;
        const int fi = findFileNameIndex(*this, room->getName());
        if (fi < 0 || static_cast<unsigned int>(fi) >= slots.size() || getFileName(fi).empty())
            continue;
        const CellSlot& slot = slots[fi];
        if (slot.timeStamp + getMinimumExpiryTime(fi) < expiryTime &&
            slot.frameNumber + getMinimumExpiryFrames(fi) < expiryFrame)
        {
            removedChildren.push_back(room);
            expired.push_back(room);
        }
    }

    // By node, not by a remembered index: each removal shifts the children after it.
    for (osg::NodeList::iterator itr = expired.begin(); itr != expired.end(); ++itr)
    {
        const unsigned int index = getChildIndex(itr->get());
        if (index < _children.size())
            osg::Group::removeChildren(index, 1);
    }
    return !expired.empty();
}

// ---------------------------------------------------------------------------------------------
// Room

Room::Room(const osg::LOD& source) : osg::LOD(source, osg::CopyOp::SHALLOW_COPY) {}

Room::~Room() {}

void Room::traverse(osg::NodeVisitor& nv)
{
    switch (nv.getTraversalMode())
    {
    case osg::NodeVisitor::TRAVERSE_ALL_CHILDREN:
        for (unsigned int i = 0; i < _children.size(); ++i)
            _children[i]->accept(nv);
        return;
    case osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN:
        break;
    default:
        return;
    }

    // A range without a centre draws nothing.
    std::size_t count = std::min(_rangeList.size(), _children.size());
    count = std::min(count, centers.size());

    if (_rangeMode == DISTANCE_FROM_EYE_POINT)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const float d = nv.getDistanceToViewPoint(centers[i], true);
            if (_rangeList[i].first <= d && d < _rangeList[i].second)
                _children[i]->accept(nv);
        }
        return;
    }

    float e = 0.0f;
    osg::CullStack* cullStack = dynamic_cast<osg::CullStack*>(&nv);
    if (cullStack && cullStack->getLODScale() != 0.0f)
    {
        e = cullStack->clampedPixelSize(getBound()) / cullStack->getLODScale();
    }
    else
    {
        for (std::size_t i = 0; i < _rangeList.size(); ++i)
            e = std::max(e, _rangeList[i].first);
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        if (_rangeList[i].first <= e && e < _rangeList[i].second)
            _children[i]->accept(nv);
    }
}
