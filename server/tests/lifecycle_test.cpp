// tarsel-server as a program: init, serve on a fresh machine, the config
// file, the request log, stopping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"
#include "support/raw_connection.h"

namespace tarsel::testing {
namespace {

std::string MakeTempDir() {
  char pattern[] = "/tmp/tarsel-lifecycle-XXXXXX";
  return ::mkdtemp(pattern) != nullptr ? pattern : "";
}

unsigned Mode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A server child with its own environment; its first line of standard
// output names the port.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& logPath) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, STDERR_FILENO);
      ::close(out[0]);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    const std::string line = ReadFirstLine(out[0], 30);
    ::close(out[0]);
    const std::size_t colon = line.rfind(':');
    if (line.rfind("listening on 127.0.0.1:", 0) == 0) port_ = std::atoi(line.c_str() + colon + 1);
  }
  ~Child() {
    if (pid_ > 0) Stop();
  }

  int port() const { return port_; }
  // The signal, then the exit status, or -1 when it had to be killed after
  // 10 s.
  int Stop(int signal = SIGTERM) {
    const int status = StopChild(pid_, signal);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { Shell("rm -rf '" + root_ + "'"); }
  std::string root_;
};

TEST_F(LifecycleTest, ServeAloneMakesTheDefaultDirectoryServesAndStops) {
  const std::string log = root_ + "/stderr.log";
  Child server({ServerBinary(), "serve", "--listen", "127.0.0.1:0"}, {"HOME=" + root_}, log);
  ASSERT_NE(server.port(), 0) << ReadFileBytes(log);

  const std::string dataDir = root_ + "/.local/share/tarsel-server";
  EXPECT_EQ(Mode(dataDir), 0700u);
  for (const char* secret : {"app-token", "root-ca.key", "sign.key", "encrypt.key", "tsa.key"}) {
    EXPECT_EQ(Mode(dataDir + "/" + secret), 0600u) << secret;
  }
  std::string token = ReadFileBytes(dataDir + "/app-token");
  ASSERT_FALSE(token.empty());
  if (token.back() == '\n') token.pop_back();

  PKIServerHandle handle = nullptr;
  char output[256] = {};
  char error[256] = {};
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(SOF_OpenPKIServer(address.c_str(), token.c_str(), &handle, error), 0) << error;
  EXPECT_EQ(SOF_GetSignMethod(handle, output, error), 0) << error;
  EXPECT_STREQ(output, "SHA256withRSA");
  SOF_ClosePKIServer(&handle);

  // SIGINT, as at a terminal; the other tests stop with SIGTERM.
  const int status = server.Stop(SIGINT);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // One line per request, and never the token.
  const std::string text = ReadFileBytes(log);
  EXPECT_NE(text.find("op=34(OpenPKIServer) code=0"), std::string::npos) << text;
  EXPECT_NE(text.find("op=3(GetSignMethod) code=0"), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos);
}

// Out of descriptors, the server pauses its accepting rather than spin on
// the connection it cannot take, and takes connections again once they free
// up.
TEST_F(LifecycleTest, RunningOutOfDescriptorsPausesAcceptingAndRecovers) {
  const std::string dataDir = root_ + "/data";
  ASSERT_EQ(Shell(ServerBinary() + " init " + dataDir), 0);
  std::string token = ReadFileBytes(dataDir + "/app-token");
  token.pop_back();
  const std::string log = root_ + "/stderr.log";
  Child server(
      {"/bin/sh", "-c",
       "ulimit -n 40 && exec \"$0\" serve --data-dir \"$1\" --listen 127.0.0.1:0 --workers 4",
       ServerBinary(), dataDir},
      {"HOME=" + root_}, log);
  ASSERT_NE(server.port(), 0) << ReadFileBytes(log);
  const auto port = static_cast<std::uint16_t>(server.port());
  {
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 60; ++i) flood.push_back(std::make_unique<RawConnection>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    RawConnection next(port);
    served = next.Open(token);
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);

  const std::string text = ReadFileBytes(log);
  std::size_t failures = 0;
  for (std::size_t at = 0; (at = text.find("accept failed", at)) != std::string::npos; ++at) {
    ++failures;
  }
  EXPECT_GE(failures, 1u) << "the flood did not exhaust the descriptors";
  EXPECT_LE(failures, 5u) << "one line per run of failures";
}

TEST_F(LifecycleTest, InitRefusesADirectoryThatAlreadyHoldsAToken) {
  const std::string dir = root_ + "/data";
  const std::string init = ServerBinary() + " init " + dir;
  ASSERT_EQ(Shell(init), 0);
  const std::string token = ReadFileBytes(dir + "/app-token");
  EXPECT_NE(Shell(init), 0);
  EXPECT_EQ(ReadFileBytes(dir + "/app-token"), token);
  EXPECT_NE(Shell(ServerBinary() + " init " + root_ + "/other --key-type dsa"), 0);
}

TEST(ConfigFile, SetsWhatNoFlagGaveAndStopsOnABadLine) {
  auto withConfig = [](const std::string& text) {
    return [text](const std::string& dataDir) { WriteTemp(dataDir, "server.conf", text); };
  };
  {
    ServerOptions options;
    options.beforeServe = withConfig("# texts for a terminal\ntext-encoding = utf-8\n");
    ServerProcess server(options);
    ASSERT_TRUE(server.Started()) << server.Failure();
    ClientSession client(server);
    ASSERT_EQ(client.openCode(), 0);
    EXPECT_EQ(SOF_GenRandom(client.handle(), 70000, client.Output(), client.Error()), 21);
    EXPECT_EQ(client.ErrorText().rfind("随机数长度无效 (random length out of range)", 0), 0u)
        << client.ErrorText();
  }
  {
    // The flag wins over the file.
    ServerOptions options;
    options.beforeServe = withConfig("text-encoding = utf-8\n");
    options.serveArgs = {"--text-encoding", "gbk"};
    ServerProcess server(options);
    ASSERT_TRUE(server.Started()) << server.Failure();
    ClientSession client(server);
    ASSERT_EQ(client.openCode(), 0);
    EXPECT_EQ(SOF_GenRandom(client.handle(), 70000, client.Output(), client.Error()), 21);
    EXPECT_EQ(client.ErrorText().rfind("\xcb\xe6\xbb\xfa\xca\xfd", 0), 0u) << client.ErrorText();
  }
  for (const char* bad :
       {"workers = 0\n", "listen 127.0.0.1:1\n", "colour = blue\n", "data-dir = /tmp\n"}) {
    SCOPED_TRACE(bad);
    ServerOptions options;
    options.beforeServe = withConfig(std::string("# fine\n") + bad);
    ServerProcess server(options);
    EXPECT_FALSE(server.Started());
    EXPECT_NE(server.Failure().find("server.conf:2:"), std::string::npos) << server.Failure();
  }
}

}  // namespace
}  // namespace tarsel::testing
