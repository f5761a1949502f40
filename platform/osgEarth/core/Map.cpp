/*
 * Holds the map's layer lists with a revision counter, the option classes for the layer kinds, map
 * and map node, and the lookup of a MapNode in a scene graph. Each add to the map happens under a
 * mutex and increments the revision; each getter appends a copy of one list and returns the
 * revision read under that same lock, so callers can tell when their copy is stale. Layer options
 * serialize their own settings and then merge in their driver's config. KvLayer notifies callbacks
 * when its visibility changes. MapNodeOptions keeps the terrain settings as a Config and builds
 * TerrainOptions from it on demand.
 */
#include <osgEarth/KvLayer>
#include <osgEarth/Layer>
#include <osgEarth/Map>
#include <osgEarth/MapNode>

#include <OpenThreads/ScopedLock>
#include <osg/NodeVisitor>

#include <atomic>

namespace osgEarth {

namespace {
// Atomic, so layers constructed on different threads still get distinct ids.
std::atomic<int> g_nextLayerUID(0);

// Keys in the driver's config replace same-named keys already in conf.
template<typename T> void mergeDriver(Config& conf, const optional<T>& driver)
{
    if (driver.isSet())
        conf.merge(driver->getConfig());
}
} // namespace

Layer::Layer() : _uid(g_nextLayerUID++) {}

TerrainLayerOptions::TerrainLayerOptions(const ConfigOptions& options) : ConfigOptions(options)
{
    fromConfig(_conf);
}

TerrainLayerOptions::TerrainLayerOptions(const std::string& name, const TileSourceOptions& driverOptions)
{
    _name = name;
    _driver = driverOptions;
}

void TerrainLayerOptions::fromConfig(const Config& conf)
{
    // A missing name key leaves the current name unchanged.
    if (conf.hasValue("name"))
        _name = conf.value("name");
}

void TerrainLayerOptions::mergeConfig(const Config& conf)
{
    ConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

Config TerrainLayerOptions::getConfig() const
{
    Config conf = ConfigOptions::getConfig();
    conf.set("name", _name);
    mergeDriver(conf, _driver);
    return conf;
}

ModelLayerOptions::ModelLayerOptions(const ConfigOptions& options) : ConfigOptions(options)
{
    fromConfig(_conf);
}

ModelLayerOptions::ModelLayerOptions(const std::string& name, const ModelSourceOptions& driverOptions)
{
    _name = name;
    _driver = driverOptions;
}

void ModelLayerOptions::fromConfig(const Config& conf)
{
    conf.getIfSet("name", _name);
}

void ModelLayerOptions::mergeConfig(const Config& conf)
{
    ConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

Config ModelLayerOptions::getConfig() const
{
    Config conf = ConfigOptions::getConfig();
    conf.updateIfSet("name", _name);
    mergeDriver(conf, _driver);
    return conf;
}

ModelLayer::~ModelLayer() {}

MaskSourceOptions::~MaskSourceOptions() {}

MaskLayerOptions::MaskLayerOptions(const ConfigOptions& options) : ConfigOptions(options)
{
    fromConfig(_conf);
}

MaskLayerOptions::MaskLayerOptions(const std::string& name, const MaskSourceOptions& driverOptions)
{
    _name = name;
    _driver = driverOptions;
}

void MaskLayerOptions::fromConfig(const Config& conf)
{
    conf.getIfSet("name", _name);
}

void MaskLayerOptions::mergeConfig(const Config& conf)
{
    ConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

Config MaskLayerOptions::getConfig() const
{
    Config conf = ConfigOptions::getConfig();
    conf.updateIfSet("name", _name);
    mergeDriver(conf, _driver);
    return conf;
}

KvLayerSourceOptions::~KvLayerSourceOptions() {}

KvLayerOptions::~KvLayerOptions() {}

Config KvLayerOptions::getConfig() const
{
    Config conf = ConfigOptions::getConfig();
    conf.updateIfSet("name", _name);
    conf.updateIfSet("visible", _visible);
    return conf;
}

KvLayer::KvLayer(const KvLayerOptions& options) : _options(options) {}

KvLayer::~KvLayer() {}

// Callbacks fire on every call, even if the value did not change.
void KvLayer::setVisible(bool value)
{
    _options.visible() = value;
    fireCallback(&KvLayerCallback::onVisibleChanged);
}

void KvLayer::addCallback(KvLayerCallback* callback)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_callbacksMutex);
    _callbacks.push_back(callback);
}

void KvLayer::removeCallback(KvLayerCallback* callback)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_callbacksMutex);
    _callbacks.remove(callback);
}

