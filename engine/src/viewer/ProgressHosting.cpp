// Construction progress playback hosted by the engine: the playback model read through the file
// cache, the control over it under the root, its texts on the screen.
#include <bim/osgMainApp.h>

#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <exception>

namespace {

// The file-cache name of a model: the path itself, or for a zip archive the path with ".osgb"
// in place of its extension (archives are cached as OpenSceneGraph binary files).
std::string cacheNameOf(const std::string& path)
{
    if (osgDB::getLowerCaseFileExtension(path) == "zip")
        return osgDB::getNameLessExtension(path) + ".osgb";
    return path;
}

osg::Node* readFromSource(const std::string& path, const osgDB::Options* options)
{
    try
    {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path, options);
        return node.release();
    }
    catch (const std::exception& e)
    {
        OSG_INFO << "readNodeFile " << path << ": " << e.what() << std::endl;
        return 0;
    }
}

} // namespace

bool osgMainApp::loadProgressControl(const std::string& path, const std::string& tasksJson, const std::string& idsJson)
{
    OSG_INFO << "loadProgressControl:" << std::endl;
    OSG_INFO << "path:" << path << std::endl;
    OSG_INFO << "tasks:" << tasksJson << std::endl;
    OSG_INFO << "ids:" << idsJson << std::endl;

    if (path.empty() || tasksJson.empty() || idsJson.empty())
        return false;

    osg::ref_ptr<osg::Node> node = readNodeCached(path);
    if (!node.valid())
    {
        OSG_INFO << "readNodeFile failed!" << std::endl;
        return false;
    }

    osg::ref_ptr<ProgressControl> created = ProgressControl::create(node.get(), tasksJson, idsJson, 1, true);

    detachProgressControl();
    progressControl = created;

    if (!progressControl.valid())
    {
        OSG_INFO << "create Progress Control failed!" << std::endl;
        return false;
    }

    progressControl->taskTextCallback = [this](const std::string& text) { showTaskText(text); };
    progressControl->noteTextCallback = [this](const std::string& text) { showNoteText(text); };
    root->addChild(progressControl.get());

    OSG_INFO << "loadProgressControl done" << std::endl;
    return true;
}

bool osgMainApp::loadProgressControlTasks(const std::string& tasksJson, int flags)
{
    OSG_INFO << "loadProgressControlTasks:[" << tasksJson << "][" << flags << "]" << std::endl;
    if (!progressControl.valid())
        return false;
    // True only when the control took the text: a rejected text is not a success.
    return progressControl->loadTasks(tasksJson, flags);
}

ProgressControl* osgMainApp::getProgressControl()
{
    return progressControl.get();
}

void osgMainApp::detachProgressControl()
{
    if (!progressControl.valid())
        return;
    // A replaced or released control stops: no more reports to the screen texts or the page, no
    // more date steps, and it leaves every scene it was put in (the root, and whatever a globe
    // plug-in hung it under).
    progressControl->taskTextCallback = nullptr;
    progressControl->noteTextCallback = nullptr;
    progressControl->todayCallback = nullptr;
    progressControl->stop();
    while (progressControl->getNumParents() > 0)
        progressControl->getParent(0)->removeChild(progressControl.get());
    progressControl = 0;
}

osg::Node* osgMainApp::readNodeCached(std::string path)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    const osgDB::Options* options = registry->getOptions();
    osgDB::FileCache* fileCache = registry->getFileCache();
    if (!fileCache)
        return readFromSource(path, options);

    const std::string name = cacheNameOf(path);
    // Only server addresses go through the cache; a local file is read where it is.
    if (!fileCache->isFileAppropriateForFileCache(name))
        return readFromSource(path, options);

    if (fileCache->existsInCache(name))
    {
        osg::ref_ptr<osg::Node> cached;
        try
        {
            osgDB::ReaderWriter::ReadResult result = fileCache->readNode(name, options, true);
            cached = result.getNode();
        }
        catch (const std::exception& e)
        {
            OSG_INFO << "readNodeCached: " << e.what() << std::endl;
        }
        if (cached.valid())
            return cached.release();
        // A damaged entry is fetched again from its source and written over.
        OSG_INFO << "readNodeCached: cached copy of " << path << " does not read, fetching it again" << std::endl;
    }

    osg::ref_ptr<osg::Node> node = readFromSource(path, options);
    if (node.valid())
        fileCache->writeNode(*node, name, options);
    return node.release();
}

void osgMainApp::showTaskText(const std::string& text)
{
    if (infoLT.valid())
        infoLT->setText(text);
}

void osgMainApp::showNoteText(const std::string& text)
{
    if (infoLB.valid())
        infoLB->setText(text);
}
