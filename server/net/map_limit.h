// How many connections the system's count of memory mappings allows: a
// frame being read reserves its declared length (the reserve and the part
// opened of it, two entries) and a large answer takes a third, beside the
// process's own.
#ifndef TARSEL_SERVER_NET_MAP_LIMIT_H
#define TARSEL_SERVER_NET_MAP_LIMIT_H

namespace tarsel::server {

// `wanted`, or fewer when vm.max_map_count cannot hold that many; `wanted`
// when the count cannot be read.
unsigned ConnectionsWithinMapLimit(unsigned wanted);

}  // namespace tarsel::server

#endif