// Callbacks run on a copy taken under the lock and are invoked without it, so a callback may add
// or remove callbacks without deadlocking, and the ref_ptrs in the copy keep each callback alive
// until it has run.
void KvLayer::fireCallback(MethodPtr method)
{
    std::list<osg::ref_ptr<KvLayerCallback> > callbacks;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_callbacksMutex);
        callbacks = _callbacks;
    }
    for (const osg::ref_ptr<KvLayerCallback>& callback : callbacks)
        (callback.get()->*method)(this);
}

MapOptions::~MapOptions() {}

Config MapOptions::getConfig() const
{
    Config conf = ConfigOptions::getConfig();
    conf.updateIfSet("name", _name);
    conf.updateIfSet("type", _cstype);
    return conf;
}

// A second copy of the options is kept as given at construction, apart from the working copy.
Map::Map(const MapOptions& options) : _mapOptions(options), _initMapOptions(options), _dataModelRevision(0) {}

Map::~Map() {}

namespace {
// Appends to the output without clearing it, and reads the revision under the same lock so it
// matches the copied list.
template<typename V> Revision copyLayers(OpenThreads::Mutex& mutex, const V& from, V& to, const Revision& revision)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex);
    to.insert(to.end(), from.begin(), from.end());
    return revision;
}

// A null layer is ignored and does not change the revision.
template<typename V, typename L> void addLayer(OpenThreads::Mutex& mutex, V& layers, L* layer, Revision& revision)
{
    if (!layer)
        return;
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex);
    layers.push_back(layer);
    ++revision;
}
} // namespace

Revision Map::getImageLayers(ImageLayerVector& out) const { return copyLayers(_mapDataMutex, _imageLayers, out, _dataModelRevision); }
Revision Map::getElevationLayers(ElevationLayerVector& out) const { return copyLayers(_mapDataMutex, _elevationLayers, out, _dataModelRevision); }
Revision Map::getModelLayers(ModelLayerVector& out) const { return copyLayers(_mapDataMutex, _modelLayers, out, _dataModelRevision); }
int Map::getTerrainMaskLayers(MaskLayerVector& out) const { return copyLayers(_mapDataMutex, _terrainMaskLayers, out, _dataModelRevision); }
Revision Map::getKvLayers(KvLayerVector& out) const { return copyLayers(_mapDataMutex, _kvLayers, out, _dataModelRevision); }

Revision Map::getDataModelRevision() const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mapDataMutex);
    return _dataModelRevision;
}

void Map::addImageLayer(ImageLayer* layer) { addLayer(_mapDataMutex, _imageLayers, layer, _dataModelRevision); }
void Map::addElevationLayer(ElevationLayer* layer) { addLayer(_mapDataMutex, _elevationLayers, layer, _dataModelRevision); }
void Map::addModelLayer(ModelLayer* layer) { addLayer(_mapDataMutex, _modelLayers, layer, _dataModelRevision); }
void Map::addTerrainMaskLayer(MaskLayer* layer) { addLayer(_mapDataMutex, _terrainMaskLayers, layer, _dataModelRevision); }
void Map::addKvLayer(KvLayer* layer) { addLayer(_mapDataMutex, _kvLayers, layer, _dataModelRevision); }

