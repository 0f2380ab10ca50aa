// tarsel-server under load and abuse: a thousand connections at once, a
// frame that stalls, requests no library would send, and a restart; through
// all of it the other connections are served.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "protocol/operations.h"
#include "support/descriptor_limit.h"
#include "support/raw_connection.h"
#include "support/scripted_peer.h"
#include "support/server_fixture.h"

namespace tarsel {
namespace {

namespace peer = tarsel::testing;
using peer::RawConnection;
using peer::ServerOptions;
using peer::ServerProcess;
using std::chrono::milliseconds;

constexpr int kAnswerWaitMs = 10000;

// The result code of a response frame; -1 when it is none.
std::int32_t ResultCode(const std::string& frame) {
  peer::Response response;
  return peer::ReadResponse(frame, &response) ? response.code : -1;
}

// A handle on the server, closed at the end.
class Handle {
 public:
  Handle(const ServerProcess& server, const std::string& token) {
    code_ = SOF_OpenPKIServer(server.Address().c_str(), token.c_str(), &handle_, error);
  }
  explicit Handle(const ServerProcess& server) : Handle(server, server.Token()) {}
  ~Handle() { SOF_ClosePKIServer(&handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int openCode() const { return code_; }
  PKIServerHandle get() const { return handle_; }

  // SOF_SignData, the signature in `output`.
  int Sign(const char* data) { return SOF_SignData(handle_, data, output.data(), error); }

  std::vector<char> output = std::vector<char>(1 << 16);
  char error[1024] = {};

 private:
  PKIServerHandle handle_ = nullptr;
  int code_ = -1;
};

std::string OpenFrame(const std::string& token) {
  return peer::FrameWithParams(OP_OpenPKIServer, {token});
}

// A raw connection that has passed the open.
bool OpenRaw(RawConnection& raw, const ServerProcess& server) {
  std::string answer;
  return raw.Connected() && raw.Send(OpenFrame(server.Token())) &&
         raw.ReceiveFrame(&answer, kAnswerWaitMs) && ResultCode(answer) == 0;
}

TEST(ServerFaultsTest, ThousandConnectionsHeldAtOnce) {
  constexpr int kConnections = 1000;
  peer::DescriptorLimit limit(kConnections + 256);
  if (!limit.reached()) {
    GTEST_SKIP() << "the descriptor limit cannot be raised";
  }
  ServerProcess server(ServerOptions{"rsa", {"--max-connections", "2000"}, {}});
  ASSERT_TRUE(server.Started()) << server.Failure();

  std::vector<std::unique_ptr<Handle>> handles;
  for (int i = 0; i < kConnections; ++i) {
    handles.push_back(std::make_unique<Handle>(server));
    ASSERT_EQ(handles.back()->openCode(), RC_OK)
        << "connection " << i << ": " << handles.back()->error;
  }
  // The first connection is still served once the last one is in.
  std::string method;
  for (int i = kConnections - 1; i >= 0; --i) {
    Handle& handle = *handles[i];
    ASSERT_EQ(SOF_GetSignMethod(handle.get(), handle.output.data(), handle.error), RC_OK)
        << "connection " << i << ": " << handle.error;
    if (method.empty()) method = handle.output.data();
    EXPECT_EQ(method, handle.output.data()) << "connection " << i;
  }
  EXPECT_FALSE(method.empty());
}

// Every frame being read takes two memory mappings: more connections than
// vm.max_map_count leaves room for would fail the server's own allocations,
// so the limit is lowered at start, and said so.
TEST(ServerFaultsTest, ConnectionLimitIsLoweredToWhatTheMappingsHold) {
  constexpr long kAsked = 1000000;
  std::ifstream limitFile("/proc/sys/vm/max_map_count");
  long maps = 0;
  ASSERT_TRUE(limitFile >> maps);
  if (maps >= 2 * kAsked) GTEST_SKIP() << "vm.max_map_count holds " << kAsked << " connections";
  ServerProcess server(ServerOptions{"rsa", {"--max-connections", std::to_string(kAsked)}, {}});
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string said = "max-connections " + std::to_string(kAsked) + " lowered to ";
  ASSERT_TRUE(server.LogShows(said)) << server.Log();
  const std::string log = server.Log();
  const long lowered = std::atol(log.c_str() + log.find(said) + said.size());
  EXPECT_GT(lowered, 0);
  EXPECT_LE(2 * lowered, maps);
  Handle client(server);
  ASSERT_EQ(client.openCode(), RC_OK) << client.error;
  EXPECT_EQ(client.Sign("served"), RC_OK) << client.error;
}

TEST(ServerFaultsTest, StalledFrameIsDroppedWhileOthersAreServed) {
  ServerProcess server(ServerOptions{"rsa", {"--frame-timeout", "2"}, {}});
  ASSERT_TRUE(server.Started()) << server.Failure();
  Handle served(server);
  ASSERT_EQ(served.openCode(), RC_OK) << served.error;

  RawConnection stalled(server.Port());
  ASSERT_TRUE(OpenRaw(stalled, server));
  const std::string request = peer::FrameWithParams(OP_SignData, {std::string(200, 'd')});
  ASSERT_TRUE(stalled.Send(request.substr(0, 60)));

  for (int call = 0; call < 5; ++call) EXPECT_EQ(served.Sign("meanwhile"), RC_OK) << served.error;
  EXPECT_FALSE(stalled.ClosedWithin(300)) << "dropped before its limit";
  EXPECT_TRUE(stalled.ClosedWithin(8000)) << "still open after its limit";
  EXPECT_EQ(served.Sign("after"), RC_OK) << served.error;
}

std::string WithInt32(std::string frame, std::size_t at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return frame;
}

// The first four bytes of a frame that declares `declared` bytes.
std::string LengthOnly(std::int32_t declared) {
  return WithInt32(std::string(4, '\0'), 0, declared);
}

// The resident memory in KiB of the server that serves `dataDir`, found by
// its command line; 0 when there is none.
long ServerResidentKib(const std::string& dataDir) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  long kib = 0;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find(std::string("serve") + '\0') == std::string::npos ||
        args.find(dataDir + '\0') == std::string::npos) {
      continue;
    }
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) kib = std::atol(line.c_str() + 6);
    }
    break;
  }
  ::closedir(proc);
  return kib;
}

