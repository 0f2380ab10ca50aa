#include "support/server_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarsel::testing {
namespace {

constexpr int kStartSeconds = 30;

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, int stderrFd) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (stdoutFd >= 0) ::dup2(stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0) ::dup2(stderrFd, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for the child for at most `seconds`; true with its status.
bool WaitFor(pid_t pid, int seconds, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  const std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) return;
}

// One trust file for the process, so that every server's root is trusted
// however many a test starts; removed at exit.
class TrustFile {
 public:
  TrustFile() {
    char pattern[] = "/tmp/tarsel-trust-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/roots.pem";
  }
  ~TrustFile() { RemoveTree(dir_); }
  const std::string& Path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// The port at the end of `line` when it starts with `prefix`, else 0.
std::uint16_t ListeningPort(const std::string& line, const std::string& prefix) {
  const std::size_t colon = line.rfind(':');
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
}

}  // namespace

bool TlsByEnvironment() {
  const char* transport = std::getenv("TARSEL_TEST_TRANSPORT");
  return transport != nullptr && std::strcmp(transport, "tls") == 0;
}

std::string ServerBinary() {
  return TARSEL_SERVER_BINARY;
}

ServerProcess::ServerProcess(const ServerOptions& options) {
  char pattern[] = "/tmp/tarsel-server-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    failure_ = "mkdtemp failed";
    return;
  }
  root_ = pattern;
  dataDir_ = root_ + "/data";
  if (!RunInit(options.keyType)) return;
  if (options.beforeServe) options.beforeServe(dataDir_);
  tls_ = options.tls;
  if (tls_ && !TrustRoot()) return;
  StartServing(options.serveArgs, options.stderrFd);
}

ServerProcess::~ServerProcess() {
  Stop();
  RemoveTree(root_);
}

bool ServerProcess::RunInit(const std::string& keyType) {
  const int log = ::open((root_ + "/init.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = Spawn({ServerBinary(), "init", dataDir_, "--key-type", keyType}, log, log);
  if (log >= 0) ::close(log);
  int status = 0;
  if (pid < 0 || !WaitFor(pid, kStartSeconds, &status) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    failure_ = "init failed";
    return false;
  }
  std::ifstream in(dataDir_ + "/app-token");
  if (!std::getline(in, token_) || token_.empty()) {
    failure_ = "no token after init";
    return false;
  }
  return true;
}

bool ServerProcess::StartServing(const std::vector<std::string>& serveArgs, int stderrFd) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return false;
  }
  const int log = stderrFd >= 0
                      ? ::fcntl(stderrFd, F_DUPFD_CLOEXEC, 0)
                      : ::open((root_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {ServerBinary(), "serve", "--data-dir", dataDir_};
  // A test that names its own plain listener (or none) says so in serveArgs.
  const auto listen = std::find(serveArgs.begin(), serveArgs.end(), "--listen");
  if (listen == serveArgs.end()) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  const bool plain =
      listen == serveArgs.end() || (listen + 1 != serveArgs.end() && listen[1] != "none");
  if (tls_) args.insert(args.end(), {"--tls-listen", "127.0.0.1:0"});
  args.insert(args.end(), serveArgs.begin(), serveArgs.end());
  pid_ = Spawn(args, pipeFds[1], log);
  ::close(pipeFds[1]);
  if (log >= 0) ::close(log);

  // Standard output names the bound ports, a line each.
  const auto lines = static_cast<std::ptrdiff_t>((plain ? 1 : 0) + (tls_ ? 1 : 0));
  const std::string text = ReadUntil(pipeFds[0], kStartSeconds, [lines](const std::string& got) {
    return std::count(got.begin(), got.end(), '\n') >= lines;
  });
  ::close(pipeFds[0]);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (const std::uint16_t tlsPort = ListeningPort(line, "listening on tls://")) {
      tlsPort_ = tlsPort;
    } else {
      port_ = ListeningPort(line, "listening on ");
    }
  }
  if ((plain && port_ == 0) || (tls_ && tlsPort_ == 0) || lines == 0) {
    failure_ = "server did not start: " + text + Log();
    Stop();
    return false;
  }
  return true;
}

bool ServerProcess::TrustRoot() {
  static const TrustFile trust;
  if (trust.Path().empty() || ::setenv("TARSEL_CA_FILE", trust.Path().c_str(), 1) != 0) {
    failure_ = "no trust file for TLS";
    return false;
  }
  std::ofstream(trust.Path(), std::ios::app) << ReadAll(dataDir_ + "/root-ca.pem");
  return true;
}

std::string ServerProcess::Address() const {
  return tls_ ? TlsAddress() : PlainAddress();
}

std::string ServerProcess::PlainAddress() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string ServerProcess::TlsAddress() const {
  return "tls://127.0.0.1:" + std::to_string(tlsPort_);
}

std::string ServerProcess::Log() const {
  return ReadAll(root_ + "/server.log");
}

bool ServerProcess::LogShows(const std::string& text) const {
  for (int i = 0; i < 100; ++i) {
    if (Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void ServerProcess::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

int ServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  const pid_t pid = pid_;
  pid_ = -1;
  return StopChild(pid, SIGTERM);
}

std::string ReadUntil(int fd, int seconds, const std::function<bool(const std::string&)>& done) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done(text) && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char bytes[65536];
    const ssize_t count = ::read(fd, bytes, sizeof bytes);
    if (count <= 0) break;
    text.append(bytes, static_cast<std::size_t>(count));
  }
  return text;
}

std::string ReadFirstLine(int fd, int seconds) {
  return ReadUntil(fd, seconds,
                   [](const std::string& text) { return text.find('\n') != std::string::npos; });
}

int StopChild(pid_t pid, int signal) {
  ::kill(pid, signal);
  int status = 0;
  if (WaitFor(pid, 10, &status)) return status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

}  // namespace tarsel::testing
