/*
 * Caps a wanted number of connections by what the kernel's limit on memory mappings leaves after
 * the process's present mappings and a spare allowance.
 */
#include "net/map_limit.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace tarsel::server {
namespace {
constexpr std::uint64_t kMapsPerConnection = 3;
// Thread stacks, allocator arenas and libraries loaded later.
constexpr std::uint64_t kSpareMaps = 4096;

std::uint64_t MapsInUse() {
  std::ifstream maps("/proc/self/maps");
  std::uint64_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}
}  // namespace

unsigned ConnectionsWithinMapLimit(unsigned wanted) {
  std::ifstream limitFile("/proc/sys/vm/max_map_count");
  std::uint64_t limit = 0;
  if (!(limitFile >> limit)) return wanted;
  const std::uint64_t taken = MapsInUse() + kSpareMaps;
  // A limit of 65530 with 434 mappings in use leaves 61000, room for 20333 connections; the
  // comparison keeps the unsigned subtraction from wrapping.
  const std::uint64_t room = limit > taken ? (limit - taken) / kMapsPerConnection : 0;
  return static_cast<unsigned>(std::min<std::uint64_t>(wanted, std::max<std::uint64_t>(1, room)));
}

}  // namespace tarsel::server
