#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "loaded_library.h"
#include "wine_test_support.h"

namespace tarsel::wine {
namespace {

// The DLL reaches a server by its IPv6 address (names are resolved by the
// TLS tests' `localhost`). A name that resolves to nothing is refused as a
// failed connect.
TEST(Addresses, Ipv6ReachesTheServerAndAnUnknownNameIsRefused) {
  const std::string port = Setting("TARSEL_SERVER_IPV6_PORT");
  ASSERT_FALSE(port.empty()) << "run through run_against_server.sh";
  const auto open = TARSEL_DLL_FUNCTION(SOF_OpenPKIServer);
  const auto close = TARSEL_DLL_FUNCTION(SOF_ClosePKIServer);
  const auto signData = TARSEL_DLL_FUNCTION(SOF_SignData);
  ASSERT_TRUE(open && close && signData);
  const std::string token = Setting("TARSEL_SERVER_TOKEN");
  PKIServerHandle handle = nullptr;
  CallerBuffer error;
  ASSERT_EQ(open(("[::1]:" + port).c_str(), token.c_str(), &handle, error.bytes), RC_OK)
      << error.bytes;
  static char signature[4096];
  EXPECT_EQ(signData(handle, "over IPv6", signature, error.bytes), RC_OK) << error.bytes;
  EXPECT_GT(std::string(signature).size(), 100u);
  close(&handle);
  EXPECT_EQ(open(("no-such-host.invalid:" + port).c_str(), token.c_str(), &handle, error.bytes),
            RC_CONNECT);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace tarsel::wine
