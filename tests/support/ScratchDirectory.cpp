/*
 * Returns an emptied directory under the build tree; errors are ignored, so creation can silently
 * fail.
 */
#include "ScratchDirectory.h"

#include <filesystem>

std::string scratchDirectory(const std::string& name)
{
    std::string dir = std::string(LUMORA_BINARY_DIR) + "/scratch/" + name;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir, ignored);
    return dir;
}