// Whether the server's resident memory passes `before` by nine tenths of
// `bytes` within 5 s: the bytes it was sent are read in, and held.
bool ResidentGrowsBy(const ServerProcess& server, long before, std::size_t bytes) {
  for (int wait = 0; wait < 250; ++wait) {
    if (ServerResidentKib(server.DataDir()) - before >= static_cast<long>(bytes * 9 / 10 / 1024)) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// A frame holds about the bytes that came: not its declared length, nor
// twice what arrived.
TEST(ServerFaultsTest, DeclaredLengthsTakeMemoryOnlyAsBytesArrive) {
  constexpr int kLiars = 4;
  constexpr int kSenders = 2;
  constexpr std::size_t kSent = 17u << 20;
  constexpr std::int32_t kDeclared = 256 << 20;  // under the default frame limit
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Failure();
  const long before = ServerResidentKib(server.DataDir());
  ASSERT_GT(before, 0);

  // Not even opened: a length and a few bytes are all they send.
  std::vector<std::unique_ptr<RawConnection>> liars;
  for (int i = 0; i < kLiars; ++i) {
    liars.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(liars.back()->Send(LengthOnly(kDeclared) + std::string(1000, 'x')));
  }
  // Opened, and part of the way through.
  std::vector<std::unique_ptr<RawConnection>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(OpenRaw(*senders.back(), server));
    ASSERT_TRUE(senders.back()->Send(LengthOnly(kDeclared) + std::string(kSent - 4, 's')));
  }
  // Under a sanitizer its shadow of the frames' address space is resident
  // too, so only the plain build can weigh the frames.
#ifndef TARSEL_SANITIZED
  std::this_thread::sleep_for(milliseconds(500));
  const long grownKib = ServerResidentKib(server.DataDir()) - before;
  EXPECT_LT(grownKib, static_cast<long>((kSenders * kSent + (8u << 20)) / 1024));
#endif

  // A real frame of some megabytes still arrives whole meanwhile.
  Handle bystander(server);
  ASSERT_EQ(bystander.openCode(), RC_OK) << bystander.error;
  EXPECT_EQ(bystander.Sign(std::string(4 << 20, 'b').c_str()), RC_OK) << bystander.error;
}

TEST(ServerFaultsTest, BadRequestsAreRefusedWithoutHarmToOthers) {
  ServerProcess server(ServerOptions{"rsa", {"--max-frame", "65536"}, {}});
  ASSERT_TRUE(server.Started()) << server.Failure();
  Handle bystander(server);
  ASSERT_EQ(bystander.openCode(), RC_OK) << bystander.error;

  const std::string sign = peer::FrameWithParams(OP_SignData, {"data"});
  std::string badMark = sign;
  badMark[4] = 0x4F;
  constexpr int kNoAnswer = -1;
  constexpr int kMalformed = 1;
  constexpr int kUnknownOperation = 4;
  struct Case {
    const char* name;
    std::string bytes;
    int code;  // of the answer, or kNoAnswer
    bool closed;
    bool stopSending = false;
  };
  const Case cases[] = {
      // The length alone, which the server judges before reading on.
      {"declared above the frame limit", LengthOnly(1 << 20), kMalformed, true},
      {"declared shorter than a header", LengthOnly(10), kMalformed, true},
      {"declared negative", LengthOnly(-5), kMalformed, true},
      {"descriptor reaching past the frame", WithInt32(sign, 20, 1000), kMalformed, true},
      {"descriptor offset negative", WithInt32(sign, 16, -1), kMalformed, true},
      {"wrong mark", badMark, kMalformed, true},
      {"three parameters for one", peer::FrameWithParams(OP_SignData, {"a", "b", "c"}), kMalformed,
       true},
      {"unknown opcode", peer::FrameWithParams(99, {"x"}), kUnknownOperation, false},
      {"truncated, then nothing more", sign.substr(0, sign.size() - 3), kNoAnswer, true, true},
  };
  for (const Case& c : cases) {
    RawConnection raw(server.Port());
    ASSERT_TRUE(OpenRaw(raw, server)) << c.name;
    // The server may close as soon as it has judged the length.
    raw.Send(c.bytes);
    if (c.stopSending) raw.ShutdownSending();
    std::string answer;
    if (c.code != kNoAnswer) {
      ASSERT_TRUE(raw.ReceiveFrame(&answer, kAnswerWaitMs)) << c.name;
      EXPECT_EQ(ResultCode(answer), c.code) << c.name;
    }
    // Closed with nothing more sent.
    if (c.closed) {
      EXPECT_TRUE(raw.ClosedWithin(kAnswerWaitMs)) << c.name;
    } else {
      // The connection goes on to the next request.
      ASSERT_TRUE(raw.Send(peer::FrameWithParams(OP_SignData, {"next"}))) << c.name;
      ASSERT_TRUE(raw.ReceiveFrame(&answer, kAnswerWaitMs)) << c.name;
      EXPECT_EQ(ResultCode(answer), 0) << c.name;
    }
    EXPECT_EQ(bystander.Sign(c.name), RC_OK) << c.name << ": " << bystander.error;
  }
}

// A client of a server whose places are held by connections that never
// open still gets in; connections that opened keep theirs.
TEST(ServerFaultsTest, UnopenedConnectionsCannotKeepClientsOut) {
  constexpr int kPlaces = 6;
  constexpr int kUnopenedShare = kPlaces / 2;
  ServerProcess server(ServerOptions{"rsa", {"--max-connections", std::to_string(kPlaces)}, {}});
  ASSERT_TRUE(server.Started()) << server.Failure();
  std::vector<std::unique_ptr<Handle>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<Handle>(server));
    ASSERT_EQ(clients.back()->openCode(), RC_OK) << clients.back()->error;
  }
  // Silent, so that a close reads as the end of the stream.
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < 3 * kPlaces; ++i) {
    holders.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(holders.back()->Connected());
  }
  std::this_thread::sleep_for(milliseconds(200));

  clients.push_back(std::make_unique<Handle>(server));
  ASSERT_EQ(clients.back()->openCode(), RC_OK) << clients.back()->error;
  for (auto& client : clients) EXPECT_EQ(client->Sign("still served"), RC_OK) << client->error;
  int stillHeld = 0;
  for (auto& holder : holders) stillHeld += holder->ClosedWithin(300) ? 0 : 1;
  EXPECT_LE(stillHeld, kUnopenedShare);
  EXPECT_NE(server.Log().find("its place given to a newer connection"), std::string::npos);
}

