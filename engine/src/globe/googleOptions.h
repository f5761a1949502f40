#ifndef BIM_GLOBE_GOOGLEOPTIONS_H
#define BIM_GLOBE_GOOGLEOPTIONS_H

#include <osgEarth/Config>
#include <osgEarth/TileSource>
#include <osgEarth/URI>

#include <string>

namespace osgEarth {
namespace Drivers {

// Options of the "google" satellite tile driver: the same three keys as the XYZ driver.
// "url" is used only for heightfields; images always come from the satellite tile service.
class googleOptions : public TileSourceOptions
{
public:
    googleOptions(const TileSourceOptions& options = TileSourceOptions()) : TileSourceOptions(options)
    {
        setDriver("google");
        fromConfig(_conf);
    }
    ~googleOptions() override {}

    optional<URI>& url() { return _url; }
    const optional<URI>& url() const { return _url; }
    optional<std::string>& format() { return _format; }
    const optional<std::string>& format() const { return _format; }
    optional<bool>& invertY() { return _invertY; }
    const optional<bool>& invertY() const { return _invertY; }

    using TileSourceOptions::getConfig;
    Config getConfig() const override
    {
        Config conf = TileSourceOptions::getConfig();
        conf.updateIfSet("url", _url);
        conf.updateIfSet("format", _format);
        conf.updateIfSet("invert_y", _invertY);
        return conf;
    }

protected:
    void mergeConfig(const Config& conf) override
    {
        TileSourceOptions::mergeConfig(conf);
        fromConfig(conf);
    }

private:
    void fromConfig(const Config& conf)
    {
        conf.getIfSet("url", _url);
        conf.getIfSet("format", _format);
        conf.getIfSet("invert_y", _invertY);
    }

    optional<URI> _url;
    optional<std::string> _format;
    optional<bool> _invertY;
};

} // namespace Drivers
} // namespace osgEarth

#endif
