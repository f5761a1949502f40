#ifndef BIM_CACHE_SERVERREADONCE_H
#define BIM_CACHE_SERVERREADONCE_H

#include <bim/Export.h>

// Reads of server addresses: bounded downloads, and a failed read goes out once.
//
// The engine library puts a stand-in in the place of the registry's curl reader-writer. It
// downloads server addresses itself (ServerFetch: bounded connect, stall and redirects, ended when
// a pager thread is told to stop) and hands the bytes to the reader-writer of the address's
// extension, as curl's does; local and compressed names still go to curl.
//
// The registry asks every loaded reader-writer in turn and then, for a server address that none
// read, the reader-writer of its protocol once more: a failed address would be fetched twice.
// Within one registry read the stand-in answers the same failed fetch (same kind, address and
// options) from what the first one returned. A registry read is what MyReadFileCallback sees: it
// opens a ServerReadScope around each.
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
