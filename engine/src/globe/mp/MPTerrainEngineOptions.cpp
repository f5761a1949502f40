/*
 * Reads and writes the mp terrain engine's options as Config keys. The constructor sets each
 * member's default and then reads the options' own config through readConfig. mergeConfig applies
 * a later config on top of the current values, and getConfig writes every set member back over the
 * base TerrainOptions keys. Keys absent from a config leave members untouched, so a merge changes
 * only what it names.
 */
#include "MPTerrainEngineOptions.h"

#include <cstdlib>
#include <sstream>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

// Empty text keeps the member. Text that asBool does not recognise yields the member's default,
// not its current value.
void readBool(const Config& conf, const char* key, optional<bool>& member)
{
    const std::string text = conf.value(key);
    if (!text.empty())
        member = asBool(text, member.defaultValue());
}

// strtof parses leading numeric text, so "0.1x" gives 0.1 and text with no number gives 0.
void readFloat(const Config& conf, const char* key, optional<float>& member)
{
    const std::string text = conf.value(key);
    if (!text.empty())
        member = std::strtof(text.c_str(), 0);
}

void writeBool(Config& conf, const char* key, const optional<bool>& member)
{
    if (member.isSet())
    {
        // Removing first keeps a key the base class already wrote from appearing twice.
        conf.remove(key);
        conf.add(key, member.value() ? "true" : "false");
    }
}

// Twenty significant digits are enough for a written value to read back as the same float.
void writeFloat(Config& conf, const char* key, const optional<float>& member)
{
    if (member.isSet())
    {
        std::ostringstream text;
        text.precision(20);
        text << member.value();
        conf.remove(key);
        conf.add(key, text.str());
    }
}

} // namespace

MPTerrainEngineOptions::MPTerrainEngineOptions(const ConfigOptions& options)
    : TerrainOptions(options),
      _skirtRatio(0.05f),
      _quickRelease(true),
      _lodFallOff(0.0f),
      _normalizeEdges(false),
      _rangeMode(osg::LOD::DISTANCE_FROM_EYE_POINT),
      _tilePixelSize(256.0f),
      _premultAlpha(false),
      _color(Symbology::Color::White),
      _incrementalUpdate(false),
      _recalculateNormals(false)
{
    setDriver("mp");
    readConfig(_conf);
}

MPTerrainEngineOptions::~MPTerrainEngineOptions() {}

void MPTerrainEngineOptions::readConfig(const Config& conf)
{
    readFloat(conf, "skirt_ratio", _skirtRatio);
    readBool(conf, "quick_release_gl_objects", _quickRelease);
    readFloat(conf, "lod_fall_off", _lodFallOff);
    readBool(conf, "normalize_edges", _normalizeEdges);
    readFloat(conf, "tile_pixel_size", _tilePixelSize);
    // Any other range_mode text, or none, keeps the current mode.
    if (conf.value("range_mode") == "PIXEL_SIZE_ON_SCREEN")
        _rangeMode = osg::LOD::PIXEL_SIZE_ON_SCREEN;
    if (conf.value("range_mode") == "DISTANCE_FROM_EYE_POINT")
        _rangeMode = osg::LOD::DISTANCE_FROM_EYE_POINT;
    readBool(conf, "premultiplied_alpha", _premultAlpha);
    // A color key replaces the whole colour; without one the current colour stays.
    if (conf.hasValue("color"))
        _color = Symbology::Color(conf.value("color"));
    readBool(conf, "incremental_update", _incrementalUpdate);
    readBool(conf, "recalculatenormals", _recalculateNormals);
}

void MPTerrainEngineOptions::mergeConfig(const Config& conf)
{
    TerrainOptions::mergeConfig(conf);
    readConfig(conf);
}

Config MPTerrainEngineOptions::getConfig() const
{
    Config conf = TerrainOptions::getConfig();
    writeFloat(conf, "skirt_ratio", _skirtRatio);
    writeBool(conf, "quick_release_gl_objects", _quickRelease);
    writeFloat(conf, "lod_fall_off", _lodFallOff);
    writeBool(conf, "normalize_edges", _normalizeEdges);
    writeFloat(conf, "tile_pixel_size", _tilePixelSize);
    // The mode is written by name, using the same two names readConfig accepts.
    if (_rangeMode.isSet())
    {
        conf.remove("range_mode");
        conf.add("range_mode", _rangeMode.value() == osg::LOD::PIXEL_SIZE_ON_SCREEN ? "PIXEL_SIZE_ON_SCREEN"
                                                                                   : "DISTANCE_FROM_EYE_POINT");
    }
    writeBool(conf, "premultiplied_alpha", _premultAlpha);
    if (_color.isSet())
    {
        conf.remove("color");
        // The colour is written as HTML colour text, which readConfig parses back through
        // Symbology::Color.
        conf.add("color", _color.value().toHTML());
    }
    writeBool(conf, "incremental_update", _incrementalUpdate);
    writeBool(conf, "recalculatenormals", _recalculateNormals);
    return conf;
}

} // namespace MPTerrainEngine
} // namespace Drivers
} // namespace osgEarth
