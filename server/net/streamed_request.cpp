/*
 * Sorts a frame of known length into kept bytes and file bytes as it arrives. The constructor
 * feeds in the start already read, and each Commit what a read left in piece_; Take routes both by
 * received_, the frame offset of the next byte.
 */
#include "net/streamed_request.h"

#include <algorithm>
#include <utility>

namespace tarsel::server {

StreamedRequest::StreamedRequest(StreamedParam streamed, std::size_t declared,
                                 std::string_view received)
    : streamed_(std::move(streamed)), declared_(declared), piece_(kPieceSize) {
  kept_.reserve(declared_ - streamed_.hole.length);
  Take(received.data(), received.size());
}

std::size_t StreamedRequest::wanted() const {
  // Stops at the declared length, so that received_ can meet it exactly in Commit.
  return std::min(declared_ - received_, kPieceSize);
}

bool StreamedRequest::Commit(std::size_t count) {
  Take(piece_.data(), count);
  return received_ == declared_;
}

// Each byte goes to the kept bytes or to the sink by where it lies.
void StreamedRequest::Take(const char* bytes, std::size_t count) {
  const FrameHole& hole = streamed_.hole;
  const std::size_t holeEnd = hole.offset + hole.length;
  // With a hole at offset 10 of length 5 and received_ at 8, 20 bytes go in runs of 2, 5 and 13.
  while (count > 0) {
    std::size_t run;
    if (received_ < hole.offset || received_ >= holeEnd) {
      run = received_ < hole.offset ? std::min(count, hole.offset - received_) : count;
      kept_.append(bytes, run);
    } else {
      run = std::min(count, holeEnd - received_);
      const std::string_view piece(bytes, run);
      streamed_.sink->Take(piece);
      if (streamed_.auditDigest) streamed_.auditDigest->Add(piece);
    }
    bytes += run;
    count -= run;
    received_ += run;
  }
}

}  // namespace tarsel::server
