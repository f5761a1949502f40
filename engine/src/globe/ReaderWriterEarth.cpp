// Earth files: the map of a globe as XML. A version-2 map may also hold "kvlayer" elements,
// each of which becomes a key-value layer of the map.
#include "cache/ServerAddressList.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/KvLayer>
#include <osgEarth/Map>
#include <osgEarth/MapNode>
#include <osgEarth/MapNodeOptions>
#include <osgEarth/MaskLayer>
#include <osgEarth/ModelLayer>
#include <osgEarth/XmlUtils>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

using namespace osgEarth;

namespace {

// Adds the earth file's extra data folders to the registry's data-file path list. The list is
// searched by every pager thread: it changes only under the engine's file-search lock, and a
// folder already on it is not added again, so reading the same files again and again leaves
// the list as it was.
void addDataFilePaths(const Config& optionsConf)
{
    // Gathers every non-empty "url" under every "osg_file_paths" child first, so the lock is taken
    // only when there is something to add.
    std::vector<std::string> folders;
    for (const Config& paths : optionsConf.children("osg_file_paths"))
        for (const Config& url : paths.children("url"))
            if (!url.value().empty())
                folders.push_back(url.value());
    if (folders.empty())
        return;
    // Called before the lock is taken and before the list is touched.
    bim::installLockedFileSearch();
    std::lock_guard<std::mutex> lock(bim::serverAddressMutex());
    osgDB::FilePathList& list = osgDB::Registry::instance()->getDataFilePathList();
    // The duplicate check compares exact strings, so two spellings of one folder are both added.
    for (const std::string& folder : folders)
        if (std::find(list.begin(), list.end(), folder) == list.end())
            list.push_back(folder);
}

// The tile-source layers of the map element: "image", then "elevation" and "heightfield";
// imageTileSize and elevationTileSize, when given, are the tile sizes of layers that name none.
void addTileLayers(const Config& conf, Map& map, const char* imageTileSize, const char* elevationTileSize)
{
    // Each layer gets its own copy of the element, so adding the default size never changes the
    // parsed map config.
    for (const Config& child : conf.children("image"))
    {
        Config layerConf = child;
        if (imageTileSize)
            layerConf.add("default_tile_size", imageTileSize);
        ImageLayerOptions options{ConfigOptions(layerConf)};
        options.name() = layerConf.value("name");
        options.driver() = TileSourceOptions(ConfigOptions(layerConf));
        map.addImageLayer(new ImageLayer(options));
    }
    // "heightfield" elements become elevation layers exactly like "elevation" elements, after all
    // of them.
    for (const char* kind : {"elevation", "heightfield"})
    {
        for (const Config& child : conf.children(kind))
        {
            Config layerConf = child;
            if (elevationTileSize)
                layerConf.add("default_tile_size", elevationTileSize);
            ElevationLayerOptions options{ConfigOptions(layerConf)};
            options.name() = layerConf.value("name");
            options.driver() = TileSourceOptions(ConfigOptions(layerConf));
            map.addElevationLayer(new ElevationLayer(options));
        }
    }
}

void addModelLayers(const Config& conf, Map& map)
{
    for (const Config& child : conf.children("model"))
    {
        ModelLayerOptions options{ConfigOptions(child)};
        options.name() = child.value("name");
        options.driver() = ModelSourceOptions(ConfigOptions(child));
        map.addModelLayer(new ModelLayer(options));
    }
}

// The mask source options are built from the layer options rather than straight from the element,
// unlike the other layer kinds.
void addMaskLayers(const Config& conf, Map& map)
{
    for (const Config& child : conf.children("mask"))
    {
        MaskLayerOptions options{ConfigOptions(child)};
        options.name() = child.value("name");
        options.driver() = MaskSourceOptions(options);
        map.addTerrainMaskLayer(new MaskLayer(options));
    }
}

// Version-1 maps: terrain, cache and map-node settings lie directly under the map element,
// and layers come in four kinds.
class EarthFileSerializer1
{
public:
    MapNode* deserialize(const Config& conf) const
    {
        Config mapOptionsConf, terrainOptionsConf, mapNodeOptionsConf;
        // The three new configs share the map's referrer so relative paths inside them resolve
        // against the earth file's location.
        mapOptionsConf.setReferrer(conf.referrer());
        terrainOptionsConf.setReferrer(conf.referrer());
        mapNodeOptionsConf.setReferrer(conf.referrer());
        if (conf.hasValue("name"))
            mapOptionsConf.update("name", conf.value("name"));
        if (conf.hasValue("type"))
            mapOptionsConf.update("type", conf.value("type"));

        static const char* const terrainKeys[] = {"vertical_scale", "sample_ratio", "min_tile_range_factor",
                                                  "normalize_edges", "combine_layers", "loading_policy",
                                                  "max_lod", "lighting"};
        // Each direct child is routed by key; layer elements and any other keys fall through here
        // and are read by the add*Layers calls below.
        for (const Config& child : conf.children())
        {
            const std::string& key = child.key();
            if (key == "profile")
                mapOptionsConf.add(child);
            else if (key == "cache")
            {
                // A cache names its driver by "type", the file-system cache when it has none.
                Config cacheConf = child;
                // Example: a cache element with type "leveldb" gets driver "leveldb"; one with no
                // type gets "filesystem".
                cacheConf.set("driver", child.hasValue("type") ? child.value("type") : std::string("filesystem"));
                mapOptionsConf.add(cacheConf);
            }
            else if (key == "proxy" || key == "cache_only")
                mapNodeOptionsConf.add(child);
            else if (std::find(std::begin(terrainKeys), std::end(terrainKeys), key) != std::end(terrainKeys))
                terrainOptionsConf.add(child);
            else if (key == "layering_technique" && child.value() == "multipass")
                terrainOptionsConf.update("compositor", "multipass");
        }

        MapNodeOptions mapNodeOptions{ConfigOptions(mapNodeOptionsConf)};
        mapNodeOptions.setTerrainOptions(TerrainOptions(ConfigOptions(terrainOptionsConf)));
        osg::ref_ptr<Map> map = new Map(MapOptions(ConfigOptions(mapOptionsConf)));

        // Version-1 image layers default to 256-pixel tiles and elevation layers to 16.
        addTileLayers(conf, *map, "256", "16");
        addModelLayers(conf, *map);
        addMaskLayers(conf, *map);
        return new MapNode(map.get(), mapNodeOptions);
    }
};

// Version-2 maps (any version other than "1"): options under "options", the layers of every
// kind, and "kvlayer" elements.
class EarthFileSerializer2
{
public:
    MapNode* deserialize(const Config& conf) const
    {
        // Map options and map-node options are both read from the same "options" child; a missing
        // child gives empty options.
        const Config optionsConf = conf.child("options");
        MapOptions mapOptions{ConfigOptions(optionsConf)};
        // Attributes on the map element override any name or type given under "options".
        if (conf.hasValue("name"))
            mapOptions.name() = conf.value("name");
        if (conf.hasValue("type"))
            mapOptions.coordSysType() = conf.value("type");
        const MapNodeOptions mapNodeOptions{ConfigOptions(optionsConf)};

        osg::ref_ptr<Map> map = new Map(mapOptions);

        addTileLayers(conf, *map, 0, 0);
        addModelLayers(conf, *map);
        // Key-value layers are added after model layers and before mask layers.
        for (const Config& child : conf.children("kvlayer"))
        {
            KvLayerOptions options{ConfigOptions(child)};
            options.name() = child.value("name");
            options.driver() = KvLayerSourceOptions(ConfigOptions(child));
            map->addKvLayer(new KvLayer(options));
        }
        addMaskLayers(conf, *map);

        // Runs only after the layers are built, so it sits outside the layer loops and touches the
        // shared path list once per read.
        addDataFilePaths(optionsConf);

        osg::ref_ptr<MapNode> mapNode = new MapNode(map.get(), mapNodeOptions);
        // The "external" block is kept as it stands on the map node, and serialize writes it back
        // out.
        const Config external = conf.child("external");
        if (!external.empty())
            mapNode->externalConfig() = external;
        return mapNode.release();
    }

