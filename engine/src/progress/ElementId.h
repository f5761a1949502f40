#ifndef BIM_PROGRESS_ELEMENTID_H
#define BIM_PROGRESS_ELEMENTID_H

#include <bim/Export.h>

#include <string>

// The element id the progress playback reads from a geode's name: the number between the last
// "[" and the last "]", else the number after the last ":", else -1 (no id). The number is read
// as atoi reads it (white space, sign, digits; no digits read 0); one that does not fit an int
// gives no id.
BIM_EXPORT int parseElementId(const std::string& name);

// atoi's reading of the text from pos on, or false when the digits do not fit an int.
BIM_EXPORT bool readLeadingInt(const std::string& text, std::size_t pos, std::size_t length, int& value);

#endif