// A byte now and then does not put off the open's deadline, which a
// connection that opened in time no longer has.
TEST(ServerFaultsTest, TheOpenMustCompleteWithinItsDeadline) {
  ServerProcess server(ServerOptions{
      "rsa", {"--open-timeout", "2", "--frame-timeout", "30", "--idle-timeout", "30"}, {}});
  ASSERT_TRUE(server.Started()) << server.Failure();
  RawConnection opened(server.Port());
  ASSERT_TRUE(OpenRaw(opened, server));

  RawConnection trickler(server.Port());
  const auto start = std::chrono::steady_clock::now();
  const std::string open = OpenFrame(server.Token());
  bool closed = false;
  for (std::size_t at = 0; at < open.size() && !closed; ++at) {
    ASSERT_TRUE(trickler.Send(open.substr(at, 1)));
    closed = trickler.ClosedWithin(300);
  }
  const auto held = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(closed) << "the whole open trickled in without a close";
  // Well inside the 30 s time-outs that each byte would have renewed.
  EXPECT_GE(held, milliseconds(1500));
  EXPECT_LE(held, milliseconds(12000));
  EXPECT_TRUE(server.LogShows("open not completed in time")) << server.Log();

  std::string answer;
  ASSERT_TRUE(opened.Send(peer::FrameWithParams(OP_SignData, {"after the deadline"})));
  ASSERT_TRUE(opened.ReceiveFrame(&answer, kAnswerWaitMs));
  EXPECT_EQ(ResultCode(answer), 0);
}

