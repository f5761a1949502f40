/*
 * Serves globe tiles for osgEarth. initialize checks the options and splits the "url" template,
 * and then createImage and createHeightField each build one request per tile key and read it
 * through osgDB with the shared registry options. Images ignore the template and go to a mirror
 * index from 0 to 3. Heightfields fill "{x}", "{y}" and "{z}" into the template and cycle through
 * the bracketed mirror letters. rowOf gives both of them the row. The driver registers itself with
 * osgDB at static initialization and makes one source for each read of an "osgearth_google" name.
 */
#include "GoogleTileSource.h"
#include "SatelliteTileHosts.h"

#include <TqEarthKits/SharedRegistryOptions.h>

#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgEarth/CachePolicy>
#include <osgEarth/Registry>

#include <cstdlib>
#include <sstream>

using namespace osgEarth;

googleSource::googleSource(const TileSourceOptions& options)
    : TileSource(options), _options(options), _rotateStart(0), _rotateEnd(0), _rotate_iter(0)
{
}

Status googleSource::initialize(const osgDB::Options* dbOptions)
{
    // Works on its own copy of the read options, so turning caching off here leaves the caller's
    // options as they were.
    _dbOptions = Registry::instance()->cloneOrCreateOptions(dbOptions);
    CachePolicy::NO_CACHE.apply(_dbOptions.get());

    const URI& url = _options.url().value();
    if (url.empty())
        return Status::Error("Fail: driver requires a valid \"url\" property");

    if (!getProfile())
        return Status::Error("An explicit profile definition is required by the XYZ driver.");

    _template = url.full();
    // For a template holding "[abc]", _rotateString becomes "[abc]" and _rotateChoices becomes
    // "abc"; with no letter between the brackets both stay empty and no rotation happens.
    _rotateStart = _template.find("[");
    _rotateEnd = _template.find("]");
    if (_rotateStart != std::string::npos && _rotateEnd != std::string::npos &&
        static_cast<std::string::size_type>(_rotateEnd - _rotateStart) > 1)
    {
        _rotateString = _template.substr(_rotateStart, _rotateEnd - _rotateStart + 1);
        _rotateChoices = _template.substr(_rotateStart + 1, _rotateEnd - _rotateStart - 1);
    }

    // An explicit "format" wins; otherwise the lower-cased extension of the url is used, so a url
    // ending in ".PNG" gives "png".
    _format = _options.format().isSet() ? _options.format().value() : osgDB::getLowerCaseFileExtension(url.base());
    return STATUS_OK;
}

unsigned googleSource::rowOf(const TileKey& key) const
{
    unsigned y = key.getTileY();
    // Example: with 4 rows at the key's level, row 1 becomes 4 - 1 - 1 = 2. A key without a
    // profile keeps its row.
    if (_options.invertY().value() && key.getProfile())
    {
        unsigned columns = 0, rows = 0;
        key.getProfile()->getNumTiles(key.getLevelOfDetail(), columns, rows);
        y = rows - y - 1;
    }
    return y;
}

osg::Image* googleSource::createImage(const TileKey& key, ProgressCallback*)
{
    const unsigned x = key.getTileX();
    const unsigned y = rowOf(key);
    const unsigned level = key.getLevelOfDetail();
    // The remainder of std::rand() by 4 picks a mirror index from 0 to 3 for each tile, with no
    // counter shared between calls.
    const unsigned mirror = static_cast<unsigned>(std::rand() % 4);
    const std::string request = bim::satelliteTileRequest(mirror, x, y, level);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(request, TqEarthUtil::SharedRegistryOptions::options().get());
    // Released from the ref_ptr so the caller holds the reference; a failed read gives null.
    return image.release();
}

namespace {

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // An empty pattern would match at every position without advancing, so it is refused.
    if (what.empty())
        return;
    // The search resumes after the inserted text, so a replacement that itself contains the
    // pattern is not replaced again.
    for (std::string::size_type at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

osg::HeightField* googleSource::createHeightField(const TileKey& key, ProgressCallback*)
{
    std::string location = _template;
    replaceAll(location, "{x}", std::to_string(key.getTileX()));
    replaceAll(location, "{y}", std::to_string(rowOf(key)));
    replaceAll(location, "{z}", std::to_string(key.getLevelOfDetail()));

    if (!_rotateChoices.empty())
    {
        // The atomic counter is bumped before use, so with choices "abc" the first call picks "b",
        // then "c", then "a"; concurrent callers each get a distinct count.
        const unsigned index = static_cast<unsigned>(++_rotate_iter) % _rotateChoices.size();
        replaceAll(location, _rotateString, std::string(1, _rotateChoices[index]));
    }

    const URI uri(location, _options.url().value().context());
    osg::ref_ptr<osg::Object> object = osgDB::readRefObjectFile(uri.full(), TqEarthUtil::SharedRegistryOptions::options().get());
    osg::HeightField* heightField = dynamic_cast<osg::HeightField*>(object.get());
    // When the object is not a heightfield, the ref_ptr frees it on return; otherwise it is
    // released so the caller owns it.
    if (!heightField)
        return 0;
    object.release();
    return heightField;
}

std::string googleSource::getExtension() const
{
    return _format;
}

googleTileSourceDriver::googleTileSourceDriver()
{
    supportsExtension("osgearth_google", "google Driver");
}

osgDB::ReaderWriter::ReadResult googleTileSourceDriver::readObject(const std::string& fileName,
                                                                   const osgDB::Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;
    return new googleSource(getTileSourceOptions(options));
}

namespace {
osgDB::RegisterReaderWriterProxy<googleTileSourceDriver> g_googleTileSourceDriverProxy;
}
