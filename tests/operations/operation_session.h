// What the operation tests share: a handle opened on a scripted peer,
// sentinel-filled caller buffers, hex frames and scratch files.
#ifndef TARSEL_TESTS_OPERATIONS_OPERATION_SESSION_H
#define TARSEL_TESTS_OPERATIONS_OPERATION_SESSION_H

#include <string>
#include <string_view>
#include <vector>

#include "TarselServer_c.h"
#include "support/hex.h"
#include "support/peer_handle.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

namespace tarsel::testing {

// Read one request, answer it with `response`.
std::vector<PeerStep> Answer(std::string response);
std::vector<PeerStep> Join(std::vector<std::vector<PeerStep>> parts);

// A handle on a fresh peer that accepts the open and then runs `steps`.
class PeerSession : public PeerHandle {
 public:
  explicit PeerSession(std::vector<PeerStep> steps);

  // Closes the handle and waits for the peer: what arrived after the open
  // (the open frame itself is dropped from `frames`).
  PeerConnection Finish();
};

// A caller buffer whose every byte starts as kSentinel, so that a write past
// what the library should write shows.
constexpr char kSentinel = '\xA5';
constexpr std::size_t kBufferSize = 512;

struct SentinelBuffer {
  SentinelBuffer();
  char bytes[kBufferSize];
  // `expected` at the start and nothing but sentinels after it.
  bool Holds(std::string_view expected) const;
  bool Untouched() const { return Holds({}); }
};

// The GBK text of a client code, as the library writes it (without NUL).
std::string ClientText(int code);
// What a text delivery leaves: the text up to its first NUL, and a NUL.
std::string AsDeliveredText(std::string_view text);

}  // namespace tarsel::testing

#endif