// Before the open a frame may be 64 KiB: one byte more is refused from the
// length, and the server closes without reading what follows.
TEST(ServerFaultsTest, UnopenedFramesAreBoundedAndTheRestIsNotRead) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Failure();
  constexpr int kOpenRefused = 3;
  constexpr int kMalformed = 1;
  const std::string longToken = OpenFrame(std::string(64 * 1024 - HeaderSize(1), 't'));
  ASSERT_EQ(longToken.size(), 64u * 1024);
  {
    RawConnection raw(server.Port());
    std::string answer;
    ASSERT_TRUE(raw.Send(longToken));
    ASSERT_TRUE(raw.ReceiveFrame(&answer, kAnswerWaitMs));
    EXPECT_EQ(ResultCode(answer), kOpenRefused) << "judged as an open, not by its size";
  }
  for (std::int32_t declared : {64 * 1024 + 1, 256 << 20}) {
    SCOPED_TRACE(declared);
    RawConnection raw(server.Port());
    ASSERT_TRUE(raw.Send(LengthOnly(declared)));
    std::string answer;
    ASSERT_TRUE(raw.ReceiveFrame(&answer, 2000)) << "no answer before the rest arrived";
    EXPECT_EQ(ResultCode(answer), kMalformed);
    EXPECT_NE(answer.find("before the open"), std::string::npos);
    EXPECT_TRUE(raw.ClosedWithin(1000));
  }
  // Far more than the sockets' buffers hold: sending all of it would mean
  // the server read it.
  RawConnection flood(server.Port());
  EXPECT_FALSE(flood.Send(LengthOnly(64 << 20) + std::string(64 << 20, 'f')));
  Handle client(server);
  ASSERT_EQ(client.openCode(), RC_OK) << client.error;
  EXPECT_EQ(client.Sign("served"), RC_OK) << client.error;
}

