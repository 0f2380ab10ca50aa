#include "support/haproxy_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/free_port.h"
#include "support/server_fixture.h"

namespace tarsel::testing {
namespace {

constexpr int kStartSeconds = 10;
constexpr char kCheckInterval[] = "200ms";

// The first code block after the "### haproxy.cfg" heading, or empty.
std::string DocumentedConfig() {
  const std::string doc = ReadFile(TARSEL_DEPLOYMENT_DOC);
  const std::size_t heading = doc.find("### haproxy.cfg");
  const std::size_t open = doc.find("```\n", heading);
  const std::size_t close = doc.find("```", open + 4);
  if (heading == std::string::npos || open == std::string::npos || close == std::string::npos) {
    return {};
  }
  return doc.substr(open + 4, close - open - 4);
}

// `line` with the word after " `key` " replaced by `value`; false when the
// key is not there.
bool ReplaceValue(std::string& line, const std::string& key, const std::string& value) {
  const std::size_t at = line.find(" " + key + " ");
  if (at == std::string::npos) return false;
  const std::size_t begin = at + key.size() + 2;
  line.replace(begin, line.find(' ', begin) - begin, value);
  return true;
}

// The documented configuration with loopback addresses and ports, this
// test's stats socket and quicker checks; empty with `failure` set when the
// documentation no longer has a line this needs.
std::string Config(const std::string& root, std::uint16_t port,
                   const std::vector<HaproxyBackend>& backends, unsigned threads,
                   const std::string& serverOptions, std::string* failure) {
  std::stringstream documented(DocumentedConfig());
  std::ostringstream config;
  bool hasSocket = false, hasBind = false, hasInterval = false, hasServers = false;
  for (std::string line; std::getline(documented, line);) {
    if (line.rfind("  server ", 0) == 0) {
      if (hasServers) continue;
      hasServers = true;
      // Instances on one host: each its own check port, overriding the default.
      for (std::size_t i = 0; i < backends.size(); ++i) {
        config << "  server s" << i + 1 << " 127.0.0.1:" << backends[i].port << " port "
               << backends[i].checkPort << (serverOptions.empty() ? "" : " " + serverOptions)
               << "\n";
      }
      continue;
    }
    if (line.rfind("  stats socket ", 0) == 0) {
      hasSocket = ReplaceValue(line, "socket", root + "/admin.sock");
    } else if (line.rfind("  bind ", 0) == 0) {
      hasBind = ReplaceValue(line, "bind", "127.0.0.1:" + std::to_string(port));
    } else if (line.rfind("  default-server ", 0) == 0) {
      hasInterval = ReplaceValue(line, "inter", kCheckInterval);
    }
    config << line << "\n";
    if (line == "global") config << "  nbthread " << threads << "\n";
  }
  if (!hasSocket || !hasBind || !hasInterval || !hasServers) {
    *failure = std::string("the haproxy.cfg of ") + TARSEL_DEPLOYMENT_DOC +
               " lacks a stats socket, bind, default-server inter or server line";
    return {};
  }
  return config.str();
}

// Sends `command` to the stats socket at `path`; the whole answer.
std::string AskStats(const std::string& path, const std::string& command) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size - 1 bytes leaves the last zero from the initialisation in place, so the
  // path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(command.size())) {
    char bytes[4096];
    // HAProxy closes the connection after its answer, which ends the loop; so does a receive that
    // waits longer than two seconds, and what came so far is returned.
    for (ssize_t count; (count = ::recv(fd, bytes, sizeof bytes, 0)) > 0;) {
      answer.append(bytes, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  return answer;
}

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  // Empty fields in the middle are kept, which the column numbers depend on: "a,,b" gives three
  // fields.
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

}  // namespace

std::string HaproxyBinary() {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/usr/local/sbin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/haproxy";
    // Empty PATH entries are skipped and the first executable wins, so the sbin directories added
    // at the end are a fallback.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

HaproxyBackend BackendOf(const ServerProcess& instance) {
  return {instance.TlsPort() != 0 ? instance.TlsPort() : instance.Port(), instance.MetricsPort()};
}

HaproxyProcess::HaproxyProcess(const std::vector<HaproxyBackend>& backends, unsigned threads,
                               const std::string& serverOptions) {
  const std::string binary = HaproxyBinary();
  if (binary.empty()) {
    failure_ = "haproxy not found on PATH or in /usr/sbin (Debian package haproxy)";
    return;
  }
  const std::uint16_t port = FreeLoopbackPort();
  const std::string config =
      Config(root_.Root(), port, backends, threads, serverOptions, &failure_);
  if (config.empty()) return;
  std::ofstream(root_.Path("haproxy.cfg")) << config;
  pid_ = SpawnLogged({binary, "-f", root_.Path("haproxy.cfg"), "-db"}, root_.Path("haproxy.log"));
  if (pid_ > 0 && port != 0) port_ = port;
  if (!WaitUntilServing()) {
    failure_ = "haproxy did not start: " + Log();
    port_ = 0;
  }
}

HaproxyProcess::~HaproxyProcess() {
  if (pid_ > 0) StopChild(pid_, SIGTERM);
}

// Up once the stats socket answers: HAProxy binds its frontend before that.
bool HaproxyProcess::WaitUntilServing() {
  if (port_ == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (!AskStats(root_.Path("admin.sock"), "show info\n").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string HaproxyProcess::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string HaproxyProcess::TlsAddress() const {
  return "tls://" + Address();
}

std::string HaproxyProcess::ServerStatus(const std::string& name) const {
  std::stringstream lines(AskStats(root_.Path("admin.sock"), "show stat\n"));
  std::string line;
  if (!std::getline(lines, line) || line.rfind("# ", 0) != 0) return {};
  const std::vector<std::string> header = SplitCsv(line.substr(2));
  std::size_t statusColumn = 0;
  while (statusColumn < header.size() && header[statusColumn] != "status") ++statusColumn;
  while (std::getline(lines, line)) {
    const std::vector<std::string> fields = SplitCsv(line);
    if (fields.size() > statusColumn && fields[0] == "tarsel_servers" && fields[1] == name) {
      return fields[statusColumn];
    }
  }
  return {};
}

bool HaproxyProcess::StatusWithin(const std::string& name, const std::string& status,
                                  int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (ServerStatus(name).rfind(status, 0) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string HaproxyProcess::Log() const {
  return ReadFile(root_.Path("haproxy.log"));
}

}  // namespace tarsel::testing
