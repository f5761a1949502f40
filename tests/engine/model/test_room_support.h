#ifndef LUMORA_TESTS_ROOM_SUPPORT_H
#define LUMORA_TESTS_ROOM_SUPPORT_H

// Small fixtures for the room-paging and model-format tests: captured log lines, a visitor with a
// chosen view point, a request handler that stands in for the database pager, and cell models.

#include "BoxGeode.h"
#include "model/RoomKeeper.h"

#include <PagedModel.h>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Notify>
#include <osg/PagedLOD>
#include <osg/ShapeDrawable>
#include <osg/ValueObject>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace roomtest {

// Collects the notifier's lines while it lives and restores the previous handler after.
class LogCapture
{
public:
    LogCapture() : handler(new Handler), previousLevel(osg::getNotifyLevel())
    {
        previous = osg::getNotifyHandler();
        osg::setNotifyLevel(osg::NOTICE);
        osg::setNotifyHandler(handler.get());
    }
    ~LogCapture()
    {
        osg::setNotifyHandler(previous.get());
        osg::setNotifyLevel(previousLevel);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(handler->mutex);
        return handler->lines;
    }
    // Lines that contain text.
    std::vector<std::string> linesWith(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

private:
    struct Handler : public osg::NotifyHandler
    {
        void notify(osg::NotifySeverity, const char* message) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::string text(message);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            lines.push_back(text);
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    osg::ref_ptr<Handler> handler;
    osg::ref_ptr<osg::NotifyHandler> previous;
    osg::NotifySeverity previousLevel;
};

// A visitor that sees the scene from a chosen point and records the geodes it reaches.
class ProbeVisitor : public osg::NodeVisitor
{
public:
    ProbeVisitor(const osg::Vec3& eye, TraversalMode mode = TRAVERSE_ACTIVE_CHILDREN, VisitorType type = CULL_VISITOR)
        : osg::NodeVisitor(type, mode), eye(eye)
    {
    }
    osg::Vec3 getEyePoint() const override { return eye; }
    osg::Vec3 getViewPoint() const override { return eye; }
    float getDistanceToViewPoint(const osg::Vec3& pos, bool) const override { return (pos - eye).length(); }
    void apply(osg::Geode& geode) override { reached.push_back(geode.getName()); }

    void setFrame(unsigned int frame, double time)
    {
        if (!stamp.valid())
            stamp = new osg::FrameStamp;
        stamp->setFrameNumber(frame);
        stamp->setReferenceTime(time);
        setFrameStamp(stamp.get());
    }

    osg::Vec3 eye;
    std::vector<std::string> reached;
    osg::ref_ptr<osg::FrameStamp> stamp;
};

// Stands in for the database pager: records each request, and like the pager keeps a request
// slot's handle while the file is "being read" and reuses a handle it is given again.
class RecordingPager : public osg::NodeVisitor::DatabaseRequestHandler
{
public:
    struct Request
    {
        std::string fileName;
        float priority;
    };

    void requestNodeFile(const std::string& fileName, osg::NodePath&, float priority, const osg::FrameStamp*,
                         osg::ref_ptr<osg::Referenced>& databaseRequest, const osg::Referenced*) override
    {
        requests.push_back(Request{fileName, priority});
        if (!databaseRequest.valid())
        {
            databaseRequest = new osg::Referenced;
            ++newRequests[fileName];
        }
        inFlight[fileName] = databaseRequest;
    }

    // The pager's merge: it writes its stamps into the slot numbered by the parent's child count
    // (and clears that slot's request), appends the loaded node, and then lets go of the request.
    void deliver(osg::PagedLOD& parent, const std::string& fileName, osg::Node* loaded, double time, unsigned int frame)
    {
        const unsigned int slot = parent.getNumChildren();
        parent.setTimeStamp(slot, time);
        parent.setFrameNumber(slot, frame);
        parent.getDatabaseRequest(slot) = 0;
        parent.addChild(loaded);
        inFlight.erase(fileName);
    }

    // A read that gave nothing: the pager lets go of the request without a merge.
    void fail(const std::string& fileName) { inFlight.erase(fileName); }

    std::vector<Request> requests;
    std::map<std::string, int> newRequests;
    std::map<std::string, osg::ref_ptr<osg::Referenced> > inFlight;
};

// A cell root named key holding one box geode named key + ":box" at centre, drawn from 0 to far.
inline osg::ref_ptr<osg::LOD> simpleCell(const std::string& key, const osg::Vec3& centre, float far = 1.0e6f)
{
    lumora::CellChild child;
    child.node = boxGeode(key + ":box", centre);
    child.center = centre;
    child.maxRange = far;
    return lumora::makeCell(key, std::vector<lumora::CellChild>(1, child));
}

// A paged root listing the given cell keys as "<key>.osgb" with the given "ranges" text.
inline osg::ref_ptr<osg::PagedLOD> pagedRoot(const std::vector<std::string>& keys, const std::string& ranges,
                                             float radius = 1000.0f)
{
    std::vector<std::string> files;
    for (const std::string& key : keys)
        files.push_back(key + ".osgb");
    osg::ref_ptr<osg::PagedLOD> root = lumora::makePagedRoot(files, std::vector<float>(), osg::Vec3(), radius);
    root->setUserValue("ranges", ranges);
    return root;
}

// A keeper over the given keys; fails the test's expectations when the conversion fails.
inline osg::ref_ptr<RoomKeeper> keeperOver(const std::vector<std::string>& keys, const std::string& ranges)
{
    osg::ref_ptr<osg::PagedLOD> root = pagedRoot(keys, ranges);
    return toRoomKeeper(root.get());
}

// Names of the keeper's children in child order.
inline std::vector<std::string> childNames(const osg::Group& group)
{
    std::vector<std::string> names;
    for (unsigned int i = 0; i < group.getNumChildren(); ++i)
        names.push_back(group.getChild(i)->getName());
    return names;
}

} // namespace roomtest

#endif