    // Key-value layers are not written: they live only in the map that read them.
    Config serialize(MapNode* input) const
    {
        Config mapConf("map");
        mapConf.set("version", "2");
        // A null node or a node without a map still yields a valid map element carrying only its
        // version.
        if (!input || !input->getMap())
            return mapConf;
        const Map* map = input->getMap();
        const MapOptions& mapOptions = map->getInitialMapOptions();
        mapConf.updateIfSet("name", mapOptions.name());
        mapConf.updateIfSet("type", mapOptions.coordSysType());

        // Map and map-node options are merged into one "options" block; name and type are removed
        // because they are written as map attributes.
        Config optionsConf = mapOptions.getConfig();
        optionsConf.merge(input->getMapNodeOptions().getConfig());
        optionsConf.remove("name");
        optionsConf.remove("type");
        optionsConf.key() = "options";
        // An empty options block is left out, so a default map writes no "options" element.
        if (!optionsConf.children().empty())
            mapConf.add(optionsConf);

        ImageLayerVector images;
        map->getImageLayers(images);
        for (const osg::ref_ptr<ImageLayer>& layer : images)
            mapConf.add("image", layerConfig(layer->getImageLayerOptions().getConfig(), layer->getName(),
                                             layer->getInitialOptions().driver()));
        ElevationLayerVector elevations;
        map->getElevationLayers(elevations);
        // Elevation layers are always written as "elevation", so a layer read from a "heightfield"
        // element comes back under the other key.
        for (const osg::ref_ptr<ElevationLayer>& layer : elevations)
            mapConf.add("elevation", layerConfig(layer->getElevationLayerOptions().getConfig(), layer->getName(),
                                                 layer->getInitialOptions().driver()));
        ModelLayerVector models;
        map->getModelLayers(models);
        for (const osg::ref_ptr<ModelLayer>& layer : models)
            mapConf.add("model", layerConfig(layer->getModelLayerOptions().getConfig(), layer->getName(),
                                             layer->getModelLayerOptions().driver()));
        MaskLayerVector masks;
        map->getTerrainMaskLayers(masks);
        for (const osg::ref_ptr<MaskLayer>& layer : masks)
            mapConf.add("mask", layerConfig(layer->getMaskLayerOptions().getConfig(), layer->getName(),
                                            layer->getMaskLayerOptions().driver()));

        if (!input->externalConfig().empty())
            mapConf.add("external", input->externalConfig());
        return mapConf;
    }

private:
    // Stamps the layer name and, when one is set and non-empty, the driver name onto a copy of the
    // layer's config.
    template<typename D>
    static Config layerConfig(Config conf, const std::string& name, const optional<D>& driver)
    {
        conf.set("name", name);
        if (driver.isSet() && !driver->getDriver().empty())
            conf.set("driver", driver->getDriver());
        return conf;
    }
};

// True when the elements of an XML text nest deeper than limit levels. A quick look that
// needs no parse: tags are counted as they open and close, skipping comments, CDATA,
// declarations and quoted attribute values. Deeper files are refused before the XML reader
// (which may recurse once per level) ever sees them.
bool nestsDeeperThan(const std::string& text, unsigned limit)
{
    // Example with a limit of 1: "<a><b/></a>" reaches depth 1 and gives false, while
    // "<a><b></b></a>" reaches depth 2 and gives true.
    unsigned depth = 0;
    std::string::size_type pos = 0;
    const std::string::size_type size = text.size();
    while ((pos = text.find('<', pos)) != std::string::npos)
    {
        // Comments, CDATA sections and "<?"/"<!" declarations are skipped whole, so tags inside
        // them are never counted.
        if (text.compare(pos, 4, "<!--") == 0)
            pos = text.find("-->", pos + 4);
        else if (text.compare(pos, 9, "<![CDATA[") == 0)
            pos = text.find("]]>", pos + 9);
        else if (pos + 1 < size && (text[pos + 1] == '?' || text[pos + 1] == '!'))
            pos = text.find('>', pos + 2);
        else if (pos + 1 < size && text[pos + 1] == '/')
        {
            // A stray closing tag at depth 0 does not underflow the count.
            if (depth > 0)
                --depth;
            pos = text.find('>', pos + 2);
        }
        else
        {
            // An opening tag: find its end past quoted values; "/>" closes it at once.
            std::string::size_type at = pos + 1;
            char quote = 0;
            for (; at < size; ++at)
            {
                const char c = text[at];
                // Inside a quoted value only the matching quote ends it, so a '>' in an attribute
                // value does not end the tag.
                if (quote)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            // An opening tag that never closes is left for the XML reader to refuse.
            if (at >= size)
                return false;
            // A self-closing tag ends in "/>" and adds no level.
            if (text[at - 1] != '/' && ++depth > limit)
                return true;
            pos = at;
        }
        // An unterminated comment, CDATA section, declaration or closing tag ends the scan with
        // false.
        if (pos == std::string::npos)
            return false;
        // Steps past the '>' (or the first character of "-->" or "]]>"), and the next search
        // starts from there.
        ++pos;
    }
    return false;
}

class ReaderWriterEarth : public osgDB::ReaderWriter
{
public:
    ReaderWriterEarth() { supportsExtension("earth", "osgEarth earth file"); }

    const char* className() const override { return "OSG Earth ReaderWriter"; }

    // Matching ignores case, so "EARTH" is accepted too.
    bool acceptsExtension(const std::string& extension) const override
    {
        return osgDB::equalCaseInsensitive(extension, "earth");
    }

    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override
    {
        return readNode(fileName, options);
    }

    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override
    {
        if (!acceptsExtension(osgDB::getFileExtension(fileName)))
            return ReadResult::FILE_NOT_HANDLED;
        // The name is searched for along the data-file paths, and the real path of the match
        // becomes the referrer for relative URIs in the file.
        const std::string path = osgDB::findDataFile(fileName, options);
        if (path.empty())
            return ReadResult::FILE_NOT_FOUND;
        std::ifstream in(path.c_str(), std::ios::binary);
        if (!in)
            return ReadResult::ERROR_IN_READING_FILE;
        return readMap(in, osgDB::getRealPath(path));
    }

    ReadResult readNode(std::istream& in, const osgDB::Options* options) const override
    {
        // A stream has no path of its own, so a name in the first database path stands in as the
        // referrer; without one the referrer is empty.
        const std::string referrer = options && !options->getDatabasePathList().empty()
                                         ? osgDB::concatPaths(options->getDatabasePathList().front(), "stream.earth")
                                         : std::string();
        return readMap(in, referrer);
    }

    WriteResult writeNode(const osg::Node& node, const std::string& fileName, const osgDB::Options* options) const override
    {
        if (!acceptsExtension(osgDB::getFileExtension(fileName)))
            return WriteResult::FILE_NOT_HANDLED;
        std::ofstream out(fileName.c_str(), std::ios::binary);
        if (!out)
            return WriteResult::ERROR_IN_WRITING_FILE;
        return writeNode(node, out, options);
    }

    WriteResult writeNode(const osg::Node& node, std::ostream& out, const osgDB::Options*) const override
    {
        // Searches the given node for a map node, so a larger scene holding a map can be written.
        MapNode* mapNode = MapNode::findMapNode(const_cast<osg::Node*>(&node));
        if (!mapNode)
            return WriteResult("no map node in the scene to write");
        // Always writes the version-2 form, whatever version the map was read from.
        osg::ref_ptr<XmlDocument> doc = new XmlDocument(EarthFileSerializer2().serialize(mapNode));
        doc->store(out);
        // The stream state after storing decides between FILE_SAVED and a write error.
        return out ? WriteResult::FILE_SAVED : WriteResult::ERROR_IN_WRITING_FILE;
    }

private:
    static ReadResult readMap(std::istream& in, const std::string& referrer)
    {
        // The whole stream is read into memory so it can be scanned for depth first and then
        // parsed from a second stream.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (nestsDeeperThan(text, XmlDocument::maxDepth()))
        {
            OSG_WARN << "[osgEarth] earth file " << referrer << " nests its elements deeper than "
                     << XmlDocument::maxDepth() << " levels: not read" << std::endl;
            return ReadResult("the earth file nests its elements too deep");
        }
        std::istringstream textIn(text);
        osg::ref_ptr<XmlDocument> doc = XmlDocument::load(textIn, URIContext(referrer));
        if (!doc.valid())
            return ReadResult("the earth file is not well-formed XML");
        const Config docConf = doc->getConfig();
        // A "map" root is preferred, and "earth" is accepted in its place.
        const Config* mapConf = docConf.child_ptr("map");
        if (!mapConf)
            mapConf = docConf.child_ptr("earth");
        if (!mapConf)
            return ReadResult("the earth file holds no map");
        // Only the exact value "1" selects the old format; a missing or any other version is read
        // as version 2.
        if (mapConf->value("version") == "1")
            return EarthFileSerializer1().deserialize(*mapConf);
        return EarthFileSerializer2().deserialize(*mapConf);
    }
};

// Registers the reader-writer with osgDB when the library is loaded.
osgDB::RegisterReaderWriterProxy<ReaderWriterEarth> g_readerWriterEarthProxy;

} // namespace
