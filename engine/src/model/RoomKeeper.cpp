#include "model/RoomKeeper.h"

RoomKeeper::RoomKeeper(const osg::PagedLOD& source) : osg::PagedLOD(source, osg::CopyOp::SHALLOW_COPY) {}
RoomKeeper::~RoomKeeper() {}
void RoomKeeper::traverse(osg::NodeVisitor& nv) { osg::PagedLOD::traverse(nv); }
bool RoomKeeper::removeExpiredChildren(double, unsigned int, osg::NodeList&) { return false; }

Room::Room(const osg::LOD& source) : osg::LOD(source, osg::CopyOp::SHALLOW_COPY) {}
Room::~Room() {}
void Room::traverse(osg::NodeVisitor& nv) { osg::LOD::traverse(nv); }

RoomKeeper* toRoomKeeper(osg::Node*) { return 0; }
