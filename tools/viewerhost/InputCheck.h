#ifndef LUMORA_VIEWERHOST_INPUTCHECK_H
#define LUMORA_VIEWERHOST_INPUTCHECK_H

#include "ViewerOptions.h"

#include <string>

// The files a run reads and writes, checked before any work: models and images exist, the
// snapshot goes to a writable folder in an image format that can be written, the cache folder
// can be used, and the schedule and element map are JSON of the expected shape with calendar
// dates. Paths are also brought into the form the engine takes (the sky folder ending with its
// separator, the cache folder absolute). False with one line in `error` naming the argument.
bool checkInputs(ViewerOptions& options, std::string& error);

// True when the text is an address the engine fetches (http, https, ...), not a local file.
bool isAddress(const std::string& path);

// Reads a whole file; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& text);

#endif
