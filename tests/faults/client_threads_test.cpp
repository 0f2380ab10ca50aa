// Handles used on many threads at once, one handle per thread: every answer
// reaches the thread that asked for it, and nothing is left behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "platform/socket_api.h"
#include "support/scripted_peer.h"

namespace tarsel {
namespace {

namespace peer = tarsel::testing;

constexpr int kThreads = 64;
constexpr int kExchanges = 1000;
constexpr std::size_t kRequestHeader = 24;

std::string Data(int thread, int call) {
  return "thread " + std::to_string(thread) + " call " + std::to_string(call);
}
std::string Answer(int thread, int call) {
  return "signature of " + Data(thread, call);
}

int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

// The number of calls on `thread`'s handle that did not answer as they must.
int RunThread(const peer::ScriptedPeer& scripted, int thread) {
  char error[256] = {};
  PKIServerHandle handle = nullptr;
  if (SOF_OpenPKIServer(scripted.address().c_str(), "", &handle, error) != RC_OK) {
    return kExchanges;
  }
  int wrong = 0;
  char output[128];
  for (int call = 0; call < kExchanges; ++call) {
    const std::string data = Data(thread, call);
    if (SOF_SignData(handle, data.c_str(), output, error) != RC_OK ||
        output != Answer(thread, call)) {
      ++wrong;
    }
  }
  SOF_ClosePKIServer(&handle);
  return wrong;
}

TEST(ClientThreadsTest, SixtyFourHandlesOnTheirOwnThreads) {
  const int startCount = platform::SocketLibraryStartCount();
  const int descriptorsBefore = OpenDescriptors();
  // One peer per thread, so that each answer can name its call.
  std::vector<std::unique_ptr<peer::ScriptedPeer>> peers;
  for (int thread = 0; thread < kThreads; ++thread) {
    std::vector<peer::PeerStep> steps = peer::AcceptOpen();
    for (int call = 0; call < kExchanges; ++call) {
      steps.push_back(peer::ReadFrame());
      steps.push_back(peer::Send(peer::ResponseFrame(0, Answer(thread, call))));
    }
    steps.push_back(peer::AwaitClose());
    peers.push_back(std::make_unique<peer::ScriptedPeer>());
    peers.back()->Script(std::move(steps));
  }

  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] { wrong[thread] = RunThread(*peers[thread], thread); });
  }
  for (std::thread& t : threads) t.join();

  for (int thread = 0; thread < kThreads; ++thread) {
    EXPECT_EQ(wrong[thread], 0) << "thread " << thread;
    ASSERT_TRUE(peers[thread]->WaitDone()) << "thread " << thread;
    const peer::PeerConnection connection = peers[thread]->Connection(0);
    EXPECT_TRUE(connection.clientClosed) << "thread " << thread;
    ASSERT_EQ(connection.frames.size(), kExchanges + 1u) << "thread " << thread;
    for (int call = 0; call < kExchanges; ++call) {
      EXPECT_EQ(connection.frames[call + 1].substr(kRequestHeader), Data(thread, call))
          << "thread " << thread << " call " << call;
    }
  }
  // Every socket was closed and every start of the socket library released.
  peers.clear();
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  EXPECT_EQ(platform::SocketLibraryStartCount(), startCount);
}

}  // namespace
}  // namespace tarsel
