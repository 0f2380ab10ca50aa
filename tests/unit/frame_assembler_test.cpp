// Putting a frame together out of the pieces that arrive, copied in or
// received in place: where a frame is complete, where it is malformed, and
// how much memory a declared length can make it take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "connection/exchange.h"
#include "protocol/frame_assembler.h"
#include "support/hex.h"
#include "support/scripted_peer.h"

namespace tarsel {
namespace {

using tarsel::testing::Hex;
using tarsel::testing::ResponseFrame;

const std::string kFrame = ResponseFrame(0, "a signature text");

// The two ways in: Feed copies a piece, while Room hands out memory to fill and Commit says how
// much was filled. Tests run both to hold them to the same results.
enum class Path { kFeed, kRoom };

// Where the pieces left the frame: its state, and why when it is malformed.
struct Outcome {
  FrameState state;
  Failure failure = Failure::kNone;
  bool operator==(const Outcome& other) const {
    return state == other.state && failure == other.failure;
  }
};
const Outcome kComplete{FrameState::kComplete};
const Outcome kNeedMore{FrameState::kNeedMore};
Outcome Malformed(Failure failure) {
  return {FrameState::kMalformed, failure};
}
Outcome OutcomeOf(const FrameAssembler& assembler) {
  return {assembler.state(), assembler.failure()};
}

FrameState Add(FrameAssembler& assembler, Path path, const std::string& piece) {
  if (path == Path::kFeed) return assembler.Feed(piece.data(), piece.size());
  std::memcpy(assembler.Room(piece.size()), piece.data(), piece.size());
  return assembler.Commit(piece.size());
}

Outcome AddAll(FrameAssembler& assembler, Path path, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) Add(assembler, path, piece);
  return OutcomeOf(assembler);
}

TEST(FrameAssemblerTest, PiecesGiveTheirStatus) {
  const std::string f = kFrame;
  const FrameLimits server{24, 64};
  const struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Outcome outcome;
    std::size_t wanted = 0;
    FrameLimits limits = {};
  } cases[] = {
      {"one piece", {f}, kComplete},
      {"length split in three", {f.substr(0, 1), f.substr(1, 2), f.substr(3)}, kComplete},
      {"half", {f.substr(0, 20)}, kNeedMore, f.size() - 20},
      {"part of the length", {f.substr(0, 3)}, kNeedMore, 1},
      {"nothing yet", {}, kNeedMore, 4},
      {"one byte past the end", {f + "\x05"}, Malformed(Failure::kPastTheEnd)},
      {"a second frame in the same piece", {f + f}, Malformed(Failure::kPastTheEnd)},
      {"a piece after the end", {f, "x"}, Malformed(Failure::kPastTheEnd)},
      {"declared 4, then a byte", {Hex("04000000"), "x"}, Malformed(Failure::kPastTheEnd)},
      {"declared 4", {Hex("04000000")}, kComplete},
      {"declared 2", {Hex("02000000")}, Malformed(Failure::kDeclaredTooSmall)},
      {"declared 0", {Hex("00000000")}, Malformed(Failure::kDeclaredTooSmall)},
      {"declared -5", {Hex("FBFFFFFF 0000")}, Malformed(Failure::kDeclaredTooSmall)},
      {"declared -5, then the rest",
       {Hex("FBFF"), Hex("FFFF"), f},
       Malformed(Failure::kDeclaredTooSmall)},
      {"below a side's smallest",
       {Hex("17000000")},
       Malformed(Failure::kDeclaredTooSmall),
       0,
       server},
      {"at a side's smallest", {Hex("18000000")}, kNeedMore, 20, server},
      {"at a side's largest", {Hex("40000000")}, kNeedMore, 60, server},
      {"above a side's largest",
       {Hex("41000000")},
       Malformed(Failure::kDeclaredTooLarge),
       0,
       server},
  };
  for (const Case& c : cases) {
    for (const Path path : {Path::kFeed, Path::kRoom}) {
      SCOPED_TRACE(std::string(c.name) + (path == Path::kFeed ? ", fed" : ", in place"));
      FrameAssembler assembler(c.limits);
      EXPECT_EQ(AddAll(assembler, path, c.pieces), c.outcome);
      EXPECT_EQ(assembler.Wanted(), c.wanted);
      if (c.outcome.state == FrameState::kMalformed) {
        // The next frame starts clean, with nothing of this one's verdict.
        assembler.Restart();
        EXPECT_EQ(OutcomeOf(assembler), kNeedMore);
      }
      if (c.outcome == kComplete) {
        ByteBuffer frame(std::string_view("held before"));
        assembler.TakeFrame(frame);
        std::string all;
        for (const std::string& piece : c.pieces) all += piece;
        EXPECT_EQ(std::string(frame.view()), all);
        EXPECT_EQ(OutcomeOf(assembler), kNeedMore);
        EXPECT_TRUE(assembler.bytes().empty());
      }
    }
  }
}

