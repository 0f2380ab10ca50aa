// A caller that already holds more descriptors than a select set can name:
// the connection's socket lands above 1100 and its waits still work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <vector>

#include "TarselServer_c.h"
#include "api/call_sequence.h"
#include "api/handle.h"
#include "support/descriptor_limit.h"
#include "support/scripted_peer.h"

namespace tarsel {
namespace {

namespace peer = tarsel::testing;
using std::chrono::milliseconds;

constexpr int kHeld = 1100;

// Descriptors held open for the test's length.
class HeldDescriptors {
 public:
  explicit HeldDescriptors(int count) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fds_.push_back(fd);
    while (static_cast<int>(fds_.size()) < count) {
      const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) return;
      fds_.push_back(copy);
    }
  }
  ~HeldDescriptors() {
    for (const int fd : fds_) ::close(fd);
  }
  int count() const { return static_cast<int>(fds_.size()); }

 private:
  std::vector<int> fds_;
};

TEST(DescriptorsTest, SocketAboveElevenHundredWaitsAndTimesOut) {
  peer::DescriptorLimit limit(kHeld + 256);
  if (!limit.reached()) GTEST_SKIP() << "the descriptor limit cannot be raised";
  peer::ScriptedPeer scripted;
  std::vector<peer::PeerStep> steps = peer::AcceptOpen();
  // The answer comes late, so that the wait has to block, then silence.
  for (const peer::PeerStep& step :
       {peer::ReadFrame(), peer::Pause(milliseconds(300)),
        peer::Send(peer::ResponseFrame(0, "late but whole")), peer::ReadFrame()}) {
    steps.push_back(step);
  }
  scripted.Script(steps);
  HeldDescriptors held(kHeld);
  ASSERT_EQ(held.count(), kHeld);

  char error[256] = {};
  PKIServerHandle handle = nullptr;
  ASSERT_EQ(SOF_OpenPKIServer(scripted.address().c_str(), "", &handle, error), RC_OK);
  EXPECT_GT(static_cast<int>(ChannelOf(handle)->socketHandle), kHeld);

  char output[64] = {};
  EXPECT_EQ(SOF_SignData(handle, "data", output, error), RC_OK);
  EXPECT_STREQ(output, "late but whole");
  const RequestParam params[] = {TextParam("data")};
  EXPECT_EQ(Deliver({handle, error, true, OP_SignData, {params, std::size(params)}, 1},
                    Delivery::kText, output),
            RC_TIMEOUT);
  SOF_ClosePKIServer(&handle);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace tarsel
