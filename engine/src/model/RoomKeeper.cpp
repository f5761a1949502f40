#include "model/RoomKeeper.h"

#include <osg/CullStack>
#include <osg/FrameStamp>
#include <osg/Notify>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <algorithm>
#include <tuple>

#include <langinfo.h>

namespace {

const int kFirstPagedLevel = 0;
const int kLastPagedLevel = 11;
const double kCellExpiryTime = 3.0;
const unsigned int kCellExpiryFrames = 180;
const float kCentreCellWeight = 1.0f;
const float kNeighbourCellWeight = 0.5f;
// A cell file whose read failed is asked for again after this many seconds, so that a server
// that is down is not asked on every frame.
const double kReadRetryDelay = 3.0;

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

bool isLive(const CellSlot& slot)
{
    osg::ref_ptr<Room> live;
    return slot.room.lock(live);
}

bool isHeld(const CellSlot& slot)
{
    return slot.pending && slot.request.valid() && slot.request->referenceCount() > 1;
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

namespace {

// True when the C library reads numbers with '.' as the decimal point, as it does unless the
// process set a numeric locale that says otherwise.
bool decimalPointIsDot()
{
    const char* radix = nl_langinfo(RADIXCHAR);
    return radix && radix[0] == '.' && radix[1] == 0;
}

// An item of digits with at most one '.' among them after the first ("21.6", "4", "86.39999"):
// what sscanf "%f" reads of it is its correctly rounded value, as from_chars gives it.
bool readPlainDecimal(const char* begin, const char* end, float& value)
{
    if (begin == end || *begin < '0' || *begin > '9')
        return false;
    bool dot = false;
    for (const char* p = begin; p != end; ++p)
    {
        if (*p == '.' && !dot)
            dot = true;
        else if (*p < '0' || *p > '9')
            return false;
    }
    const std::from_chars_result result = std::from_chars(begin, end, value, std::chars_format::fixed);
    return result.ec == std::errc() && result.ptr == end;
}

} // namespace

bool parseRanges(const std::string& text, std::vector<float>& sizes)
{
    const bool plainDecimals = decimalPointIsDot();
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type end = text.find(';', start);
        if (end == std::string::npos)
            return true;
        float value = 0.0f;
        // Plain decimals, the usual items, skip the formatted read; anything else gets it.
        if (!plainDecimals || !readPlainDecimal(text.data() + start, text.data() + end, value))
        {
            const std::string item = text.substr(start, end - start);
            if (std::sscanf(item.c_str(), "%f", &value) != 1)
            {
                std::printf("read center error: %s\n", text.c_str());
                std::fflush(stdout);
                sizes.clear();
                return false;
            }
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

namespace {

// Reaches the paged root's per-file data and the LOD's ranges of another node, so that a root
// nobody else holds can hand them over instead of being copied.
struct PagedLODLists : public osg::PagedLOD
{
    static PerRangeDataList& perRangeData(osg::PagedLOD& plod) { return plod.*(&PagedLODLists::_perRangeDataList); }
    static RangeList& ranges(osg::LOD& lod) { return lod.*(&PagedLODLists::_rangeList); }
};

// The conversion after the shallow copy: sizes, cells and levels.
bool listCells(RoomKeeper& keeper)
{
    std::string ranges;
    if (!keeper.getUserValue("ranges", ranges))
        return false;
    if (!parseRanges(ranges, keeper.cellSizes))
        return false;

    keeper.cells.build(keeper.levels);

    // A size that is not a positive finite number cannot page its level; the other levels page.
    for (int level : keeper.levels)
    {
        if (level < 0 || static_cast<std::size_t>(level) >= keeper.cellSizes.size())
            continue;
        const float size = keeper.cellSizes[level];
        if (!isPositiveFinite(size))
            OSG_NOTICE << "room paging: cell size " << size << " of level " << level << " in \"ranges\" \"" << ranges
                       << "\" is not a positive finite number; the cells of that level are not paged" << std::endl;
    }
    return true;
}

} // namespace

RoomKeeper* toRoomKeeper(osg::Node* node)
{
    osg::PagedLOD* plod = dynamic_cast<osg::PagedLOD*>(node);
    if (!plod)
        return 0;

    osg::ref_ptr<RoomKeeper> keeper = new RoomKeeper(*plod);
    if (!listCells(*keeper))
        return 0;
    return keeper.release();
}

osg::ref_ptr<RoomKeeper> adoptAsRoomKeeper(osg::ref_ptr<osg::Node>& node)
{
    osg::PagedLOD* plod = dynamic_cast<osg::PagedLOD*>(node.get());
    if (!plod)
        return 0;
    if (plod->referenceCount() != 1)
        return toRoomKeeper(plod);

    // The copy takes the lists over instead of copying every file name.
    osg::PagedLOD::PerRangeDataList perRangeData;
    osg::LOD::RangeList ranges;
    perRangeData.swap(PagedLODLists::perRangeData(*plod));
    ranges.swap(PagedLODLists::ranges(*plod));
    osg::ref_ptr<RoomKeeper> keeper = new RoomKeeper(*plod);
    PagedLODLists::perRangeData(*keeper).swap(perRangeData);
    PagedLODLists::ranges(*keeper).swap(ranges);
    node = 0;
    if (!listCells(*keeper))
        return 0;
    return keeper;
}

// ---------------------------------------------------------------------------------------------
// RoomKeeper

RoomKeeper::RoomKeeper(const osg::PagedLOD& source) : osg::PagedLOD(source, osg::CopyOp::SHALLOW_COPY), cells(*this, slots) {}

RoomKeeper::~RoomKeeper() {}

bool RoomKeeper::addChild(osg::Node* child)
{
    if (!osg::PagedLOD::addChild(child))
        return false;
    Arrival arrival;
    arrival.node = child;
    for (unsigned int fi : pendingFiles)
    {
        CellSlots::const_iterator slot = slots.find(fi);
        if (slot != slots.end() && isHeld(slot->second))
            arrival.heldFiles.push_back(fi);
    }
    arrivals.push_back(arrival);
    return true;
}

int RoomKeeper::cellFileIndex(const std::string& key) const
{
    const unsigned int fi = cells.indexOf(key);
    if (fi == CellTable::npos || fi >= getNumFileNames() || getFileName(fi).find(key) == std::string::npos)
        return -1;
    return static_cast<int>(fi);
}

unsigned int RoomKeeper::getNumBrokenCells() const
{
    unsigned int count = 0;
    for (const auto& slot : slots)
        count += slot.second.broken ? 1 : 0;
    return count;
}

namespace {

void stampCell(RoomKeeper& keeper, unsigned int fi, double time, unsigned int frame)
{
    CellSlot& slot = keeper.slots[fi];
    slot.timeStamp = time;
    slot.frameNumber = frame;
    keeper.setTimeStamp(fi, time);
    keeper.setFrameNumber(fi, frame);
    keeper.setMinimumExpiryTime(fi, kCellExpiryTime);
    keeper.setMinimumExpiryFrames(fi, kCellExpiryFrames);
}

} // namespace

bool wrapRoom(RoomKeeper& keeper, osg::Node* child)
{
    if (!child || dynamic_cast<Room*>(child))
        return false;
    // Anything else that arrived and is no LOD is no cell.
    osg::LOD* lod = dynamic_cast<osg::LOD*>(child);
    if (!lod)
    {
        OSG_WARN << "room paging: a loaded cell \"" << child->getName() << "\" is no LOD; it is not drawn" << std::endl;
        return false;
    }

    std::string centerList;
    if (!lod->getUserValue("CenterList", centerList))
    {
        OSG_WARN << "room paging: cell \"" << lod->getName() << "\" has no \"CenterList\"; it is not drawn" << std::endl;
        return false;
    }

    // Only a root named as one of the model's cells, not live already, becomes that cell.
    const unsigned int fi = keeper.cells.indexOf(lod->getName());
    if (fi == CellTable::npos)
    {
        OSG_WARN << "room paging: a loaded cell is named \"" << lod->getName()
                 << "\", which is no cell of this model; it is not drawn" << std::endl;
        return false;
    }
    CellSlot& slot = keeper.slots[fi];
    osg::ref_ptr<Room> live;
    if (slot.room.lock(live))
    {
        OSG_WARN << "room paging: cell \"" << lod->getName() << "\" arrived twice; the copy is not drawn" << std::endl;
        return false;
    }

    osg::ref_ptr<Room> room = new Room(*lod);
    if (!parseCenterList(centerList, room->centers))
        return false;
    slot.room = room.get();
    keeper.replaceChild(child, room.get());
    return true;
}

void requestCell(RoomKeeper& keeper, float weight, osg::NodeVisitor& nv, unsigned int fi)
{
    if (keeper.getDisableExternalChildrenPaging())
        return;
    osg::NodeVisitor::DatabaseRequestHandler* handler = nv.getDatabaseRequestHandler();
    if (!handler || fi >= keeper.getNumFileNames())
        return;
    RoomKeeper::CellSlot& slot = keeper.slots[fi];
    if (slot.broken)
        return;
    const osg::FrameStamp* frameStamp = nv.getFrameStamp();
    if (frameStamp && frameStamp->getReferenceTime() < slot.retryTime)
        return;
    if (slot.pending && slot.request.valid() && slot.request->referenceCount() <= 1)
    {
        // The pager let go of the request since this traversal began: renewing it now would
        // read the file again at once. The next traversal settles the request first.
        slot.lastRequestFrame = frameStamp ? frameStamp->getFrameNumber() : 0;
        return;
    }
    const float priority = weight * keeper.getPriorityScale(fi) + keeper.getPriorityOffset(fi);
    handler->requestNodeFile(keeper.getDatabasePath() + keeper.getFileName(fi), nv.getNodePath(), priority,
                             frameStamp, slot.request, keeper.getDatabaseOptions());
    // Pending once the pager made a request of it (it may refuse new ones). A quick read may be
    // over already, its request let go: the next traversal settles it.
    const bool wasPending = slot.pending;
    slot.pending = slot.request.valid();
    if (slot.pending && !wasPending)
        keeper.pendingFiles.push_back(fi);
    slot.lastRequestFrame = frameStamp ? frameStamp->getFrameNumber() : 0;
}

namespace {

// An arrival this traversal could not make a live cell, and the files it may have come from.
struct UnusableArrival
{
    std::string name;
    std::vector<unsigned int> candidates;
};

// Requests the pager has let go of, for cells that did not become live: either the read failed,
// or what arrived could not be made a live cell. Each unusable arrival is traced to its file: the
// file listing the cell it is named as, else the one file whose request was held when it arrived
// and has been let go since (the pager merges a cell while it still holds its request, and a
// failed read lets go of its request without an arrival). A file traced to an unusable arrival is
// never asked for again (read once, warned once); a file let go of without an arrival is a read
// that failed, asked for again after a few seconds. When the trace stays ambiguous (a read failed
// between another file's merge and this traversal), the files in doubt are asked again one after
// the other, so that each answer is told apart.
void settleReleasedRequests(RoomKeeper& keeper, const osg::FrameStamp* frameStamp, std::vector<UnusableArrival>& unusable)
{
    std::vector<unsigned int> letGo;     // every file whose request was let go of since the last traversal
    std::vector<unsigned int> released;  // those renewed up to the last frame whose cell is not live
    std::size_t kept = 0;
    for (std::size_t k = 0; k < keeper.pendingFiles.size(); ++k)
    {
        const unsigned int fi = keeper.pendingFiles[k];
        RoomKeeper::CellSlot& slot = keeper.slots[fi];
        if (isHeld(slot))
        {
            keeper.pendingFiles[kept++] = fi;
            continue;
        }
        slot.pending = false;
        if (isLive(slot))
            continue;
        letGo.push_back(fi);
        if (frameStamp && slot.lastRequestFrame + 1 == frameStamp->getFrameNumber())
            released.push_back(fi);
    }
    keeper.pendingFiles.resize(kept);
    if (released.empty() && unusable.empty())
        return;

    const auto contains = [](const std::vector<unsigned int>& list, unsigned int fi) {
        return std::find(list.begin(), list.end(), fi) != list.end();
    };
    for (UnusableArrival& arrival : unusable)
    {
        const unsigned int named = keeper.cells.indexOf(arrival.name);
        if (named != CellTable::npos && contains(letGo, named))
        {
            arrival.candidates.assign(1, named);
            continue;
        }
        std::vector<unsigned int> candidates;
        for (unsigned int fi : arrival.candidates)
            if (contains(letGo, fi))
                candidates.push_back(fi);
        arrival.candidates.swap(candidates);
    }

    const auto markBroken = [&keeper](unsigned int fi) {
        RoomKeeper::CellSlot& slot = keeper.slots[fi];
        if (slot.broken)
            return;
        slot.broken = true;
        slot.request = 0;
        OSG_WARN << "room paging: cell file \"" << keeper.getDatabasePath() << keeper.getFileName(fi)
                 << "\" gave no usable cell; it is not requested again" << std::endl;
    };

    // Arrivals traced to one file break that file, which then explains no other arrival.
    std::vector<unsigned int> broken;
    for (bool traced = true; traced;)
    {
        traced = false;
        for (UnusableArrival& arrival : unusable)
        {
            std::vector<unsigned int>& c = arrival.candidates;
            c.erase(std::remove_if(c.begin(), c.end(), [&](unsigned int fi) { return contains(broken, fi); }), c.end());
            if (c.size() != 1)
                continue;
            broken.push_back(c.front());
            markBroken(c.front());
            c.clear();
            traced = true;
        }
    }
    // The files still in doubt; as many arrivals as files means every one of them is broken.
    std::vector<unsigned int> doubtful;
    std::size_t untraced = 0;
    for (const UnusableArrival& arrival : unusable)
    {
        if (arrival.candidates.empty())
            continue;
        ++untraced;
        for (unsigned int fi : arrival.candidates)
            if (!contains(doubtful, fi))
                doubtful.push_back(fi);
    }
    if (untraced >= doubtful.size())
    {
        for (unsigned int fi : doubtful)
            markBroken(fi);
        doubtful.clear();
    }

    const double time = frameStamp ? frameStamp->getReferenceTime() : 0.0;
    const auto askAgainLater = [&](unsigned int fi, double delay) {
        RoomKeeper::CellSlot& slot = keeper.slots[fi];
        slot.retryTime = time + delay;
        slot.request = 0;
    };
    // Spread over one back-off, so that they do not come back together again.
    for (std::size_t k = 0; k < doubtful.size(); ++k)
        askAgainLater(doubtful[k], kReadRetryDelay * (1.0 + double(k) / double(doubtful.size())));
    for (unsigned int fi : released)
    {
        RoomKeeper::CellSlot& slot = keeper.slots[fi];
        if (slot.broken || contains(doubtful, fi))
            continue;
        askAgainLater(fi, kReadRetryDelay);
        if (!slot.readFailed)
            OSG_WARN << "room paging: cell file \"" << keeper.getDatabasePath() << keeper.getFileName(fi)
                     << "\" could not be read; it is asked for again every " << kReadRetryDelay << " s while needed"
                     << std::endl;
        slot.readFailed = true;
    }
}

} // namespace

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

    // Cells that arrived since the last traversal become Rooms, stamped on arrival. What cannot be
    // made a live cell is dropped at once: it is never drawn, and the file it came from is not
    // read again.
    std::vector<UnusableArrival> unusable;
    osg::NodeList dropped;
    for (unsigned int i = 0; i < _children.size(); ++i)
    {
        osg::Node* child = _children[i].get();
        if (dynamic_cast<Room*>(child))
            continue;
        if (wrapRoom(*this, child))
        {
            const int fi = cellFileIndex(_children[i]->getName());
            if (fi >= 0)
                stampCell(*this, static_cast<unsigned int>(fi), time, frame);
            continue;
        }
        UnusableArrival arrival;
        arrival.name = child->getName();
        for (const Arrival& a : arrivals)
        {
            osg::ref_ptr<osg::Node> node;
            if (a.node.lock(node) && node.get() == child)
                arrival.candidates = a.heldFiles;
        }
        unusable.push_back(arrival);
        dropped.push_back(child);
    }
    arrivals.clear();
    for (const osg::ref_ptr<osg::Node>& child : dropped)
    {
        const unsigned int index = getChildIndex(child.get());
        if (index < _children.size())
            osg::Group::removeChildren(index, 1);
    }

    settleReleasedRequests(*this, frameStamp, unusable);

    const osg::Vec3 v = nv.getViewPoint();
    for (std::set<int>::const_iterator level = levels.begin(); level != levels.end(); ++level)
    {
        if (*level < kFirstPagedLevel || *level > kLastPagedLevel)
            continue;
        if (static_cast<std::size_t>(*level) >= cellSizes.size())
            continue;
        const float s = cellSizes[*level];
        if (!isPositiveFinite(s))
            continue;
        const int ix = cellIndexOf(v.x(), s);
        const int iy = cellIndexOf(v.y(), s);
        const int iz = cellIndexOf(v.z(), s);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz)
                {
                    const unsigned int fi = cells.indexOf(*level, ix + dx, iy + dy, iz + dz);
                    if (fi == CellTable::npos)
                        continue;
                    CellSlots::iterator slot = slots.find(fi);
                    osg::ref_ptr<Room> room;
                    if (slot != slots.end() && slot->second.room.lock(room))
                    {
                        if (refresh)
                            stampCell(*this, fi, time, frame);
                        room->accept(nv);
                    }
                    else
                    {
                        const bool centre = dx == 0 && dy == 0 && dz == 0;
                        requestCell(*this, centre ? kCentreCellWeight : kNeighbourCellWeight, nv, fi);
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
        const int fi = cellFileIndex(room->getName());
        if (fi < 0 || getFileName(fi).empty())
            continue;
        CellSlots::const_iterator found = slots.find(static_cast<unsigned int>(fi));
        if (found == slots.end())
            continue;
        const CellSlot& slot = found->second;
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

    const std::size_t count = std::min(_rangeList.size(), _children.size());

    if (_rangeMode == DISTANCE_FROM_EYE_POINT)
    {
        // A range without a centre draws nothing.
        const std::size_t measured = std::min(count, centers.size());
        for (std::size_t i = 0; i < measured; ++i)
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