// Frames being read share one budget: one that would pass it is refused
// with code 6, the server lives on, and the room comes back once the frames
// holding it are answered.
TEST(ServerFaultsTest, FramesPastTheFrameMemoryAreRefused) {
  constexpr int kInternal = 6;
  ServerProcess server(ServerOptions{"rsa", {"--max-frame-memory", std::to_string(4 << 20)}, {}});
  ASSERT_TRUE(server.Started()) << server.Failure();
  RawConnection holder(server.Port());
  ASSERT_TRUE(OpenRaw(holder, server));
  const long before = ServerResidentKib(server.DataDir());
  const std::string held = peer::FrameWithParams(OP_SignData, {std::string(3 << 20, 'h')});
  const std::size_t part = 5u << 19;
  ASSERT_TRUE(holder.Send(std::string_view(held).substr(0, part)));
  // Read in, as its pages show, before the next frame competes for room.
  ASSERT_TRUE(ResidentGrowsBy(server, before, part)) << "the server did not take in the held part";

  Handle client(server);
  ASSERT_EQ(client.openCode(), RC_OK) << client.error;
  const std::string data(2 << 20, 'c');
  EXPECT_EQ(client.Sign(data.c_str()), kInternal);
  EXPECT_NE(std::string(client.error).find("frame memory"), std::string::npos) << client.error;

  std::string answer;
  ASSERT_TRUE(holder.Send(std::string_view(held).substr(part)));
  ASSERT_TRUE(holder.ReceiveFrame(&answer, kAnswerWaitMs));
  EXPECT_EQ(ResultCode(answer), 0);
  Handle again(server);
  ASSERT_EQ(again.openCode(), RC_OK) << again.error;
  EXPECT_EQ(again.Sign(data.c_str()), RC_OK) << again.error;
}

std::string SignFrame(std::size_t bytes) {
  return peer::FrameWithParams(OP_SignData, {std::string(bytes, 's')});
}

// While other frames hold part of the frame memory, one frame grows no
// further than an equal share of it, whatever room is left: a client that
// comes next still finds some.
TEST(ServerFaultsTest, OneFrameTakesNoMoreThanItsShareOfTheFrameMemory) {
  constexpr int kInternal = 6;
  ServerProcess server(ServerOptions{"rsa", {"--max-frame-memory", std::to_string(8 << 20)}, {}});
  ASSERT_TRUE(server.Started()) << server.Failure();
  const long before = ServerResidentKib(server.DataDir());
  RawConnection holder(server.Port());
  ASSERT_TRUE(OpenRaw(holder, server));
  const std::string held = SignFrame(3 << 20);
  const std::size_t part = 1u << 20;
  ASSERT_TRUE(holder.Send(std::string_view(held).substr(0, part)));
  ASSERT_TRUE(ResidentGrowsBy(server, before, part)) << "the server did not take in the held part";

  // 6 MiB would fit beside the holder's 1 MiB, but not in half of 8 MiB.
  RawConnection hog(server.Port());
  ASSERT_TRUE(OpenRaw(hog, server));
  ASSERT_TRUE(hog.Send(LengthOnly(64 << 20) + std::string((6 << 20) - 4, 'g')));
  std::string answer;
  ASSERT_TRUE(hog.ReceiveFrame(&answer, kAnswerWaitMs)) << "the hog's frame was not refused";
  EXPECT_EQ(ResultCode(answer), kInternal);

  Handle client(server);
  ASSERT_EQ(client.openCode(), RC_OK) << client.error;
  EXPECT_EQ(client.Sign(std::string(2 << 20, 'c').c_str()), RC_OK) << client.error;
  ASSERT_TRUE(holder.Send(std::string_view(held).substr(part)));
  ASSERT_TRUE(holder.ReceiveFrame(&answer, kAnswerWaitMs));
  EXPECT_EQ(ResultCode(answer), 0);
}

// A server with `frameMemory` bytes of frame memory that closes a frame
// moving below `minRate` bytes a second over 2 s, long before its time-out.
ServerOptions MinRateServer(int frameMemory, const char* minRate) {
  return ServerOptions{"rsa",
                       {"--max-frame-memory", std::to_string(frameMemory), "--min-rate", minRate,
                        "--min-rate-window", "2", "--frame-timeout", "60"},
                       {}};
}

