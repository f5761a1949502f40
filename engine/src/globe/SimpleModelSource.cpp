// The "simple" model source of the globe: the model of a layer is read from its url. When the
// globe library cannot read it (an archive, a server it cannot reach), the model is read again
// through osgDB with the engine's options and kept in the engine's file cache, a zip archive's
// model under the same name with the extension "osgb". Either way the model is then placed on
// the map as the layer's options say.
#include "cache/CachedRead.h"

#include <TqEarthKits/SharedRegistryOptions.h>

#include <osg/CullStack>
#include <osg/CoordinateSystemNode>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/Program>
#include <osgDB/ConvertUTF>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>
#include <osgEarth/Map>
#include <osgEarth/ModelSource>
#include <osgEarth/Registry>
#include <osgEarthDrivers/model_simple/SimpleModelOptions>

#include <cfloat>

using namespace osgEarth;
using namespace osgEarth::Drivers;

namespace {

// Scales the level-of-detail distances of everything below it.
class LODScaleGroup : public osg::Group
{
public:
    explicit LODScaleGroup(float scale) : _scale(scale) {}

    float getLODScale() const { return _scale; }

    void traverse(osg::NodeVisitor& nv) override
    {
        osg::CullStack* cullStack = nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR
                                        ? dynamic_cast<osg::CullStack*>(&nv)
                                        : 0;
        if (!cullStack)
        {
            osg::Group::traverse(nv);
            return;
        }
        const float previous = cullStack->getLODScale();
        cullStack->setLODScale(previous * _scale);
        osg::Group::traverse(nv);
        cullStack->setLODScale(previous);
    }

private:
    float _scale;
};

// Gives every paged child below a node the layer's loading priority.
class SetLoadPriority : public osg::NodeVisitor
{
public:
    SetLoadPriority(float scale, float offset)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _scale(scale), _offset(offset) {}

    void apply(osg::PagedLOD& node) override
    {
        for (unsigned i = 0; i < node.getNumFileNames(); ++i)
        {
            node.setPriorityScale(i, _scale);
            node.setPriorityOffset(i, _offset);
        }
        traverse(node);
    }

private:
    float _scale;
    float _offset;
};

class SimpleModelSource : public ModelSource
{
public:
    explicit SimpleModelSource(const ModelSourceOptions& options) : ModelSource(options), _options(options) {}

    osg::Node* createNodeImplementation(const Map* map, const osgDB::Options* dbOptions, ProgressCallback* progress) override;

private:
    // The model itself: the caller's node, the globe library's read, else the engine's.
    osg::Node* createModelNode(const Map* map, const osgDB::Options* dbOptions, ProgressCallback* progress);
    osg::ref_ptr<osg::Node> readThroughEngineCache() const;
    // The model placed on the map: location and orientation, visibility range, loading
    // priority, LOD scale and shader policy.
    osg::ref_ptr<osg::Node> place(osg::Node* model, const Map* map) const;

    const SimpleModelOptions _options;
};

osg::ref_ptr<osg::Node> SimpleModelSource::readThroughEngineCache() const
{
    const std::string name = osgDB::convertStringFromUTF8toCurrentCodePage(_options.url()->full());
    std::string cacheName = name;
    if (osgDB::getFileExtension(name) == "zip")
        cacheName.replace(cacheName.size() - 3, 3, "osgb");
    // A cached entry that no longer reads is fetched again, as every cached model read of the
    // engine does.
    return bim::readNodeThroughCache(name, cacheName, TqEarthUtil::SharedRegistryOptions::options().get());
}

osg::Node* SimpleModelSource::createModelNode(const Map*, const osgDB::Options* dbOptions, ProgressCallback* progress)
{
    if (_options.node().valid())
        return _options.node().get();

    osg::ref_ptr<osgDB::Options> localOptions = Registry::instance()->cloneOrCreateOptions(dbOptions);
    localOptions->getDatabasePathList().push_back(osgDB::getFilePath(_options.url()->full()));
    osg::ref_ptr<osg::Node> result = _options.url()->getNode(localOptions.get(), progress);
    if (!result.valid())
    {
        result = readThroughEngineCache();
        if (result.valid())
            OSG_NOTICE << "model is read succeed .." << osgDB::getSimpleFileName(_options.url()->full()) << std::endl;
    }
    return result.release();
}

osg::ref_ptr<osg::Node> SimpleModelSource::place(osg::Node* model, const Map* map) const
{
    osg::ref_ptr<osg::Node> result = model;

    if (_options.location().isSet() && map)
    {
        const osg::Vec3 location = _options.location().value();
        osg::Matrixd localToWorld;
        if (map->getMapOptions().coordSysType().value() == "geocentric")
        {
            // Longitude, latitude (degrees) and height on the WGS84 ellipsoid.
            osg::ref_ptr<osg::EllipsoidModel> ellipsoid = new osg::EllipsoidModel;
            ellipsoid->computeLocalToWorldTransformFromLatLongHeight(
                osg::DegreesToRadians(double(location.y())), osg::DegreesToRadians(double(location.x())),
                location.z(), localToWorld);
        }
        else
            localToWorld.makeTranslate(location);

        osg::Matrixd rotation;
        if (_options.orientation().isSet())
        {
            // Heading, pitch and roll in degrees.
            const osg::Vec3 hpr = _options.orientation().value();
            rotation.makeRotate(osg::DegreesToRadians(double(hpr.y())), osg::Vec3(1, 0, 0),
                                osg::DegreesToRadians(double(hpr.x())), osg::Vec3(0, 0, 1),
                                osg::DegreesToRadians(double(hpr.z())), osg::Vec3(0, 1, 0));
        }
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(rotation * localToWorld);
        transform->addChild(result.get());
        result = transform;
    }

    if (_options.minRange().isSet() || _options.maxRange().isSet())
    {
        osg::ref_ptr<osg::LOD> lod = new osg::LOD;
        lod->addChild(result.get(), _options.minRange().isSet() ? _options.minRange().value() : 0.0f,
                      _options.maxRange().isSet() ? _options.maxRange().value() : FLT_MAX);
        result = lod;
    }

    if (_options.loadingPriorityScale().isSet() || _options.loadingPriorityOffset().isSet())
    {
        SetLoadPriority priority(_options.loadingPriorityScale().value(), _options.loadingPriorityOffset().value());
        result->accept(priority);
    }

    if (_options.lodScale().isSet())
    {
        osg::ref_ptr<LODScaleGroup> group = new LODScaleGroup(_options.lodScale().value());
        group->addChild(result.get());
        result = group;
    }

    if (_options.shaderPolicy().value() == SHADERPOLICY_DISABLE)
    {
        // Whatever program a parent sets, the model draws without one.
        result->getOrCreateStateSet()->setAttributeAndModes(new osg::Program, osg::StateAttribute::OFF |
                                                                                  osg::StateAttribute::OVERRIDE |
                                                                                  osg::StateAttribute::PROTECTED);
    }
    return result;
}

osg::Node* SimpleModelSource::createNodeImplementation(const Map* map, const osgDB::Options* dbOptions,
                                                       ProgressCallback* progress)
{
    osg::ref_ptr<osg::Node> placed;
    {
        osg::ref_ptr<osg::Node> model = createModelNode(map, dbOptions, progress);
        if (!model.valid())
            return 0;
        placed = place(model.get(), map);
    }
    return placed.release();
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
