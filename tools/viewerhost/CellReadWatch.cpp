/*
 * Records which node reads fail by standing in as the osgDB registry's read-file callback.
 * install() wraps whatever callback was there and puts the watch in its place. Each read method
 * then forwards to that wrapped callback, or to the registry's own implementation when there is
 * none. Only readNode looks at its result: a failed node read is reduced to its file by fileOf and
 * stored once, with the first line of the reader's message, in an ordered list and a
 * file-to-reason map. The query methods read the same list and map under one mutex, since the
 * pager's threads add to them.
 */
#include "CellReadWatch.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

osg::ref_ptr<CellReadWatch> CellReadWatch::install()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // The watch holds a reference to the previous callback, which may be null, so it can hand
    // reads on and later restore it in uninstall.
    osg::ref_ptr<CellReadWatch> watch = new CellReadWatch(registry->getReadFileCallback());
    // The registry now holds a reference as well; the returned ref_ptr lets the caller keep the
    // watch alive after it is uninstalled.
    registry->setReadFileCallback(watch.get());
    return watch;
}

void CellReadWatch::uninstall()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // Restores only while the watch is still the registry's callback, so a callback installed
    // after it is not replaced by an older one.
    if (registry->getReadFileCallback() == this)
        registry->setReadFileCallback(_next.get());
}

osgDB::ReaderWriter::ReadResult CellReadWatch::readNode(const std::string& filename, const osgDB::Options* options)
{
    // The read runs first and unchanged, and the watch only inspects the result, so callers get
    // the same ReadResult as without it.
    osgDB::ReaderWriter::ReadResult result = _next.valid()
                                                 ? _next->readNode(filename, options)
                                                 : osgDB::Registry::instance()->readNodeImplementation(filename, options);
    // Any result without a node counts as a failure, whatever its status.
    if (!result.validNode())
    {
        // "a.ive.nodemark" and "a.ive" both give the key "a.ive", so the two reads land on one
        // entry.
        const std::string file = fileOf(filename);
        std::string reason = result.message();
        // When the message has no newline, find gives npos and substr keeps the whole text; an
        // empty message stays empty.
        reason = reason.substr(0, reason.find('\n'));
        // Locked only around the shared list and map, not around the read, so slow reads on
        // several threads do not wait on one another.
        std::lock_guard<std::mutex> lock(_mutex);
        // A later failure of a file already known only fills in its reason when the earlier
        // failure gave none.
        std::map<std::string, std::string>::iterator known = _reasons.find(file);
        // A file enters _failed only on its first failure, which keeps the list distinct and in
        // first-failure order.
        if (known == _reasons.end())
        {
            _failed.push_back(file);
            _reasons[file] = reason;
        }
        else if (known->second.empty())
            known->second = reason;
    }
    return result;
}

osgDB::ReaderWriter::ReadResult CellReadWatch::openArchive(const std::string& filename,
                                                           osgDB::ReaderWriter::ArchiveStatus status,
                                                           unsigned int indexBlockSizeHint,
                                                           const osgDB::Options* options)
{
    // The other read kinds are passed on without being recorded: to the next callback when there
    // is one, else to the registry's implementation.
    if (_next.valid())
        return _next->openArchive(filename, status, indexBlockSizeHint, options);
    return osgDB::Registry::instance()->openArchiveImplementation(filename, status, indexBlockSizeHint, options);
}

osgDB::ReaderWriter::ReadResult CellReadWatch::readObject(const std::string& filename, const osgDB::Options* options)
{
    if (_next.valid())
        return _next->readObject(filename, options);
    return osgDB::Registry::instance()->readObjectImplementation(filename, options);
}

osgDB::ReaderWriter::ReadResult CellReadWatch::readImage(const std::string& filename, const osgDB::Options* options)
{
    if (_next.valid())
        return _next->readImage(filename, options);
    return osgDB::Registry::instance()->readImageImplementation(filename, options);
}

osgDB::ReaderWriter::ReadResult CellReadWatch::readHeightField(const std::string& filename,
                                                               const osgDB::Options* options)
{
    if (_next.valid())
        return _next->readHeightField(filename, options);
    return osgDB::Registry::instance()->readHeightFieldImplementation(filename, options);
}

osgDB::ReaderWriter::ReadResult CellReadWatch::readShader(const std::string& filename, const osgDB::Options* options)
{
    if (_next.valid())
        return _next->readShader(filename, options);
    return osgDB::Registry::instance()->readShaderImplementation(filename, options);
}

osgDB::ReaderWriter::ReadResult CellReadWatch::readScript(const std::string& filename, const osgDB::Options* options)
{
    if (_next.valid())
        return _next->readScript(filename, options);
    return osgDB::Registry::instance()->readScriptImplementation(filename, options);
}

std::vector<std::string> CellReadWatch::failedFiles() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy taken under the lock, so the caller can walk it while reads keep adding
    // failures.
    return _failed;
}

std::size_t CellReadWatch::failedCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _failed.size();
}

std::string CellReadWatch::reasonFor(const std::string& filename) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The query also goes through fileOf, so asking with or without ".nodemark" finds the same
    // reason; an unknown file gives "".
    std::map<std::string, std::string>::const_iterator found = _reasons.find(fileOf(filename));
    return found == _reasons.end() ? std::string() : found->second;
}

void CellReadWatch::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The list and map are cleared together, so a file that fails again after clear() is recorded
    // afresh with its new reason.
    _failed.clear();
    _reasons.clear();
}

std::string CellReadWatch::fileOf(const std::string& filename)
{
    // The extension is compared lower-cased, so ".NodeMark" is stripped too; only the last
    // extension goes, e.g. "b.osgb.nodemark" becomes "b.osgb".
    if (osgDB::getLowerCaseFileExtension(filename) == "nodemark")
        return osgDB::getNameLessExtension(filename);
    return filename;
}
