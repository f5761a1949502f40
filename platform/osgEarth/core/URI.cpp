/*
 * Resolves locations against a referrer and reads nodes and images from local files through osgDB.
 * A URI stores both the location as given and the path resolved through its context.
 */
#include <osgEarth/URI>

#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>

namespace osgEarth {

std::string URIContext::getOSGPath(const std::string& target) const
{
    if (target.empty() || _referrer.empty() || osgDB::containsServerAddress(target) ||
        osgDB::isAbsolutePath(target))
        return target;
    const std::string folder = osgDB::getFilePath(_referrer);
    if (folder.empty())
        return target;
    if (osgDB::containsServerAddress(_referrer))
        return folder + "/" + target;
    return osgDB::concatPaths(folder, target);
}

URI::URI(const std::string& location, const URIContext& context)
    : _baseURI(location), _fullURI(context.getOSGPath(location)), _context(context)
{
}

bool URI::isRemote() const
{
    return osgDB::containsServerAddress(_fullURI);
}

// Empty or remote locations return null without any read; the progress callback is not used.
osg::Node* URI::getNode(const osgDB::Options* options, ProgressCallback*) const
{
    if (_fullURI.empty() || isRemote())
        return 0;
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(_fullURI, options);
    return node.release();
}

osg::Image* URI::getImage(const osgDB::Options* options, ProgressCallback*) const
{
    if (_fullURI.empty() || isRemote())
        return 0;
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(_fullURI, options);
    return image.release();
}

} // namespace osgEarth
