#ifndef BIM_GLOBE_GOOGLETILESOURCE_H
#define BIM_GLOBE_GOOGLETILESOURCE_H

#include "googleOptions.h"

#include <OpenThreads/Atomic>
#include <osgDB/Options>
#include <osgEarth/TileSource>

#include <string>

// Satellite imagery for the globe: every image tile is one plain http request to one of the
// tile service's four mirrors (SatelliteTileHosts.h), read through osgDB with the registry's
// options so that the engine's read-file callback applies. Heightfields come from the "url"
// template as the XYZ driver reads them ("{x}", "{y}", "{z}" and a "[abc]" mirror rotation).
class googleSource : public osgEarth::TileSource
{
public:
    explicit googleSource(const osgEarth::TileSourceOptions& options);

    osg::Image* createImage(const osgEarth::TileKey& key, osgEarth::ProgressCallback* progress) override;
    osg::HeightField* createHeightField(const osgEarth::TileKey& key, osgEarth::ProgressCallback* progress) override;
    std::string getExtension() const override;
    osgEarth::Status initialize(const osgDB::Options* dbOptions) override;

private:
    // The key's row, counted from the bottom when "invert_y" is true.
    unsigned rowOf(const osgEarth::TileKey& key) const;

    const osgEarth::Drivers::googleOptions _options;
    std::string _format;
    std::string _template;
    std::string _rotateChoices;
    std::string _rotateString;
    std::string::size_type _rotateStart;
    std::string::size_type _rotateEnd;
    OpenThreads::Atomic _rotate_iter;
    osg::ref_ptr<osgDB::Options> _dbOptions;
};

// The "osgearth_google" reader-writer that makes googleSource objects for osgEarth's layers.
class googleTileSourceDriver : public osgEarth::TileSourceDriver
{
public:
    googleTileSourceDriver();

    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override;
    using osgDB::ReaderWriter::className;
    virtual const char* className() { return "google Driver"; }
};

#endif
