/*
 * Declares the mp terrain engine's options: ten optional members, each with a mutable and a const
 * accessor. The constructor sets their defaults, readConfig reads their keys and getConfig writes
 * them. The tile compiler reads the skirt ratio, edge normalisation and normal recalculation from
 * it.
 */
#ifndef BIM_GLOBE_MP_MPTERRAINENGINEOPTIONS_H
#define BIM_GLOBE_MP_MPTERRAINENGINEOPTIONS_H

#include <osg/LOD>
#include <osgEarth/Config>
#include <osgEarth/TerrainOptions>
#include <osgEarthSymbology/Color>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// Options of the "mp" terrain engine. "recalculatenormals" decides whether tile normals are
// recomputed from the tile's triangles (off: every vertex keeps the local up direction).
class MPTerrainEngineOptions : public TerrainOptions
{
public:
    MPTerrainEngineOptions(const ConfigOptions& options = ConfigOptions());
    ~MPTerrainEngineOptions() override;

    // compileTile lowers the skirt vertices by the tile width times this ratio, and adds no skirt
    // when the ratio is zero or less.
    optional<float>& heightFieldSkirtRatio() { return _skirtRatio; }
    const optional<float>& heightFieldSkirtRatio() const { return _skirtRatio; }
    optional<bool>& quickReleaseGLObjects() { return _quickRelease; }
    const optional<bool>& quickReleaseGLObjects() const { return _quickRelease; }
    optional<float>& lodFallOff() { return _lodFallOff; }
    const optional<float>& lodFallOff() const { return _lodFallOff; }
    // Takes effect only together with recalculateNormals. Edge normals then also sum the triangles
    // formed with neighbour tiles of the same size.
    optional<bool>& normalizeEdges() { return _normalizeEdges; }
    const optional<bool>& normalizeEdges() const { return _normalizeEdges; }
    optional<osg::LOD::RangeMode>& rangeMode() { return _rangeMode; }
    const optional<osg::LOD::RangeMode>& rangeMode() const { return _rangeMode; }
    optional<float>& tilePixelSize() { return _tilePixelSize; }
    const optional<float>& tilePixelSize() const { return _tilePixelSize; }
    optional<bool>& premultipliedAlpha() { return _premultAlpha; }
    const optional<bool>& premultipliedAlpha() const { return _premultAlpha; }
    optional<Symbology::Color>& color() { return _color; }
    const optional<Symbology::Color>& color() const { return _color; }
    optional<bool>& incrementalUpdate() { return _incrementalUpdate; }
    const optional<bool>& incrementalUpdate() const { return _incrementalUpdate; }
    optional<bool>& recalculateNormals() { return _recalculateNormals; }
    const optional<bool>& recalculateNormals() const { return _recalculateNormals; }

    using TerrainOptions::getConfig;
    Config getConfig() const override;

    // Public so the constructor and mergeConfig share it; keys missing from conf leave members
    // unchanged.
    void readConfig(const Config& conf);

protected:
    // The base class's keys are merged before this class's own.
    void mergeConfig(const Config& conf) override;

private:
    optional<float> _skirtRatio;
    optional<bool> _quickRelease;
    optional<float> _lodFallOff;
    optional<bool> _normalizeEdges;
    optional<osg::LOD::RangeMode> _rangeMode;
    optional<float> _tilePixelSize;
    optional<bool> _premultAlpha;
    optional<Symbology::Color> _color;
    optional<bool> _incrementalUpdate;
    optional<bool> _recalculateNormals;
};

} // namespace MPTerrainEngine
} // namespace Drivers
} // namespace osgEarth

#endif
