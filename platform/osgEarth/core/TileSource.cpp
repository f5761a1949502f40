/*
 * Creates tile sources through driver plugins and holds their options and open state.
 * TileSourceFactory attaches the options to cloned read options under a fixed tag, and the driver
 * reads them back with getTileSourceOptions. A TileSource builds its profile from the profile name
 * in its options and runs initialize only on the first open call.
 */
#include <osgEarth/Registry>
#include <osgEarth/TileSource>

#include <osgDB/ReadFile>

namespace osgEarth {

namespace {
const char* const kTileSourceOptionsTag = "osgEarth::TileSourceOptions";
}

TileSourceOptions::TileSourceOptions(const ConfigOptions& options) : DriverConfigOptions(options)
{
    fromConfig(_conf);
}

TileSourceOptions::~TileSourceOptions() {}

void TileSourceOptions::fromConfig(const Config& conf)
{
    conf.getIfSet("profile", _profile);
}

void TileSourceOptions::mergeConfig(const Config& conf)
{
    DriverConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

// With isolate set, only name, driver and profile are written.
Config TileSourceOptions::getConfig(bool isolate) const
{
    Config conf = DriverConfigOptions::getConfig(isolate);
    conf.updateIfSet("profile", _profile);
    return conf;
}

const Status TileSource::STATUS_OK;

TileSource::TileSource(const TileSourceOptions& options) : _options(options), _opened(false)
{
    // Profile::create returns null for names it does not know, so the profile can stay unset even
    // when a name was given.
    if (_options.profile().isSet())
        _profile = Profile::create(_options.profile().value());
}

TileSource::~TileSource() {}

// The default returns null; subclasses that provide imagery override this.
osg::Image* TileSource::createImage(const TileKey&, ProgressCallback*)
{
    return 0;
}

osg::HeightField* TileSource::createHeightField(const TileKey&, ProgressCallback*)
{
    return 0;
}

// initialize runs only once; later calls return the stored status even if given different options.
// The flag is set before initialize, so a nested open call returns the current status instead of
// initializing again.
const Status& TileSource::open(const osgDB::Options* dbOptions)
{
    if (!_opened)
    {
        _opened = true;
        _status = initialize(dbOptions);
    }
    return _status;
}

const TileSourceOptions& TileSourceDriver::getTileSourceOptions(const osgDB::Options* rwOptions) const
{
    static const TileSourceOptions emptyOptions;
    const void* data = rwOptions ? rwOptions->getPluginData(kTileSourceOptionsTag) : 0;
    return data ? *static_cast<const TileSourceOptions*>(data) : emptyOptions;
}

// Driver "x" loads extension ".osgearth_x"; the options pointer only has to outlive the read call.
TileSource* TileSourceFactory::create(const TileSourceOptions& options)
{
    if (options.getDriver().empty())
        return 0;
    osg::ref_ptr<osgDB::Options> rwOptions = Registry::instance()->cloneOrCreateOptions();
    rwOptions->setPluginData(kTileSourceOptionsTag, const_cast<TileSourceOptions*>(&options));
    osg::ref_ptr<osg::Object> object = osgDB::readRefObjectFile(".osgearth_" + options.getDriver(), rwOptions.get());
    TileSource* source = dynamic_cast<TileSource*>(object.get());
    if (!source)
        return 0;
    object.release();
    return source;
}

} // namespace osgEarth
