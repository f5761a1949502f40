// Earth files: the map of a globe as XML. A version-2 map may also hold "kvlayer" elements,
// each of which becomes a key-value layer of the map.
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgEarth/KvLayer>
#include <osgEarth/Layer>
#include <osgEarth/Map>
#include <osgEarth/MapNode>
#include <osgEarth/XmlUtils>

#include <fstream>
#include <sstream>

using namespace osgEarth;

namespace {

// Reads and writes the map element of an earth file.
class EarthFileSerializer
{
public:
    // Version 1 maps: layers of the four published kinds.
    static MapNode* deserializeVersion1(const Config& conf) { return deserialize(conf, false); }
    // Version 2 maps (any version other than "1"): the same, and "kvlayer" elements.
    static MapNode* deserializeVersion2(const Config& conf) { return deserialize(conf, true); }

    // Key-value layers are not written: they live only in the map that read them.
    static Config serialize(const MapNode* mapNode)
    {
        Config mapConf("map");
        mapConf.add("version", "2");
        const Map* map = mapNode->getMap();
        if (!map)
            return mapConf;
        const MapOptions& options = map->getMapOptions();
        if (options.name().isSet())
            mapConf.add("name", options.name().value());
        mapConf.add("type", options.coordSysType().value());

        Config optionsConf = options.getConfig();
        optionsConf.key("options");
        optionsConf.remove("name");
        optionsConf.remove("type");
        if (!optionsConf.children().empty())
            mapConf.add(optionsConf);

        for (const osg::ref_ptr<ImageLayer>& layer : map->imageLayers())
            mapConf.add(layerConfig(*layer));
        for (const osg::ref_ptr<ElevationLayer>& layer : map->elevationLayers())
            mapConf.add(layerConfig(*layer));
        for (const osg::ref_ptr<ModelLayer>& layer : map->modelLayers())
            mapConf.add(layerConfig(*layer));
        for (const osg::ref_ptr<MaskLayer>& layer : map->maskLayers())
            mapConf.add(layerConfig(*layer));

        if (!mapNode->externalConfig().empty())
        {
            Config external = mapNode->externalConfig();
            external.key("external");
            mapConf.add(external);
        }
        return mapConf;
    }

private:
    static Config layerConfig(const ConfiguredLayer& layer)
    {
        Config conf = layer.getConfig();
        conf.key(layer.kind());
        return conf;
    }

    static MapNode* deserialize(const Config& conf, bool withKvLayers)
    {
        MapOptions mapOptions(ConfigOptions(conf.child("options")));
        if (conf.hasValue("name"))
            mapOptions.name() = conf.value("name");
        if (conf.hasValue("type"))
            mapOptions.coordSysType() = conf.value("type");

        osg::ref_ptr<Map> map = new Map(mapOptions);

        for (const Config& child : conf.children("image"))
            map->addImageLayer(new ImageLayer(ConfigOptions(child)));
        for (const Config& child : conf.children("elevation"))
            map->addElevationLayer(new ElevationLayer("elevation", ConfigOptions(child)));
        for (const Config& child : conf.children("heightfield"))
            map->addElevationLayer(new ElevationLayer("heightfield", ConfigOptions(child)));
        for (const Config& child : conf.children("model"))
            map->addModelLayer(new ModelLayer(ConfigOptions(child)));

        if (withKvLayers)
        {
            for (const Config& child : conf.children("kvlayer"))
            {
                KvLayerOptions options{ConfigOptions(child)};
                options.name() = child.value("name");
                options.driver() = KvLayerSourceOptions(ConfigOptions(child));
                map->addKvLayer(new KvLayer(options));
            }
        }

        for (const Config& child : conf.children("mask"))
            map->addTerrainMaskLayer(new MaskLayer(ConfigOptions(child)));

        for (const Config& paths : conf.child("options").children("osg_file_paths"))
            for (const Config& url : paths.children("url"))
                if (!url.value().empty())
                    osgDB::Registry::instance()->getDataFilePathList().push_back(url.value());

        osg::ref_ptr<MapNode> mapNode = new MapNode(map.get());
        const Config& external = conf.child("external");
        if (!external.empty())
            mapNode->setExternalConfig(external);
        return mapNode.release();
    }
};

class ReaderWriterEarth : public osgDB::ReaderWriter
{
public:
    ReaderWriterEarth() { supportsExtension("earth", "osgEarth earth file"); }

    const char* className() const override { return "OSG Earth ReaderWriter"; }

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
        const MapNode* mapNode = MapNode::findMapNode(const_cast<osg::Node*>(&node));
        if (!mapNode)
            return WriteResult("no map node in the scene to write");
        writeXmlConfig(EarthFileSerializer::serialize(mapNode), out);
        return out ? WriteResult::FILE_SAVED : WriteResult::ERROR_IN_WRITING_FILE;
    }

private:
    static ReadResult readMap(std::istream& in, const std::string& referrer)
    {
        Config doc;
        if (!readXmlConfig(in, referrer, doc))
            return ReadResult("the earth file is not well-formed XML");
        const Config* mapConf = doc.child_ptr("map");
        if (!mapConf)
            mapConf = doc.child_ptr("earth");
        if (!mapConf)
            return ReadResult("the earth file holds no map");
        if (mapConf->value("version") == "1")
            return EarthFileSerializer::deserializeVersion1(*mapConf);
        return EarthFileSerializer::deserializeVersion2(*mapConf);
    }
};

osgDB::RegisterReaderWriterProxy<ReaderWriterEarth> g_readerWriterEarthProxy;

} // namespace
