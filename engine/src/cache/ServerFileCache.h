#ifndef BIM_CACHE_SERVERFILECACHE_H
#define BIM_CACHE_SERVERFILECACHE_H

#include <bim/Export.h>

#include <osgDB/FileCache>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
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
// - The query and fragment ("?..." / "#...") never take part in that resolution. An address
//   that has one is kept apart, under <cache>/.lumora-query/<host>/<path>/<query as one escaped
//   file name>.<extension of the path>, so it can name neither another path's entry nor that of
//   the same path without a query ("http://h/big.osgb?x=/../../small.osgb" is not h/small.osgb).
// - A zip archive's model is kept as native ".osgb": an address whose extension is "zip" (in any
//   letter case) has its entry under the same name with the extension "osgb", so that callers
//   that already name the entry "x.osgb" and callers that pass "x.zip" meet on one file.
// - Writes go to a hidden temporary file in the entry's directory and are renamed over the
//   entry only when the write succeeded; a failed write leaves nothing behind.
// - A writer killed in the middle of a write leaves its temporary behind; opening a cache
//   removes, on a thread of its own, every temporary in it whose writer (the process id in the
//   name) no longer runs.
// - Each write records the entry's size and content hash in a parallel folder
//   (<cache>/.lumora-checks/<host>/<path>.check). For an entry with a record, existsInCache is
//   true only when the entry's size matches it, and a read hands the entry to a reader only when
//   its content matches (the native reader trusts the counts in a file: a torn or damaged write
//   could make it spin or exhaust memory rather than fail).
// - An entry without a record (written by an earlier version, copied from another machine,
//   prepared for offline use) is listed and read as osgDB::FileCache lists and reads it.
// - An entry is read into memory once, checked, and parsed from there by the reader-writer of
//   its extension (parsing from memory is several times faster than from a file stream).
// - A read of an entry that does not match its record, or does not read (the reader fails or
//   throws), returns an error result without an object. Nothing is deleted: the cache object
//   stops listing that entry (existsInCache false) until the file changes on disk or is written
//   again, so every caller, the database pager included (which does not fall back on a failed
//   cache read), fetches the source again and its write replaces the entry and its record.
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

    // Waits for the removal of stale temporaries that opening the cache started; how many it removed.
    unsigned waitForStaleTemporarySweep() const;

    // The folder of the check records, inside the cache directory.
    static constexpr const char* kCheckFolder = ".lumora-checks";
    // The folder of the entries of addresses with a query, inside the cache directory.
    static constexpr const char* kQueryFolder = ".lumora-query";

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

    // Entries a read refused, as they were on disk then (see above).
    struct FileStamp
    {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const FileStamp& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && modifiedSeconds == o.modifiedSeconds
                && modifiedNanoseconds == o.modifiedNanoseconds;
        }
        static bool of(const std::string& file, FileStamp& stamp);
    };
    bool isRefused(const std::string& entry) const;
    void refuse(const std::string& entry) const;
    void forgetRefusal(const std::string& entry) const;
    mutable std::mutex _refusedMutex;
    mutable std::map<std::string, FileStamp> _refused;

    std::shared_ptr<std::atomic<bool>> _stopSweep = std::make_shared<std::atomic<bool>>(false);
    std::shared_future<unsigned> _sweep;
};

// The relative entry path of a server address ("host[:port]/dir/file"), or "" when the address
// is not cached. Exposed for tests and for callers that only need the name.
BIM_EXPORT std::string serverCacheEntryPath(const std::string& address);

// True when fileName (without directory) is a temporary file of the cache, with the process id
// of its writer in pid.
BIM_EXPORT bool temporaryFileWriter(const std::string& fileName, long& pid);

// Removes, below directory, the cache's temporary files whose writers no longer run, until stop
// (when given) becomes true; returns how many it removed.
BIM_EXPORT unsigned removeStaleTemporaries(const std::string& directory, const std::atomic<bool>* stop = 0);

} // namespace bim

#endif
