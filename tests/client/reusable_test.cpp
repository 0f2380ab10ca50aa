// Client::Reusable: what a pool relies on to hand a connection on only when
// the next request will be the only thing on it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "peer_client.h"

namespace tarsel::testing {
namespace {

using std::chrono::milliseconds;

struct Case {
  const char* name;
  std::vector<PeerStep> afterRequest;
  bool reusable;
};

TEST(ClientReusable, OnlyWhileTheConnectionIsInStep) {
  const Case cases[] = {
      {"answered", {Send(ResponseFrame(0, "signature"))}, true},
      {"refused by the server", {Send(ResponseFrame(52, "no"))}, true},
      {"silent past the wait", {Pause(milliseconds(1500))}, false},
      {"closed by the server", {Close()}, false},
      {"a second answer nobody asked for",
       {Send(ResponseFrame(0, "signature")), Pause(milliseconds(50)),
        Send(ResponseFrame(0, "late"))},
       false},
  };
  for (const Case& c : cases) {
    ClientOptions options;
    options.waitSeconds = 1;
    std::vector<PeerStep> steps{ReadFrame()};
    steps.insert(steps.end(), c.afterRequest.begin(), c.afterRequest.end());
    PeerClient client(steps, options);
    (void)client->SignData("data");
    // Lets a late answer arrive before the check.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(client->Reusable(), c.reusable) << c.name;
  }
}

TEST(ClientReusable, NotOnceAMethodSettingWasSetOrClosed) {
  PeerClient set({ReadFrame(), Send(ResponseFrame(0, ""))});
  EXPECT_TRUE(set->Reusable());
  ASSERT_TRUE(set->SetEncryptMethod("AES-128-CBC").ok());
  EXPECT_FALSE(set->Reusable());

  PeerClient closed({});
  closed->Close();
  EXPECT_FALSE(closed->Reusable());
}

}  // namespace
}  // namespace tarsel::testing
