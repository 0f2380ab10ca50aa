// The time-stamp serial number kept in the data directory: each call hands
// out the next one and has it on disk before it returns.
#ifndef TARSEL_SERVER_CRYPTO_TSA_SERIAL_H
#define TARSEL_SERVER_CRYPTO_TSA_SERIAL_H

#include <cstdint>
#include <string>

namespace tarsel::server {

// Reads the last serial from `path` (none yet counts as 0), writes the next
// one through a temporary file and a rename, and returns it. A lock file
// beside it keeps threads and other processes from handing out one twice.
bool NextTimeStampSerial(const std::string& path, std::uint64_t* serial, std::string* error);

}  // namespace tarsel::server

#endif
