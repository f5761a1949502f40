#ifndef BIM_GLOBE_SATELLITETILEHOSTS_H
#define BIM_GLOBE_SATELLITETILEHOSTS_H

#include <bim/Export.h>

#include <string>

namespace bim {

// The host names of the satellite tile service's four mirrors, as one pattern in which "{n}"
// stands for the mirror number 0 to 3 (a host may carry a port, "host:port").
// The default is "mt{n}.google.com"; the environment variable LUMORA_SATELLITE_TILE_HOSTS,
// when set and not empty at the first use, replaces it; setSatelliteTileHostPattern replaces
// it at run time. Safe to call from any thread.
BIM_EXPORT void setSatelliteTileHostPattern(const std::string& pattern);
BIM_EXPORT std::string satelliteTileHostPattern();
// The pattern with every "{n}" replaced by the digit of mirror (0 to 3).
BIM_EXPORT std::string satelliteTileHost(unsigned mirror);
// The whole request of one tile: "http://" + host of mirror + the service's path and query.
BIM_EXPORT std::string satelliteTileRequest(unsigned mirror, unsigned x, unsigned y, unsigned level);

} // namespace bim

#endif
