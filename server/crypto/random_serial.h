// Random bytes, and serial numbers for certificates and time stamps that any
// number of instances, restarts and crashes never repeat, without sharing
// any state.
#ifndef TARSEL_SERVER_CRYPTO_RANDOM_SERIAL_H
#define TARSEL_SERVER_CRYPTO_RANDOM_SERIAL_H

#include <cstddef>

#include "crypto/openssl_ptr.h"
#include "crypto/result.h"

namespace tarsel::server {

// 128 random bits with the top one cleared: a positive INTEGER of at most 16
// octets, within the 20 that certificate serials may have. Null when the
// random source fails.
Asn1IntegerPtr NewRandomSerial();

// `count` bytes from OpenSSL's generator; kRcRandomFailed.
TextResult RandomBytes(std::size_t count);

}  // namespace tarsel::server

#endif
