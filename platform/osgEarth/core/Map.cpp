#include <osgEarth/KvLayer>
#include <osgEarth/Layer>
#include <osgEarth/Map>
#include <osgEarth/MapNode>

#include <OpenThreads/ScopedLock>
#include <osg/NodeVisitor>

namespace osgEarth {

ConfiguredLayer::ConfiguredLayer(const std::string& kind, const ConfigOptions& options)
    : _kind(kind), _conf(options.getConfig())
{
    _name = _conf.value("name");
    _driver = _conf.value("driver");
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
    conf.updateIfSet("type", _type);
    return conf;
}

Map::Map(const MapOptions& options) : _options(options) {}

Map::~Map() {}

namespace {
class FindMapNode : public osg::NodeVisitor
{
public:
    FindMapNode() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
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

MapNode* MapNode::findMapNode(osg::Node* graph)
{
    if (!graph)
        return 0;
    FindMapNode finder;
    graph->accept(finder);
    return finder.found;
}

} // namespace osgEarth
