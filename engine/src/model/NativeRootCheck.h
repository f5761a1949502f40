#ifndef BIM_MODEL_NATIVEROOTCHECK_H
#define BIM_MODEL_NATIVEROOTCHECK_H

#include <bim/Export.h>

#include <cstddef>
#include <string>

// A cheap look at a model root in OpenSceneGraph's native binary format before the native reader
// gets it. That reader trusts every count and length in the stream: it sizes strings and lists by
// them before reading, and goes on reading past the end, so one damaged count can make it take
// gigabytes or loop for a very long time. The check walks the structure the writer gives a paged
// root (the stream header, the root PagedLOD with its LOD and node fields, its user-data container
// and its value objects, its file-name and priority lists) and holds every count, length and
// block size against the bytes that are there. Objects of other classes inside the root (children,
// state sets, callbacks) are stepped over by their block sizes, also checked; what they hold stays
// the native reader's to judge, as do cell files.
//
// Streams the check cannot walk (no native binary header, another byte order, a compressed stream,
// one with schema data, the format versions before user-data containers) pass with only their
// header looked at.
//
// Returns an empty text when the bytes may be handed on, else what is wrong with them.
BIM_EXPORT std::string checkNativeRoot(const char* data, std::size_t size);

#endif
