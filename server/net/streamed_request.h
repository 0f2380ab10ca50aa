// A request frame read with its file parameter going to a sink as it comes:
// the bytes around the file are kept, the file's pass through one piece of
// memory and are gone. What the session reads into and when it is whole.
#ifndef TARSEL_SERVER_NET_STREAMED_REQUEST_H
#define TARSEL_SERVER_NET_STREAMED_REQUEST_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "router.h"

namespace tarsel::server {

class StreamedRequest {
 public:
  // Up to this many bytes are kept beside the file; a frame with more is
  // read whole instead.
  static constexpr std::size_t kKeptLimit = 64 * 1024;
  static constexpr std::size_t kPieceSize = 64 * 1024;

  // `received` is the frame's start, already read.
  StreamedRequest(StreamedParam streamed, std::size_t declared, std::string_view received);

  // Where the next read goes, for at most `wanted()` bytes; then Commit.
  char* room() { return piece_.data(); }
  std::size_t wanted() const;
  // True once the frame is whole.
  bool Commit(std::size_t count);

  std::size_t declared() const { return declared_; }
  // The frame's bytes but the file's.
  std::string_view kept() const { return kept_; }
  StreamedParam& streamed() { return streamed_; }

 private:
  void Take(const char* bytes, std::size_t count);

  StreamedParam streamed_;
  std::size_t declared_;
  std::size_t received_ = 0;
  std::string kept_;
  std::vector<char> piece_;
};

}  // namespace tarsel::server

#endif
