// Finding where frames end in a stream without keeping their bytes, however
// the stream is cut into pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/frame_boundary.h"
#include "support/scripted_peer.h"

namespace tarsel {
namespace {

using tarsel::testing::ResponseFrame;

// The offsets just past each frame's end, and each frame's declared length,
// for the stream passed in two pieces split at `split`.
struct Ends {
  std::vector<std::size_t> offsets;
  std::vector<std::int32_t> declared;
};

Ends Follow(const std::string& stream, std::size_t split) {
  FrameBoundary boundary;
  Ends ends;
  std::size_t at = 0;
  for (const std::size_t pieceEnd : {split, stream.size()}) {
    while (at < pieceEnd) {
      bool ended = false;
      at += boundary.Pass(stream.data() + at, pieceEnd - at, &ended);
      if (!ended) continue;
      ends.offsets.push_back(at);
      ends.declared.push_back(boundary.declared());
    }
  }
  return ends;
}

TEST(FrameBoundaryTest, FramesBackToBackEndAtTheirLengthsAtEverySplit) {
  const std::string first = ResponseFrame(0, "first answer");
  const std::string second = ResponseFrame(7, "");
  const std::string stream = first + second + first.substr(0, 6);
  const auto firstLength = static_cast<std::int32_t>(first.size());
  const auto secondLength = static_cast<std::int32_t>(second.size());
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    const Ends ends = Follow(stream, split);
    EXPECT_EQ(ends.offsets, (std::vector<std::size_t>{first.size(), first.size() + second.size()}))
        << "split at " << split;
    EXPECT_EQ(ends.declared, (std::vector<std::int32_t>{firstLength, secondLength}))
        << "split at " << split;
  }
}

TEST(FrameBoundaryTest, LengthBelowItsOwnFieldEndsTheFrameWithTheField) {
  for (const std::int32_t declared : {-1, 0, 3, 4}) {
    std::string stream(8, 'x');
    StoreInt32(&stream[0], declared);
    StoreInt32(&stream[4], 4);
    const Ends ends = Follow(stream, 2);
    EXPECT_EQ(ends.offsets, (std::vector<std::size_t>{4, 8})) << declared;
    EXPECT_EQ(ends.declared, (std::vector<std::int32_t>{declared, 4})) << declared;
  }
}

TEST(FrameBoundaryTest, NothingIsDeclaredUntilTheLengthFieldIsWhole) {
  const std::string frame = ResponseFrame(0, "answer");
  FrameBoundary boundary;
  bool ended = true;
  EXPECT_EQ(boundary.Pass(frame.data(), 3, &ended), 3u);
  EXPECT_FALSE(ended);
  EXPECT_EQ(boundary.declared(), 0);
  EXPECT_EQ(boundary.Pass(frame.data() + 3, 5, &ended), 5u);
  EXPECT_FALSE(ended);
  EXPECT_EQ(boundary.declared(), static_cast<std::int32_t>(frame.size()));
}

}  // namespace
}  // namespace tarsel
