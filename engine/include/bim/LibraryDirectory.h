#ifndef BIM_LIBRARYDIRECTORY_H
#define BIM_LIBRARYDIRECTORY_H

#include <bim/Export.h>

#include <string>

namespace bim {

// The directory of the shared library (or program) that holds address, with a trailing "/",
// found with dladdr; "" when it cannot be found. A host passes
// libraryDirectoryOf(reinterpret_cast<const void*>(&someFunctionOfItsOwn)) to setCachePath.
BIM_EXPORT std::string libraryDirectoryOf(const void* address);

// The directory of the engine library itself.
BIM_EXPORT std::string engineLibraryDirectory();

} // namespace bim

#endif