TEST(FrameAssemblerTest, EverySplitInTwoGivesTheFrame) {
  for (const Path path : {Path::kFeed, Path::kRoom}) {
    for (std::size_t split = 1; split < kFrame.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      FrameAssembler assembler;
      EXPECT_EQ(Add(assembler, path, kFrame.substr(0, split)), FrameState::kNeedMore);
      EXPECT_EQ(assembler.Wanted(), split < 4 ? 4 - split : kFrame.size() - split);
      EXPECT_EQ(assembler.declared(), split < 4 ? 0 : static_cast<int>(kFrame.size()));
      EXPECT_EQ(Add(assembler, path, kFrame.substr(split)), FrameState::kComplete);
      EXPECT_TRUE(assembler.bytes() == kFrame);
    }
  }
}

// As a server reads: never more than the frame still wants, so that frames
// that follow one another on a stream come apart, each whole.
TEST(FrameAssemblerTest, TakingWhatIsWantedNeverReadsIntoTheNextFrame) {
  const std::vector<std::string> frames = {kFrame, ResponseFrame(7, std::string(300, 'n')),
                                           ResponseFrame(0, "")};
  std::string stream;
  for (const std::string& frame : frames) stream += frame;
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE("receives of at most " + std::to_string(step));
    FrameAssembler assembler;
    std::vector<std::string> taken;
    ByteBuffer frame;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t count = std::min({step, assembler.Wanted(), stream.size() - at});
      std::memcpy(assembler.Room(count), stream.data() + at, count);
      at += count;
      const FrameState state = assembler.Commit(count);
      ASSERT_NE(state, FrameState::kMalformed);
      if (state == FrameState::kComplete) {
        assembler.TakeFrame(frame);
        taken.emplace_back(frame.view());
      }
    }
    EXPECT_EQ(taken, frames);
  }
}

TEST(FrameAssemblerTest, RefusesALengthBeforeAllocatingForIt) {
  std::string header = ResponseFrame(0, "").substr(0, 20);
  const std::uint32_t gib = 1u << 30;
  std::memcpy(&header[0], &gib, 4);  // little-endian, as on the wire
  FrameAssembler assembler({24, 1 << 20});
  EXPECT_EQ(assembler.Feed(header.data(), header.size()), FrameState::kMalformed);
  EXPECT_EQ(assembler.failure(), Failure::kDeclaredTooLarge);
  EXPECT_EQ(assembler.declared(), 1 << 30);
  EXPECT_EQ(assembler.bytes().size(), 4u);
  EXPECT_LT(assembler.room(), 64u);
  // The verdict stands, whatever comes after.
  EXPECT_EQ(assembler.Feed(header.data(), header.size()), FrameState::kMalformed);
  EXPECT_EQ(assembler.failure(), Failure::kDeclaredTooLarge);
  EXPECT_EQ(assembler.bytes().size(), 4u);
}

// An owner's storage with a fixed room, as a budget that is full.
struct FixedStorage final : FrameStorage {
  // `room` is the total asked for, not an addition, and 16 is the most granted. Refused requests
  // are recorded too, so a test can see the declared length that came with each.
  bool Grow(std::size_t room, std::size_t declared) override {
    asked.push_back(declared);
    return room <= sizeof bytes;
  }
  char* data() override { return bytes; }
  std::size_t room() const override { return sizeof bytes; }

