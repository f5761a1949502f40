// The "nodemark" pseudo-loader: reading name.nodemark reads "name" and applies the highlight
// visitor found in the read's options to it, so that configured elements are tinted in every cell
// the database pager brings in, and the cell's own paged children are marked in turn.
#include <TqEarthKits/MarkNodeHighLightVistor.h>
#include <TqEarthKits/PublishedHighlightVisitors.h>
#include <TqEarthKits/SharedRegistryOptions.h>

#include "NoticeLine.h"

#include <osg/Notify>
#include <osg/PagedLOD>
#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <exception>
#include <set>
#include <string>

namespace {

const char* const kNodeMarkExtension = "nodemark";
const char* const kHighlightVisitorKey = "HighLightVistor";

// Native-format readers trust the counts in a file and may throw on a damaged one; a read that
// throws is a read that failed. A failure is warned of in one line (this runs on pager threads).
osg::ref_ptr<osg::Node> readRealFile(const std::string& fileName, const osgDB::Options* options)
{
    try
    {
        osgDB::ReaderWriter::ReadResult result = osgDB::Registry::instance()->readNode(fileName, options);
        if (result.validNode())
            return result.getNode();
        if (!result.success())
            TqEarthUtil::warnLine("Error reading file " + fileName + ": " + result.statusMessage());
    }
    catch (const std::exception& e)
    {
        TqEarthUtil::warnLine("nodemark: reading " + fileName + " failed: " + e.what());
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
        TqEarthUtil::warnLine("nodemark: cache entry of " + cacheName + " failed: " + e.what());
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

// Paged nodes of a highlighted cell that have no read options of their own are given the options
// that brought the cell: their cells, read later, find the same visitor (and file cache) there,
// whichever engine's pager reads them and whatever the registry's options say by then.
class HandOnReadOptions : public osg::NodeVisitor
{
public:
    explicit HandOnReadOptions(osgDB::Options* options)
        : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
        , _options(options)
    {
    }

    void apply(osg::PagedLOD& plod) override
    {
        if (!plod.getDatabaseOptions())
            plod.setDatabaseOptions(_options.get());
        traverse(plod);
    }

private:
    osg::ref_ptr<osgDB::Options> _options;
};

// The names to tint of the visitor the read's options name: an engine's visitor while it is
// published, a host's own visitor (never published) as it stands; none for a visitor that has
// been withdrawn, which may be gone.
bool highlightNamesOf(const void* stored, const std::string& fileName, std::set<std::string>& names)
{
    osg::ref_ptr<const TqEarthUtil::MarkNodeHighLightVistor> published;
    switch (TqEarthUtil::PublishedHighlightVisitors::lookup(stored, published))
    {
    case TqEarthUtil::PublishedHighlightVisitors::PUBLISHED:
        names = published->nodeNames;
        return true;
    case TqEarthUtil::PublishedHighlightVisitors::NEVER_PUBLISHED:
        // The read options' contract: the host keeps its visitor alive and unchanged while it reads.
        names = static_cast<const TqEarthUtil::MarkNodeHighLightVistor*>(stored)->nodeNames;
        return true;
    case TqEarthUtil::PublishedHighlightVisitors::WITHDRAWN:
        break;
    }
    TqEarthUtil::warnLine("nodemark: " + fileName +
                          " names a highlight visitor that its engine has withdrawn; the cell is read without highlighting");
    return false;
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
        // Both are taken under the lock the engine replaces them under.
        osg::ref_ptr<const osgDB::Options> registryOptions = TqEarthUtil::SharedRegistryOptions::options();

        osg::ref_ptr<osg::Node> node;
        osg::ref_ptr<osgDB::FileCache> cache = TqEarthUtil::SharedRegistryOptions::fileCache();
        const std::string cacheName = cacheNameOf(realName);
        if (cache.valid() && cache->isFileAppropriateForFileCache(cacheName))
        {
            if (cache->existsInCache(cacheName))
            {
                node = readCacheEntry(*cache, cacheName, registryOptions.get());
                if (!node.valid())
                    TqEarthUtil::noticeLine("nodemark: cache entry of " + cacheName + " does not read, fetching it again");
            }
            if (!node.valid())
            {
                node = readRealFile(realName, registryOptions.get());
                if (node.valid())
                    cache->writeNode(*node, cacheName, registryOptions.get()); // a failed store only costs a later fetch
            }
        }
        else
        {
            node = readRealFile(realName, registryOptions.get());
        }

        if (!node.valid())
            return ReadResult::ERROR_IN_READING_FILE;

        const void* stored = options ? options->getPluginData(kHighlightVisitorKey) : 0;
        std::set<std::string> names;
        if (stored && highlightNamesOf(stored, fileName, names))
        {
            // Pager threads read at the same time: each read traverses a visitor of its own, made
            // from the stored names, which nobody changes while reads use them.
            TqEarthUtil::MarkNodeHighLightVistor visitor;
            visitor.nodeNames.swap(names);
            node->accept(visitor);
            HandOnReadOptions handOn(const_cast<osgDB::Options*>(options));
            node->accept(handOn);
            if (visitor.found)
                TqEarthUtil::noticeLine(fileName + " load node MarkNodeHighLightVistor");
        }

        return ReadResult(node.get(), ReadResult::FILE_LOADED);
    }

protected:
    ~OSGEarthShaderGenPseudoLoader() override {}
};

// Registered with the osgDB registry while the kit library is loaded.
static osgDB::RegisterReaderWriterProxy<OSGEarthShaderGenPseudoLoader> s_nodeMarkProxy;