// mergeConfig also picks up a "terrain" child from the given config as the stored terrain
// settings.
MapNodeOptions::MapNodeOptions(const ConfigOptions& options) : ConfigOptions(options), _terrainOptions(0)
{
    mergeConfig(_conf);
}

MapNodeOptions::MapNodeOptions(const TerrainOptions& terrainOpts) : _terrainOptions(0)
{
    setTerrainOptions(terrainOpts);
}

// The cached TerrainOptions is not shared; each instance owns and deletes its own cache, so a copy
// starts empty and rebuilds it from the copied Config on demand.
MapNodeOptions::MapNodeOptions(const MapNodeOptions& rhs)
    : ConfigOptions(rhs), _terrainOptionsConf(rhs._terrainOptionsConf), _terrainOptions(0)
{
}

MapNodeOptions& MapNodeOptions::operator=(const MapNodeOptions& rhs)
{
    if (this != &rhs)
    {
        ConfigOptions::operator=(rhs);
        _terrainOptionsConf = rhs._terrainOptionsConf;
        delete _terrainOptions;
        _terrainOptions = 0;
    }
    return *this;
}

MapNodeOptions::~MapNodeOptions()
{
    delete _terrainOptions;
}

// Built lazily from the stored Config and cached until the terrain settings change.
const TerrainOptions& MapNodeOptions::getTerrainOptions() const
{
    if (!_terrainOptions)
        _terrainOptions = new TerrainOptions(ConfigOptions(_terrainOptionsConf.value()));
    return *_terrainOptions;
}

void MapNodeOptions::setTerrainOptions(const TerrainOptions& options)
{
    _terrainOptionsConf = options.getConfig();
    delete _terrainOptions;
    _terrainOptions = 0;
}

// The stored terrain Config is renamed to "terrain" and replaces any existing "terrain" children.
Config MapNodeOptions::getConfig() const
{
    Config conf = ConfigOptions::getConfig();
    if (_terrainOptionsConf.isSet())
    {
        Config terrain = _terrainOptionsConf.value();
        terrain.key() = "terrain";
        conf.update(terrain);
    }
    return conf;
}

// Only a "terrain" child replaces the stored terrain settings; the cached TerrainOptions is
// dropped so the next get rebuilds it.
void MapNodeOptions::mergeConfig(const Config& conf)
{
    ConfigOptions::mergeConfig(conf);
    if (const Config* terrain = conf.child_ptr("terrain"))
    {
        _terrainOptionsConf = *terrain;
        delete _terrainOptions;
        _terrainOptions = 0;
    }
}

MapNode::MapNode() : _map(new Map) {}

MapNode::MapNode(const MapNodeOptions& options) : _map(new Map), _mapNodeOptions(options) {}

// A null map is replaced by a new empty Map, so a MapNode always has a map.
MapNode::MapNode(Map* map) : _map(map ? map : new Map) {}

MapNode::MapNode(Map* map, const MapNodeOptions& options) : _map(map ? map : new Map), _mapNodeOptions(options) {}

MapNode::~MapNode() {}

namespace {
// Stops at the first MapNode in depth-first order, including the root itself, and neither descends
// into it nor visits later siblings.
class FindMapNode : public osg::NodeVisitor
{
public:
    explicit FindMapNode(unsigned travMask) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) { setTraversalMask(travMask); }
    void apply(osg::Node& node) override
    {
        if (found)
            return;
        found = dynamic_cast<MapNode*>(&node);
        if (!found)
            traverse(node);
    }
    MapNode* found = 0;
};
} // namespace

MapNode* MapNode::findMapNode(osg::Node* graph, unsigned travMask)
{
    if (!graph)
        return 0;
    FindMapNode finder(travMask);
    graph->accept(finder);
    return finder.found;
}

} // namespace osgEarth