  char bytes[16] = {};
  std::vector<std::size_t> asked;
};

TEST(FrameAssemblerTest, AnOwnersStorageMayRefuseRoom) {
  FixedStorage storage;
  FrameAssembler assembler({}, storage);
  EXPECT_EQ(assembler.Feed(kFrame.data(), kFrame.size()), FrameState::kNeedMore);
  EXPECT_EQ(assembler.bytes(), kFrame.substr(0, 4)) << "only the length went in";
  EXPECT_EQ(assembler.Wanted(), kFrame.size() - 4);
  EXPECT_EQ(assembler.Room(kFrame.size()), nullptr);
  ASSERT_EQ(assembler.Room(12), storage.bytes + 4);
  std::memcpy(storage.bytes + 4, kFrame.data() + 4, 12);
  EXPECT_EQ(assembler.Commit(12), FrameState::kNeedMore);
  EXPECT_EQ(assembler.bytes(), kFrame.substr(0, 16));
  const std::vector<std::size_t> asked = {0, kFrame.size(), kFrame.size(), kFrame.size()};
  EXPECT_EQ(storage.asked, asked) << "the declared length reaches the storage";
  assembler.Restart();
  EXPECT_TRUE(assembler.bytes().empty());
  EXPECT_EQ(assembler.Wanted(), 4u);
}

// Receives of a receive's room each, as ReceiveFrame makes them.
struct Growth {
  std::size_t largestCapacity = 0;
  int oversized = 0;
};

Growth ReceiveInChunks(FrameAssembler& assembler, const std::string& bytes) {
  // A bound reserved for any frame, however small its first bytes.
  constexpr std::size_t kFloor = std::size_t{1} << 20;
  constexpr std::size_t kChunk = RECEIVE_CHUNK_SIZE;
  Growth growth;
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t count = std::min(kChunk, bytes.size() - at);
    // A full chunk of room is asked for even when fewer bytes remain, as a receiver cannot know
    // how many will come.
    std::memcpy(assembler.Room(kChunk), bytes.data() + at, count);
    assembler.Commit(count);
    const std::size_t room = assembler.room();
    growth.largestCapacity = std::max(growth.largestCapacity, room);
    // Room may be twice what has arrived, counted as at least 1 MiB, plus two chunks. With 4 MiB
    // held that allows 8 MiB and two chunks, however much was declared.
    if (room > 2 * std::max(assembler.bytes().size(), kFloor) + 2 * kChunk) ++growth.oversized;
  }
  return growth;
}

TEST(FrameAssemblerTest, GiantDeclaredLengthTakesMemoryOnlyAsBytesArrive) {
  std::string bytes = ResponseFrame(0, "").substr(0, 20);
  const std::uint32_t gib = 1u << 30;
  std::memcpy(&bytes[0], &gib, 4);
  bytes += std::string(4 << 20, 'd');
  FrameAssembler assembler;
  const Growth growth = ReceiveInChunks(assembler, bytes);
  EXPECT_EQ(assembler.state(), FrameState::kNeedMore);
  EXPECT_EQ(assembler.bytes().size(), bytes.size());
  EXPECT_EQ(growth.oversized, 0) << "largest capacity " << growth.largestCapacity;
  EXPECT_LT(growth.largestCapacity, std::size_t{16} << 20);
}

TEST(FrameAssemblerTest, LargeFrameEndsInRoomOfAboutItsOwnSize) {
  const std::string frame = ResponseFrame(0, std::string((3 << 20) + 12345, 'a'));
  FrameAssembler assembler;
  ReceiveInChunks(assembler, frame);
  ASSERT_EQ(assembler.state(), FrameState::kComplete);
  EXPECT_LE(assembler.room(), frame.size() + RECEIVE_CHUNK_SIZE);
}

}  // namespace
}  // namespace tarsel
