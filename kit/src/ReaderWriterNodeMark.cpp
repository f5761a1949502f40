// The "nodemark" pseudo-loader: reading name.nodemark reads "name" and applies the highlight
// visitor found in the read's options to it, so that configured elements are tinted in every cell
// the database pager brings in, and the cell's own paged children are marked in turn.
#include <TqEarthKits/MarkNodeHighLightVistor.h>

#include <osg/Notify>
#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <exception>

namespace {

const char* const kNodeMarkExtension = "nodemark";
const char* const kHighlightVisitorKey = "HighLightVistor";

// Native-format readers trust the counts in a file and may throw on a damaged one; a read that
// throws is a read that failed.
osg::ref_ptr<osg::Node> readRealFile(const std::string& fileName, const osgDB::Options* options)
{
    try
    {
        return osgDB::readRefNodeFile(fileName, options);
    }
    catch (const std::exception& e)
    {
        OSG_WARN << "nodemark: reading " << fileName << " failed: " << e.what() << std::endl;
    }
    return 0;
}

osg::ref_ptr<osg::Node> readCacheEntry(osgDB::FileCache& cache, const std::string& cacheName,
                                       const osgDB::Options* options)
{
    try
    {
        osgDB::ReaderWriter::ReadResult rr = cache.readNode(cacheName, options, true);
        return rr.getNode();
    }
    catch (const std::exception& e)
    {
        OSG_WARN << "nodemark: cache entry of " << cacheName << " failed: " << e.what() << std::endl;
    }
    return 0;
}

// The name a cell is cached under: zip archives are kept as the model they hold.
std::string cacheNameOf(const std::string& realName)
{
    std::string cacheName = realName;
    if (osgDB::getFileExtension(cacheName) == "zip")
        cacheName.replace(cacheName.size() - 3, 3, "osgb");
    return cacheName;
}

osgDB::FileCache* registryFileCache()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::Options* options = registry->getOptions();
    if (options && options->getFileCache())
        return options->getFileCache();
    return registry->getFileCache();
}

} // namespace

class OSGEarthShaderGenPseudoLoader : public osgDB::ReaderWriter
{
public:
    OSGEarthShaderGenPseudoLoader()
    {
        supportsExtension(kNodeMarkExtension, "ShaderGen pseudoloader");
    }

    bool acceptsExtension(const std::string& extension) const override
    {
        return osgDB::equalCaseInsensitive(extension, kNodeMarkExtension);
    }

    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override
    {
        return readNode(fileName, options);
    }

    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override
    {
        if (!acceptsExtension(osgDB::getFileExtension(fileName)))
            return ReadResult::FILE_NOT_HANDLED;

        const std::string realName = osgDB::getNameLessExtension(fileName);
        // The real file is always read with the registry's options; the options of this read
        // only carry the highlight visitor.
        const osgDB::Options* registryOptions = osgDB::Registry::instance()->getOptions();

        osg::ref_ptr<osg::Node> node;
        osg::ref_ptr<osgDB::FileCache> cache = registryFileCache();
        const std::string cacheName = cacheNameOf(realName);
        if (cache.valid() && cache->isFileAppropriateForFileCache(cacheName))
        {
            if (cache->existsInCache(cacheName))
            {
                node = readCacheEntry(*cache, cacheName, registryOptions);
                if (!node.valid())
                    OSG_NOTICE << "nodemark: cache entry of " << cacheName << " does not read, fetching it again" << std::endl;
            }
            if (!node.valid())
            {
                node = readRealFile(realName, registryOptions);
                if (node.valid())
                    cache->writeNode(*node, cacheName, registryOptions); // a failed store only costs a later fetch
            }
        }
        else
        {
            node = readRealFile(realName, registryOptions);
        }

        if (!node.valid())
            return ReadResult::ERROR_IN_READING_FILE;

        const void* stored = options ? options->getPluginData(kHighlightVisitorKey) : 0;
        if (stored)
        {
            // Pager threads read at the same time: each read traverses a visitor of its own, made
            // from the stored names, which nobody changes once they are published.
            const TqEarthUtil::MarkNodeHighLightVistor* published =
                static_cast<const TqEarthUtil::MarkNodeHighLightVistor*>(stored);
            osg::ref_ptr<TqEarthUtil::MarkNodeHighLightVistor> visitor = new TqEarthUtil::MarkNodeHighLightVistor;
            visitor->addHighlightNodeNames(published->nodeNames);
            node->accept(*visitor);
            if (visitor->found)
                OSG_NOTICE << fileName << " load node MarkNodeHighLightVistor" << std::endl;
        }

        return ReadResult(node.get(), ReadResult::FILE_LOADED);
    }

protected:
    ~OSGEarthShaderGenPseudoLoader() override {}
};

// Registered with the osgDB registry while the kit library is loaded.
static osgDB::RegisterReaderWriterProxy<OSGEarthShaderGenPseudoLoader> s_nodeMarkProxy;
