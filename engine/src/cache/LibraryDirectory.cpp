/*
 * Finds the folder of the shared object holding a given address, as an absolute path ending in
 * "/", or empty when the loader or the filesystem cannot say.
 */
#include <bim/LibraryDirectory.h>

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace bim {

std::string libraryDirectoryOf(const void* address)
{
    Dl_info info;
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0])
        return std::string();
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(info.dli_fname, error);
    if (error)
        return std::string();
    // Resolves symbolic links where it can; on failure the absolute path is kept.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (!error)
        path = canonical;
    std::string directory = path.parent_path().string();
    if (directory.empty() || directory.back() != '/')
        directory += "/";
    return directory;
}

std::string engineLibraryDirectory()
{
    // The address of this very function locates the library it is built into.
    return libraryDirectoryOf(reinterpret_cast<const void*>(&engineLibraryDirectory));
}

} // namespace bim
