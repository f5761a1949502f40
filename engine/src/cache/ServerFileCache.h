#ifndef BIM_CACHE_SERVERFILECACHE_H
#define BIM_CACHE_SERVERFILECACHE_H

#include <bim/Export.h>

#include <osgDB/FileCache>

#include <string>

// The engine's file cache: one instance is set on the osgDB registry and on the registry's
// options by osgMainApp::setCachePath, so every reader in the process finds it through
// osgDB::Registry::instance()->getFileCache() or options->getFileCache() and uses it through
// the ordinary osgDB::FileCache calls:
//
//     osgDB::FileCache* cache = osgDB::Registry::instance()->getFileCache();
//     osg::ref_ptr<osg::Node> node;
//     if (cache && cache->existsInCache(name))
//         node = cache->readNode(name, options).getNode();    // null when the entry is damaged
//     if (!node)
//     {
//         node = osgDB::readRefNodeFile(name, options);       // the source
//         if (node && cache)
//             cache->writeNode(*node, name, options);          // ignored for local files
//     }
//
// (bim::readNodeThroughCache in CachedRead.h does exactly this.)
//
// Rules it adds to osgDB::FileCache:
// - Only server addresses ("http://host/...") are cached. Local files are never copied into
//   the cache: existsInCache is false for them, reads find nothing and writes are not handled.
// - The entry of an address is <cache>/<host[:port]>/<path>, with the path's "." and ".."
//   segments resolved as a web client resolves them (a ".." above the server's root is dropped),
//   so no address names a file outside the cache directory. An address without a path, or
//   whose host begins with "." (such as ".."), is not cached.
// - A zip archive's model is kept as native ".osgb": an address whose extension is "zip" (in any
//   letter case) has its entry under the same name with the extension "osgb", so that callers
//   that already name the entry "x.osgb" and callers that pass "x.zip" meet on one file.
// - Writes go to a hidden temporary file in the entry's directory and are renamed over the
//   entry only when the write succeeded; a failed write leaves nothing behind.
// - Each write records the entry's size and content hash in a parallel folder
//   (<cache>/.lumora-checks/<host>/<path>.check). existsInCache is true only when the entry's
//   size matches its record; a read hands the entry to a reader only when its content matches.
//   (The native reader trusts the counts in a file: a damaged file can make it spin or exhaust
//   memory rather than fail, so damaged entries must never reach it.)
// - An entry is read into memory once, checked, and parsed from there by the reader-writer of
//   its extension (parsing from memory is several times faster than from a file stream).
// - A read of a damaged entry (no record, different content, or a reader that fails or throws)
//   returns an error result without an object and removes the entry and its record, so the
//   caller falls back to the source and writes the entry again.
namespace bim {

class BIM_EXPORT ServerFileCache : public osgDB::FileCache
{
public:
    typedef osgDB::ReaderWriter::ReadResult ReadResult;
    typedef osgDB::ReaderWriter::WriteResult WriteResult;

    explicit ServerFileCache(const std::string& path);

    bool isFileAppropriateForFileCache(const std::string& originalFileName) const override;
    // The entry's file name, or "" when the name is not cached (local files, unsafe addresses).
    std::string createCacheFileName(const std::string& originalFileName) const override;
    // The file that records the entry's size and content hash, or "" when the name is not cached.
    std::string checkRecordFileName(const std::string& originalFileName) const;
    bool existsInCache(const std::string& originalFileName) const override;

    ReadResult readImage(const std::string& originalFileName, const osgDB::Options* options) const override;
    WriteResult writeImage(const osg::Image& image, const std::string& originalFileName,
                           const osgDB::Options* options) const override;

    ReadResult readObject(const std::string& originalFileName, const osgDB::Options* options) const override;
    WriteResult writeObject(const osg::Object& object, const std::string& originalFileName,
                            const osgDB::Options* options) const override;

    ReadResult readHeightField(const std::string& originalFileName, const osgDB::Options* options) const override;
    WriteResult writeHeightField(const osg::HeightField& hf, const std::string& originalFileName,
                                 const osgDB::Options* options) const override;

    ReadResult readNode(const std::string& originalFileName, const osgDB::Options* options,
                        bool buildKdTreeIfRequired = true) const override;
    WriteResult writeNode(const osg::Node& node, const std::string& originalFileName,
                          const osgDB::Options* options) const override;

    ReadResult readShader(const std::string& originalFileName, const osgDB::Options* options) const override;
    WriteResult writeShader(const osg::Shader& shader, const std::string& originalFileName,
                            const osgDB::Options* options) const override;

    // The folder of the check records, inside the cache directory.
    static constexpr const char* kCheckFolder = ".lumora-checks";

protected:
    ~ServerFileCache() override;

private:
    enum Kind { OBJECT, IMAGE, HEIGHTFIELD, NODE, SHADER };

    std::string pathBelowRoot(const std::string& relative) const;
    ReadResult readEntry(Kind kind, const std::string& originalFileName, const osgDB::Options* options,
                         bool buildKdTreeIfRequired) const;
    ReadResult parseEntry(Kind kind, const std::string& entry, const std::string& bytes,
                          const osgDB::Options* options) const;
    template <class Write> WriteResult writeEntry(const std::string& originalFileName, Write write) const;
};

// The relative entry path of a server address ("host[:port]/dir/file"), or "" when the address
// is not cached. Exposed for tests and for callers that only need the name.
BIM_EXPORT std::string serverCacheEntryPath(const std::string& address);

} // namespace bim

#endif
