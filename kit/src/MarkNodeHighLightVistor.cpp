/*
 * Implements the highlight visitor: the traversal tints geodes whose names match exactly, and it
 * rewrites each PagedLOD file name so that later reads go through the "nodemark" pseudo-loader.
 * Every constructor and the destructor keep a process-wide count of live visitors. Class-level new
 * and delete pass allocation to PublishedHighlightVisitors, which may keep the memory of a
 * withdrawn visitor. Copying and assignment carry the names and the found flag along with the
 * NodeVisitor settings.
 */
#include <TqEarthKits/MarkNodeHighLightVistor.h>

#include "NoticeLine.h"

#include <TqEarthKits/PublishedHighlightVisitors.h>

#include <TqEarthUtil/TqEarthUtil.h>

#include <osg/Geode>
#include <osg/Notify>
#include <osg/PagedLOD>
#include <osgDB/FileNameUtils>

#include <atomic>

namespace TqEarthUtil {
namespace {

const char* const kNodeMarkExtension = "nodemark";
const osg::Vec4f kHighlightColour(1.0f, 0.0f, 0.0f, 1.0f);

// Atomic because visitors are made and destroyed on database pager threads as well as on the
// host's thread.
std::atomic<long> liveVisitors{0};

} // namespace

long MarkNodeHighLightVistor::liveCount()
{
    return liveVisitors.load();
}

void* MarkNodeHighLightVistor::operator new(std::size_t size)
{
    return ::operator new(size);
}

void MarkNodeHighLightVistor::operator delete(void* address)
{
    // The destructor has already run here, so a visitor's names are freed even when its bytes are
    // kept.
    if (address && !PublishedHighlightVisitors::keepsMemoryOf(address))
        ::operator delete(address);
}

MarkNodeHighLightVistor::~MarkNodeHighLightVistor()
{
    --liveVisitors;
}

MarkNodeHighLightVistor::MarkNodeHighLightVistor()
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
    , found(false)
{
    ++liveVisitors;
}

// The found flag is copied too, so a copy of a visitor that has already tinted reports found
// before it traverses anything.
MarkNodeHighLightVistor::MarkNodeHighLightVistor(const MarkNodeHighLightVistor& other)
    : osg::Object(other, osg::CopyOp::SHALLOW_COPY)
    , osg::NodeVisitor(other, osg::CopyOp::SHALLOW_COPY)
    , found(other.found)
    , nodeNames(other.nodeNames)
{
    ++liveVisitors;
}

MarkNodeHighLightVistor& MarkNodeHighLightVistor::operator=(const MarkNodeHighLightVistor& other)
{
    if (this == &other)
        return *this;

    // osg::Object forbids assignment, so the visitor's settings are copied one by one.
    setName(other.getName());
    setVisitorType(other.getVisitorType());
    setTraversalNumber(other.getTraversalNumber());
    // The getters return const pointers and the setters take non-const ones; the frame stamp and
    // request handlers are shared, not copied.
    setFrameStamp(const_cast<osg::FrameStamp*>(other.getFrameStamp()));
    setTraversalMode(other.getTraversalMode());
    setTraversalMask(other.getTraversalMask());
    setNodeMaskOverride(other.getNodeMaskOverride());
    setDatabaseRequestHandler(const_cast<osg::NodeVisitor::DatabaseRequestHandler*>(other.getDatabaseRequestHandler()));
    setImageRequestHandler(const_cast<osg::NodeVisitor::ImageRequestHandler*>(other.getImageRequestHandler()));

    found = other.found;
    nodeNames = other.nodeNames;
    return *this;
}

void MarkNodeHighLightVistor::apply(osg::PagedLOD& plod)
{
    for (unsigned int i = 0; i < plod.getNumFileNames(); ++i)
    {
        const std::string fileName = plod.getFileName(i);
        if (fileName.empty())
            continue; // the PagedLOD's own loaded child
        // The suffix is added only once: "cell.osgb" becomes "cell.osgb.nodemark", and a second
        // pass leaves it as it is.
        if (osgDB::getLowerCaseFileExtension(fileName) != kNodeMarkExtension)
            plod.setFileName(i, fileName + "." + kNodeMarkExtension);
    }
    // Casting to Node dispatches to the plain traverse, which walks the children that are already
    // loaded.
    apply(static_cast<osg::Node&>(plod));
}

void MarkNodeHighLightVistor::apply(osg::Geode& geode)
{
    // The geode is tinted and still traversed, so geodes nested below it are checked as well.
    if (nodeNames.find(geode.getName()) != nodeNames.end())
    {
        setModelHighLight(&geode, kHighlightColour);
        noticeLine("Group child name " + geode.getName());
        found = true;
    }
    traverse(geode);
}

void MarkNodeHighLightVistor::apply(osg::Node& node)
{
    traverse(node);
}

void MarkNodeHighLightVistor::addHighlightNodeNames(const std::set<std::string>& names)
{
    // This replaces the whole set, despite the method's name.
    nodeNames = names;
}

void MarkNodeHighLightVistor::addHighlightNodeName(const std::string& name)
{
    nodeNames.insert(name);
}

void MarkNodeHighLightVistor::printElement()
{
    noticeLine("print element...");
    for (const std::string& name : nodeNames)
        noticeLine(name);
}

void MarkNodeHighLightVistor::setHighlightByFile(const std::string&)
{
}

} // namespace TqEarthUtil
