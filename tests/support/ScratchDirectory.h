#ifndef LUMORA_TESTS_SCRATCHDIRECTORY_H
#define LUMORA_TESTS_SCRATCHDIRECTORY_H

#include <string>

// A fresh empty directory under the build tree for the named test.
std::string scratchDirectory(const std::string& name);

#endif
