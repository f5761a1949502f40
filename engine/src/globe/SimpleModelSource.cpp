// The "simple" model source of the globe: the model of a layer is read from its url. When the
// globe library cannot read it (an archive, a server it cannot reach), the model is read again
// through osgDB with the engine's options and kept in the engine's file cache, a zip archive's
// model under the same name with the extension "osgb".
#include <osgDB/ConvertUTF>
#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgEarth/ModelSource>
#include <osgEarth/Registry>
#include <osgEarthDrivers/model_simple/SimpleModelOptions>

using namespace osgEarth;
using namespace osgEarth::Drivers;

namespace {

class SimpleModelSource : public ModelSource
{
public:
    explicit SimpleModelSource(const ModelSourceOptions& options) : ModelSource(options), _options(options) {}

protected:
    osg::Node* createModelNode(const Map* map, const osgDB::Options* dbOptions, ProgressCallback* progress) override;

private:
    osg::ref_ptr<osg::Node> readThroughEngineCache() const;

    const SimpleModelOptions _options;
};

osg::ref_ptr<osg::Node> SimpleModelSource::readThroughEngineCache() const
{
    const std::string name = osgDB::convertStringFromUTF8toCurrentCodePage(_options.url()->full());
    osgDB::Registry* registry = osgDB::Registry::instance();
    const osgDB::Options* options = registry->getOptions();
    osgDB::FileCache* fileCache = registry->getFileCache();
    if (!fileCache)
        return osgDB::readRefNodeFile(name, options);

    std::string cacheName = name;
    if (osgDB::getFileExtension(name) == "zip")
        cacheName.replace(cacheName.size() - 3, 3, "osgb");

    if (fileCache->existsInCache(cacheName))
        return fileCache->readNode(cacheName, options, true).getNode();

    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(name, options);
    if (node.valid())
        fileCache->writeNode(*node, cacheName, options);
    return node;
}

osg::Node* SimpleModelSource::createModelNode(const Map*, const osgDB::Options* dbOptions, ProgressCallback* progress)
{
    osg::ref_ptr<osg::Node> result;
    if (_options.node().valid())
    {
        result = _options.node().get();
    }
    else
    {
        osg::ref_ptr<osgDB::Options> localOptions = Registry::instance()->cloneOrCreateOptions(dbOptions);
        localOptions->getDatabasePathList().push_back(osgDB::getFilePath(_options.url()->full()));
        result = _options.url()->getNode(localOptions.get(), progress);

        if (!result.valid())
        {
            result = readThroughEngineCache();
            if (result.valid())
                OSG_NOTICE << "model is read succeed .." << osgDB::getSimpleFileName(_options.url()->full()) << std::endl;
        }
    }
    // Placement on the map (location, ranges, priority) belongs to the globe library's layer.
    return result.release();
}

class SimpleModelSourceDriver : public ModelSourceDriver
{
public:
    SimpleModelSourceDriver() { supportsExtension("osgearth_model_simple", "osgEarth simple model plugin"); }

    const char* className() const override { return "osgEarth simple model plugin"; }

    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override
    {
        if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
            return ReadResult::FILE_NOT_HANDLED;
        return new SimpleModelSource(getModelSourceOptions(options));
    }
};

osgDB::RegisterReaderWriterProxy<SimpleModelSourceDriver> g_simpleModelSourceDriverProxy;

} // namespace