// A frame that trickles in below --min-rate is closed, though it never
// stalls long enough for the frame time-out.
TEST(ServerFaultsTest, AFrameBelowTheMinimumRateIsClosed) {
  ServerProcess server(MinRateServer(64 << 20, "262144"));
  ASSERT_TRUE(server.Started()) << server.Failure();
  RawConnection trickler(server.Port());
  ASSERT_TRUE(OpenRaw(trickler, server));
  // A first window's worth at once, then a byte every 100 ms: below the rate
  // from the second window on.
  ASSERT_TRUE(trickler.Send(LengthOnly(64 << 20) + std::string((1u << 20) - 4, 't')));
  bool closed = false;
  for (int tick = 0; tick < 150 && !closed; ++tick) {
    closed = !trickler.Send("t") || trickler.ClosedWithin(100);
  }
  EXPECT_TRUE(closed) << "a frame at 10 bytes a second was kept for 15 s";
  EXPECT_TRUE(server.LogShows("frame sent below the minimum rate")) << server.Log();
}

// Frames that trickle in cannot keep another client's request at the busy
// code for longer than the minimum rate or their share of the frame memory
// lets them hold it: whichever closes them first.
TEST(ServerFaultsTest, TricklingFramesCannotKeepOthersOut) {
  constexpr int kTricklers = 3;
  constexpr std::size_t kHeld = 1u << 20;
  ServerProcess server(MinRateServer(4 << 20, "262144"));
  ASSERT_TRUE(server.Started()) << server.Failure();
  const long before = ServerResidentKib(server.DataDir());
  std::vector<std::unique_ptr<RawConnection>> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(OpenRaw(*tricklers.back(), server));
    ASSERT_TRUE(tricklers.back()->Send(LengthOnly(64 << 20) + std::string(kHeld - 4, 't')));
  }
  ASSERT_TRUE(ResidentGrowsBy(server, before, kTricklers * kHeld));
  constexpr int kInternal = 6;
  const std::string data(2 << 20, 'v');
  {
    // Still inside their first window: they hold the memory.
    Handle client(server);
    ASSERT_EQ(client.openCode(), RC_OK) << client.error;
    EXPECT_EQ(client.Sign(data.c_str()), kInternal) << "the tricklers never held the frame memory";
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // A byte each every 100 ms, for at most 30 s; a closed one fails quietly.
    for (int round = 0; round < 300 && !done; ++round) {
      for (auto& trickler : tricklers) trickler->Send("t");
      std::this_thread::sleep_for(milliseconds(100));
    }
  });

  bool served = false;
  const auto start = std::chrono::steady_clock::now();
  while (!served && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    Handle client(server);
    ASSERT_EQ(client.openCode(), RC_OK) << client.error;
    const int code = client.Sign(data.c_str());
    ASSERT_TRUE(code == RC_OK || code == kInternal) << code << ": " << client.error;
    served = code == RC_OK;
    if (!served) std::this_thread::sleep_for(milliseconds(200));
  }
  done = true;
  trickle.join();
  EXPECT_TRUE(served) << "kept at the busy code for 20 s";
  const std::string log = server.Log();
  EXPECT_TRUE(log.find("frame sent below the minimum rate") != std::string::npos ||
              log.find("frame of 67108864 bytes over the frame memory left or its share") !=
                  std::string::npos)
      << log;
}

// An EncryptFile request's frame, of a file of `bytes`, under a 16-byte key.
std::string EncryptFileFrame(std::size_t bytes) {
  return peer::RequestFrame(
      OP_EncryptFile, {{"AAAAAAAAAAAAAAAAAAAAAA=="}, {std::string(bytes, 'f'), OP_EncryptData}});
}

