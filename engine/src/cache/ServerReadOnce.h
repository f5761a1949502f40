#ifndef BIM_CACHE_SERVERREADONCE_H
#define BIM_CACHE_SERVERREADONCE_H

#include <bim/Export.h>

// A failed read of a server address goes out once.
//
// The registry asks every loaded reader-writer in turn and then, for a server address that none
// read, the reader-writer of its protocol once more: with the curl reader loaded (the engine
// library loads it), a failed address was fetched twice. The library therefore puts a stand-in in
// curl's place that hands every call to curl, except that within one registry read it answers
// the same failed fetch (same kind, address and options) from what the first one returned.
// A registry read is what MyReadFileCallback sees: it opens a ServerReadScope around each.
namespace bim {

// One registry read on this thread; scopes nest with the reads a read makes.
class BIM_EXPORT ServerReadScope
{
public:
    ServerReadScope();
    ~ServerReadScope();

private:
    ServerReadScope(const ServerReadScope&) = delete;
    ServerReadScope& operator=(const ServerReadScope&) = delete;
};

// Puts the stand-in in the place of the registry's curl reader-writer (loaded first when it is not
// yet). Done when the library loads.
BIM_EXPORT void installServerReadOnce();
// Takes the stand-in out of the registry, releasing curl's reader-writer with it. Done when the
// library unloads (the library holds unique symbols and stays loaded until the process ends).
BIM_EXPORT void removeServerReadOnce();

} // namespace bim

#endif
