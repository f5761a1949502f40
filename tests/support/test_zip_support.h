/*
 * Builds zip archives with libzip for the cache tests: writeZip adds each entry from its buffer
 * and commits on close, and zipBytes writes one to a scratch path and returns the file's bytes.
 */
#ifndef LUMORA_TESTS_ZIPSUPPORT_H
#define LUMORA_TESTS_ZIPSUPPORT_H

// Writes zip archives for the tests (link PkgConfig::LIBZIP).
#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace cachetest {

typedef std::vector<std::pair<std::string, std::string> > ZipEntries;   // name, bytes

// Writes entries, in order, to a new archive at path.
inline bool writeZip(const std::string& path, const ZipEntries& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto& entry : entries)
    {
        // With 0 as the last argument libzip neither copies nor frees the buffer; it reads the
        // entry bytes at zip_close, so the entries must outlive that call.
        zip_source_t* source = zip_source_buffer(archive, entry.second.data(), entry.second.size(), 0);
        if (!source || zip_file_add(archive, entry.first.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
        {
            // A source that zip_file_add refused is still the caller's to free.
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

inline std::string zipBytes(const std::string& scratchPath, const ZipEntries& entries)
{
    if (!writeZip(scratchPath, entries))
        return std::string();
    std::ifstream in(scratchPath.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace cachetest

#endif
