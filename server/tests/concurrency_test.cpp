// Many clients at once, each on its own connection, through the library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"

namespace tarsel::testing {
namespace {

constexpr int kConnections = 200;

// Small buffers: 200 sessions of the helper's 1 MiB each would be wasteful.
struct Client {
  PKIServerHandle handle = nullptr;
  char output[4096];
  char error[4096];
};

// Each connection signs its own text, verifies it, changes its encrypt
// method and round-trips a ciphertext; a mixed-up answer between
// connections would fail one of them.
std::string Work(const ServerProcess& server, const std::string& cert, int id,
                 std::atomic<int>& arrived) {
  Client client;
  const int opened = SOF_OpenPKIServer(server.Address().c_str(), server.Token().c_str(),
                                       &client.handle, client.error);
  std::unique_ptr<PKIServerHandle, void (*)(PKIServerHandle*)> closer(&client.handle,
                                                                      SOF_ClosePKIServer);
  // Every connection is open before any goes on.
  ++arrived;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (arrived.load() < kConnections && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (opened != 0) return std::string("open: ") + client.error;
  const std::string data = "connection " + std::to_string(id);
  if (SOF_SignData(client.handle, data.c_str(), client.output, client.error) != 0) {
    return std::string("sign: ") + client.error;
  }
  const std::string signature = client.output;
  if (SOF_VerifySignedData(client.handle, cert.c_str(), data.c_str(), signature.c_str(),
                           client.error) != 0) {
    return std::string("verify: ") + client.error;
  }
  const char* method = id % 2 == 0 ? "AES-256-GCM" : "AES-128-CBC";
  const std::string key = Base64(std::string(id % 2 == 0 ? 32 : 16, static_cast<char>(id)));
  if (SOF_SetEncryptMethod(client.handle, method, client.error) != 0) {
    return std::string("method: ") + client.error;
  }
  if (SOF_EncryptData(client.handle, key.c_str(), data.c_str(), client.output, client.error) != 0) {
    return std::string("encrypt: ") + client.error;
  }
  const std::string sealed = client.output;
  if (SOF_DecryptData(client.handle, key.c_str(), sealed.c_str(), client.output, client.error) !=
      0) {
    return std::string("decrypt: ") + client.error;
  }
  if (client.output != data) return "decrypted " + std::string(client.output);
  if (SOF_GetEncryptMethod(client.handle, client.output, client.error) != 0 ||
      std::string(client.output) != method) {
    return "method read back as " + std::string(client.output);
  }
  return {};
}

TEST(Concurrency, TwoHundredConnectionsAtOnce) {
  ServerOptions options;
  options.serveArgs = {"--workers", "4"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  std::string cert;
  {
    ClientSession probe(server);
    ASSERT_EQ(probe.openCode(), 0);
    ASSERT_EQ(SOF_GetServerCertificate(probe.handle(), 1, probe.Output(), probe.Error()), 0);
    cert = probe.OutputText();
  }

  std::vector<std::string> failures(kConnections);
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int id = 0; id < kConnections; ++id) {
    threads.emplace_back([&, id] { failures[id] = Work(server, cert, id, arrived); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int id = 0; id < kConnections; ++id) EXPECT_EQ(failures[id], "") << "connection " << id;

  // The server is still whole afterwards, and stops cleanly (a sanitizer's
  // report would change its exit status).
  {
    ClientSession after(server);
    EXPECT_EQ(after.openCode(), 0);
  }
  EXPECT_EQ(server.Stop(), 0) << server.Log().substr(0, 4000);
}

}  // namespace
}  // namespace tarsel::testing