// A large answer counts against the frame memory until it is sent, so a
// client that reads it slowly holds that memory, and others' large requests
// are refused meanwhile; below --min-rate the reader is closed, however
// steadily it reads, and the memory comes back.
TEST(ServerFaultsTest, SlowReadersHoldTheirAnswersInTheFrameMemoryUntilClosed) {
  constexpr int kInternal = 6;
  constexpr std::size_t kFile = 16u << 20;
  // One request of the file alone fits (its frame, which its answer is
  // written over); beside an answer being read it does not.
  ServerProcess server(MinRateServer(24 << 20, "1048576"));
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string request = EncryptFileFrame(kFile);
  RawConnection reader(server.Port());
  ASSERT_TRUE(OpenRaw(reader, server));
  ASSERT_TRUE(reader.Send(request));
  std::vector<char> piece(16 * 1024);
  ASSERT_GT(reader.ReceiveSome(piece.data(), piece.size(), kAnswerWaitMs), 0) << "no answer began";
  std::atomic<bool> done{false};
  std::thread slowly([&] {
    // 16 KiB every 100 ms, for at most 30 s, until the server closes.
    for (int round = 0; round < 300 && !done; ++round) {
      if (reader.ReceiveSome(piece.data(), piece.size(), 1000) == 0) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
  });

  peer::Response response;
  {
    RawConnection other(server.Port());
    ASSERT_TRUE(OpenRaw(other, server));
    ASSERT_TRUE(other.Exchange(request, &response));
    EXPECT_EQ(response.code, kInternal) << "served beside an answer being read";
    EXPECT_NE(response.answer.find("frame memory"), std::string::npos) << response.answer;
  }

  bool closed = false;
  for (int wait = 0; wait < 4 && !closed; ++wait) {
    closed = server.LogShows("answer read below the minimum rate");
  }
  done = true;
  slowly.join();
  ASSERT_TRUE(closed) << server.Log();
  // The reader's memory is back.
  RawConnection later(server.Port());
  ASSERT_TRUE(OpenRaw(later, server));
  ASSERT_TRUE(later.Exchange(request, &response));
  EXPECT_EQ(response.code, 0) << response.answer;
  EXPECT_GT(response.answer.size(), kFile);
}

std::string Text(const std::vector<char>& output) {
  return std::string(output.data());
}

TEST(ServerFaultsTest, RestartKeepsKeysAndTokenAndRepeatsNoTimeStampSerial) {
  constexpr int kSigningCertificate = 1;
  constexpr int kSerialInfo = 3;
  constexpr char kData[] = "signed before the restart";
  std::string certificate;
  std::string signature;
  auto nextSerial = [&](Handle& handle) {
    EXPECT_EQ(SOF_CreateTimeStampRequest(handle.get(), kData, handle.output.data(), handle.error),
              RC_OK)
        << handle.error;
    const std::string request = Text(handle.output);
    EXPECT_EQ(SOF_CreateTimeStampResponse(handle.get(), request.c_str(), handle.output.data(),
                                          handle.error),
              RC_OK)
        << handle.error;
    const std::string response = Text(handle.output);
    EXPECT_EQ(SOF_GetTimeStampInfo(handle.get(), response.c_str(), kSerialInfo,
                                   handle.output.data(), handle.error),
              RC_OK)
        << handle.error;
    return Text(handle.output);
  };

  ServerProcess first;
  ASSERT_TRUE(first.Started()) << first.Failure();
  std::set<std::string> serials;
  {
    Handle handle(first);
    ASSERT_EQ(handle.openCode(), RC_OK) << handle.error;
    ASSERT_EQ(SOF_GetServerCertificate(handle.get(), kSigningCertificate, handle.output.data(),
                                       handle.error),
              RC_OK)
        << handle.error;
    certificate = Text(handle.output);
    ASSERT_EQ(handle.Sign(kData), RC_OK) << handle.error;
    signature = Text(handle.output);
    serials.insert(nextSerial(handle));
    serials.insert(nextSerial(handle));
  }
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_EQ(first.Stop(), 0);

  // The second server's data directory becomes a copy of the first's.
  ServerOptions options;
  options.beforeServe = [&first](const std::string& dataDir) {
    const std::string command =
        "rm -rf '" + dataDir + "' && cp -a '" + first.DataDir() + "' '" + dataDir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  };
  ServerProcess second(options);
  ASSERT_TRUE(second.Started()) << second.Failure();
  Handle handle(second, first.Token());
  ASSERT_EQ(handle.openCode(), RC_OK) << handle.error;
  ASSERT_EQ(SOF_GetServerCertificate(handle.get(), kSigningCertificate, handle.output.data(),
                                     handle.error),
            RC_OK)
      << handle.error;
  EXPECT_EQ(Text(handle.output), certificate);
  EXPECT_EQ(SOF_VerifySignedData(handle.get(), certificate.c_str(), kData, signature.c_str(),
                                 handle.error),
            RC_OK)
      << handle.error;
  // Serials are random, so the restart has nothing of them to keep.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(serials.insert(nextSerial(handle)).second);
}

}  // namespace
}  // namespace tarsel
