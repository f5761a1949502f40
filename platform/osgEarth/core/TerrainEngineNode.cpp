/*
 * Loads a terrain engine plugin by driver name and runs its setup hooks, whose default versions do
 * nothing.
 */
#include <osgEarth/TerrainEngineNode>

#include <osgDB/ReadFile>

namespace osgEarth {

TerrainEngineNode::TerrainEngineNode() {}

TerrainEngineNode::~TerrainEngineNode() {}

void TerrainEngineNode::validateTerrainOptions(TerrainOptions&) {}

void TerrainEngineNode::preInitialize(const Map*, const TerrainOptions&) {}

void TerrainEngineNode::postInitialize(const Map*, const TerrainOptions&) {}

TerrainEngineNode* TerrainEngineNodeFactory::create(Map* map, const TerrainOptions& options)
{
    // An empty driver falls back to "mp", which loads extension ".osgearth_engine_mp".
    const std::string driver = options.getDriver().empty() ? std::string("mp") : options.getDriver();
    osg::ref_ptr<osg::Object> object = osgDB::readRefObjectFile(".osgearth_engine_" + driver);
    osg::ref_ptr<TerrainEngineNode> engine = dynamic_cast<TerrainEngineNode*>(object.get());
    // Drops the generic reference so only engine holds the object; if the cast failed, this frees
    // it.
    object = 0;
    if (!engine.valid())
        return 0;
    // Hooks run on a copy, so the caller's options stay unchanged; order is validate, then
    // preInitialize, then postInitialize, with the validated options.
    TerrainOptions validated = options;
    engine->validateTerrainOptions(validated);
    engine->preInitialize(map, validated);
    engine->postInitialize(map, validated);
    return engine.release();
}

} // namespace osgEarth
