#include <winsock2.h>

#include <gtest/gtest.h>

#include "loaded_library.h"
#include "wine_test_support.h"

namespace tarsel::wine {
namespace {

// WSACleanup fails with WSANOTINITIALISED only when no start is left in the
// process; call it only when no connection should be open, since the last
// release closes every socket.
void ExpectNoStartLeft() {
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

// The peer's script: 1 accepts the open, 2 accepts it, serves one sign and
// sees the close; 3 refuses the open with 9 "denied"; 4 sees a connection
// without an open request (NULL openText).
TEST(SocketLibrary, StartedOnlyWhileConnectionsAreOpen) {
  const auto open = TARSEL_DLL_FUNCTION(SOF_OpenPKIServer);
  const auto close = TARSEL_DLL_FUNCTION(SOF_ClosePKIServer);
  const auto signData = TARSEL_DLL_FUNCTION(SOF_SignData);
  ASSERT_TRUE(open && close && signData);
  // Loading the library started nothing.
  ExpectNoStartLeft();

  const std::string address = PeerAddress();
  PKIServerHandle first = nullptr;
  PKIServerHandle second = nullptr;
  CallerBuffer error;
  EXPECT_EQ(open("127.0.0.1", "app", &first, error.bytes), RC_BAD_ARGUMENT);
  EXPECT_EQ(open("127.0.0.1:0", "app", &first, error.bytes), RC_CONNECT);
  EXPECT_EQ(first, nullptr);

  ASSERT_EQ(open(address.c_str(), "app", &first, error.bytes), RC_OK);
  ASSERT_EQ(open(address.c_str(), "app", &second, error.bytes), RC_OK);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Closing one connection leaves the socket library working for the other.
  close(&first);
  EXPECT_EQ(first, nullptr);
  close(&first);
  CallerBuffer output;
  EXPECT_EQ(signData(second, "x", output.bytes, error.bytes), RC_OK);
  EXPECT_EQ(output.Prefix(3), std::string("ok\0", 3));
  close(&second);

  PKIServerHandle refused = reinterpret_cast<PKIServerHandle>(&refused);
  CallerBuffer refusal;
  EXPECT_EQ(open(address.c_str(), "app", &refused, refusal.bytes), 9);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(refusal.Prefix(7), std::string("denied\0", 7));
  EXPECT_EQ(open(address.c_str(), nullptr, &refused, error.bytes), RC_BAD_ARGUMENT);
  EXPECT_EQ(refused, nullptr);

  ExpectNoStartLeft();
}

// An application that started the socket library itself keeps its start:
// the library releases only its own. The peer's script: 1 accepts the open.
TEST(SocketLibrary, ApplicationsOwnStartSurvives) {
  const auto open = TARSEL_DLL_FUNCTION(SOF_OpenPKIServer);
  const auto close = TARSEL_DLL_FUNCTION(SOF_ClosePKIServer);
  ASSERT_TRUE(open && close);
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);

  // A port bound and not listening refuses connections, and stays ours.
  const SOCKET bound = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(bound, INVALID_SOCKET);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  int length = sizeof local;
  ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&local), &length), 0);
  const std::string closedPort = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));

  PKIServerHandle handle = nullptr;
  CallerBuffer error;
  EXPECT_EQ(open(closedPort.c_str(), "app", &handle, error.bytes), RC_CONNECT);
  EXPECT_EQ(handle, nullptr);
  // A name, not a dotted address: resolved by the system.
  const std::string byName = "localhost:" + std::to_string(PeerPort());
  ASSERT_EQ(open(byName.c_str(), "app", &handle, error.bytes), RC_OK);
  close(&handle);

  closesocket(bound);
  EXPECT_EQ(WSACleanup(), 0);
  ExpectNoStartLeft();
}

}  // namespace
}  // namespace tarsel::wine
