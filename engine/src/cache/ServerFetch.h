#ifndef BIM_CACHE_SERVERFETCH_H
#define BIM_CACHE_SERVERFETCH_H

#include <bim/Export.h>

#include <osgDB/Options>

#include <string>

// Downloads of server addresses (models, cells, images, archives), with bounds.
//
// A download gives up when the server is not reached within the connect time, when the transfer
// stalls (less than kStallBytesPerSecond arrive on average for the stall time: a server silent
// after its headers, or trickling a byte a second), and after kMaxRedirects redirects. A download
// made by a database-pager thread also ends, within about a second, once that thread is told to
// stop: destroying an engine never waits for a stalled server. There is no bound on the whole
// transfer: a large model that keeps arriving is never cut off.
//
// The bounds are the process's: LUMORA_SERVER_CONNECT_TIMEOUT (seconds, default 2) and
// LUMORA_SERVER_STALL_TIMEOUT (whole seconds, default 10), read at the first download. The
// option string's OSG_CURL_CONNECTTIMEOUT (seconds) and OSG_CURL_TIMEOUT (a cap on the whole
// transfer, seconds) still apply to the reads whose options carry them.
namespace bim {

struct ServerTimeouts
{
    long connectMs = 2000;
    long stallSeconds = 10;
};

const long kStallBytesPerSecond = 1024;
const long kMaxRedirects = 5;

// The bounds in force: the environment's, or the last set.
BIM_EXPORT ServerTimeouts serverTimeouts();
BIM_EXPORT void setServerTimeouts(const ServerTimeouts& timeouts);

struct ServerReply
{
    bool transferred = false;   // an answer arrived in full (whatever its status)
    std::string error;          // why not, when it did not
    long status = 0;            // the http status of the last answer (0 for other protocols)
    std::string contentType;
    std::string body;
};

// Fetches address (GET, or HEAD when headOnly), following redirects within the bound. The options
// may name a proxy (OSG_CURL_PROXY, OSG_CURL_PROXYPORT, as also read from the environment) and
// carry an authentication map (the registry's otherwise).
BIM_EXPORT ServerReply fetchFromServer(const std::string& address, const osgDB::Options* options,
                                       bool headOnly = false);

} // namespace bim

#endif
