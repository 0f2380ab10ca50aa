/*
 * Runs the server binary as a child process for a test, and holds the helpers that spawn, read and
 * stop children. The constructor works in order: an optional SoftHSM2 token and init, or a shared
 * data directory instead, then the app token, the trust file for TLS, and serve; a step that fails
 * ends it there. StartServing learns the bound ports from the lines the child prints or logs. The
 * token's configuration reaches the children through environment_.
 */
#include "support/server_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
constexpr char kPin[] = "4711-test";

// Waits for the child for at most `seconds`; true with its status.
bool WaitFor(pid_t pid, int seconds, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG a child still running gives 0, which lets the loop keep its deadline; a
    // negative result means there is nothing to wait for.
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether the child `pid` exits with status 0 within `seconds`.
bool ExitsZero(pid_t pid, int seconds) {
  int status = 0;
  // A pid of -1 from a failed fork must not reach waitpid, where it would mean any child.
  return pid >= 0 && WaitFor(pid, seconds, &status) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The port at the end of `line` when it starts with `prefix`, else 0.
std::uint16_t ListeningPort(const std::string& line, const std::string& prefix) {
  const std::size_t colon = line.rfind(':');
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
}

bool HasJsonLog(const std::vector<std::string>& serveArgs) {
  const auto format = std::find(serveArgs.begin(), serveArgs.end(), "--log-format");
  return format != serveArgs.end() && format + 1 != serveArgs.end() && format[1] == "json";
}

}  // namespace

bool TlsByEnvironment() {
  const char* transport = std::getenv("TARSEL_TEST_TRANSPORT");
  return transport != nullptr && std::strcmp(transport, "tls") == 0;
}

std::string ServerBinary() {
  return TARSEL_SERVER_BINARY;
}

std::string SoftHsmModule() {
  return TARSEL_SOFTHSM_MODULE;
}

std::string SoftHsmTool() {
  return TARSEL_SOFTHSM_TOOL;
}

bool TokenKeysByDefault() {
  const char* keys = std::getenv("TARSEL_TEST_KEYS");
  return keys != nullptr && std::strcmp(keys, "pkcs11") == 0;
}

ServerProcess::ServerProcess(const ServerOptions& options, const std::string& sharedDataDir)
    : root_("tarsel-server-test") {
  binary_ = options.binary.empty() ? ServerBinary() : options.binary;
  pkcs11Module_ = options.pkcs11Module.empty() ? SoftHsmModule() : options.pkcs11Module;
  if (sharedDataDir.empty()) {
    dataDir_ = root_.Path("data");
    // The token has to exist before init, which is handed its label and PIN file; for key type sm2
    // none is made.
    if (options.tokenKeys && options.keyType != "sm2" && !MakeToken()) return;
    if (!RunInit(options.keyType)) return;
  } else {
    dataDir_ = sharedDataDir;
    // Instances of one directory share its token, whose SoftHSM2
    // configuration the first one keeps beside it.
    const std::string conf = sharedDataDir + "/../softhsm2.conf";
    if (::access(conf.c_str(), R_OK) == 0) {
      std::string used = conf;
      if (options.ownSoftHsmConf) {
        // With a copy of its own, this server's configuration can change without touching the
        // other instances; the token folder named in it is still the shared one.
        used = softHsmConf_ = root_.Path("softhsm2.conf");
        std::ofstream(used) << ReadFile(conf);
      }
      environment_ = {"SOFTHSM2_CONF=" + used};
    }
    if (!ReadToken()) return;
  }
  // Called once the data directory is filled but before TrustRoot and serve read it, so a test's
  // changes reach both.
  if (options.beforeServe) options.beforeServe(dataDir_);
  tls_ = options.tls;
  if (tls_ && !TrustRoot()) return;
  StartServing(options.serveArgs, options.stderrFd);
}

ServerProcess::~ServerProcess() {
  Stop();
}

// A SoftHSM2 of this server's own: its configuration, its token folder
// and one token in it, so that no two tests share a token.
bool ServerProcess::MakeToken() {
  const std::string conf = root_.Path("softhsm2.conf");
  std::ofstream(conf) << "directories.tokendir = " << root_.Path("tokens") << "\n"
                      << "objectstore.backend = file\nlog.level = ERROR\n";
  // For openssl commands, which find this file through ToolEnvironment. Its module is
  // SoftHsmModule() even when options.pkcs11Module gives the server another one.
  std::ofstream(root_.Path("openssl.cnf"))
      << "openssl_conf = conf\n[conf]\nengines = engines\n[engines]\npkcs11 = pkcs11\n"
      << "[pkcs11]\nMODULE_PATH = " << SoftHsmModule() << "\nPIN = " << kPin << "\n";
  std::ofstream(PinFile()) << kPin << "\n";
  ::mkdir(root_.Path("tokens").c_str(), 0700);
  environment_ = {"SOFTHSM2_CONF=" + conf};
  const pid_t pid = SpawnLogged({SoftHsmTool(), "--init-token", "--free", "--label",
                                 kTestTokenLabel, "--pin", kPin, "--so-pin", "0000-test"},
                                root_.Path("token.log"), environment_);
  if (!ExitsZero(pid, kStartSeconds)) {
    failure_ = "softhsm2-util could not make a token (is softhsm2 installed?)";
    return false;
  }
  softHsmConf_ = conf;
  return true;
}

bool ServerProcess::RunInit(const std::string& keyType) {
  std::vector<std::string> args = {binary_, "init", dataDir_, "--key-type", keyType};
  if (InToken()) {
    args.insert(args.end(), {"--pkcs11-module", pkcs11Module_, "--pkcs11-token", kTestTokenLabel,
                             "--pin-file", PinFile()});
  }
  if (!ExitsZero(SpawnLogged(args, root_.Path("init.log"), environment_), kStartSeconds)) {
    failure_ = "init failed: " + ReadFile(root_.Path("init.log"));
    return false;
  }
  return ReadToken();
}

bool ServerProcess::ReadToken() {
  std::ifstream in(dataDir_ + "/app-token");
  if (!std::getline(in, token_) || token_.empty()) {
    failure_ = "no token after init";
    return false;
  }
  return true;
}

bool ServerProcess::StartServing(const std::vector<std::string>& serveArgs, int stderrFd) {
  int pipeFds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copy that dup2 makes as its
  // standard output does not carry the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return false;
  }
  // A caller's descriptor is duplicated, so the close below ends only the copy; server.log is then
  // not written.
  const int log =
      stderrFd >= 0 ? ::fcntl(stderrFd, F_DUPFD_CLOEXEC, 0)
                    : ::open(root_.Path("server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {binary_, "serve", "--data-dir", dataDir_};
  // A test that names its own plain listener (or none) says so in serveArgs.
  const auto listen = std::find(serveArgs.begin(), serveArgs.end(), "--listen");
  if (listen == serveArgs.end()) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  const bool plain =
      listen == serveArgs.end() || (listen + 1 != serveArgs.end() && listen[1] != "none");
  if (tls_) args.insert(args.end(), {"--tls-listen", "127.0.0.1:0"});
  args.insert(args.end(), serveArgs.begin(), serveArgs.end());
  // The parent's write end must be closed right after the spawn: while it is open, a child that
  // dies does not end the pipe, and ReadUntil would wait out its 30 s.
  pid_ = SpawnChild(args, pipeFds[1], log, environment_);
  ::close(pipeFds[1]);
  if (log >= 0) ::close(log);

  // Standard output names the bound ports, a line each; a JSON log names
  // them in its lines, and standard output then only ends when serve does.
  const bool metrics =
      std::find(serveArgs.begin(), serveArgs.end(), "--metrics-listen") != serveArgs.end();
  // Plain and TLS listeners with metrics make 3 lines. A count of 0 ends the wait at once and is a
  // failure below.
  const auto lines =
      static_cast<std::ptrdiff_t>((plain ? 1 : 0) + (tls_ ? 1 : 0) + (metrics ? 1 : 0));
  // With the log on a caller's descriptor there is no server.log to search, so the ports are
  // sought on standard output.
  const bool json = HasJsonLog(serveArgs) && stderrFd < 0;
  std::string text;
  // For a JSON log the pipe's bytes are ignored: each round, at most about 100 ms apart, reads the
  // log afresh, and the pipe only shows by its end that serve is gone.
  ReadUntil(pipeFds[0], kStartSeconds, [&](const std::string& got) {
    text = json ? JsonListeningLines(Log()) : got;
    return std::count(text.begin(), text.end(), '\n') >= lines;
  });
  // ReadUntil may stop at the pipe's end without asking again, so lines logged just before that
  // are picked up here.
  if (json) text = JsonListeningLines(Log());
  ::close(pipeFds[0]);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The TLS prefix is tried first because such a line also starts with "listening on " and would
    // land in port_.
    if (const std::uint16_t tlsPort = ListeningPort(line, "listening on tls://")) {
      tlsPort_ = tlsPort;
    } else if (const std::uint16_t metricsPort = ListeningPort(line, "metrics on http://")) {
      metricsPort_ = metricsPort;
    } else {
      port_ = ListeningPort(line, "listening on ");
    }
  }
  if ((plain && port_ == 0) || (tls_ && tlsPort_ == 0) || (metrics && metricsPort_ == 0) ||
      lines == 0) {
    failure_ = "server did not start: " + text + Log();
    Stop();
    return false;
  }
  return true;
}

bool ServerProcess::TrustRoot() {
  // One trust file for the process, so that every server's root is trusted
  // however many a test starts; removed at exit.
  static const TempDir trust("tarsel-trust");
  const std::string roots = trust.Path("roots.pem");
  if (::setenv("TARSEL_CA_FILE", roots.c_str(), 1) != 0) {
    failure_ = "no trust file for TLS";
    return false;
  }
  // Appending keeps the roots of servers started earlier, which may still be in use.
  std::ofstream(roots, std::ios::app) << ReadFile(dataDir_ + "/root-ca.pem");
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
  return ReadFile(root_.Path("server.log"));
}

bool ServerProcess::LogShows(const std::string& text) const {
  for (int i = 0; i < 100; ++i) {
    if (Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string ServerProcess::ToolEnvironment() const {
  // A prefix for a shell command, hence the quotes and the trailing space.
  if (!InToken()) return "";
  return "OPENSSL_CONF='" + root_.Path("openssl.cnf") + "' SOFTHSM2_CONF='" + softHsmConf_ + "' ";
}

std::string ServerProcess::OpensslKeyOptions(const std::string& pair) const {
  if (!InToken()) return "-inkey '" + dataDir_ + "/" + pair + ".key'";
  std::ifstream in(dataDir_ + "/" + pair + ".uri");
  std::string uri;
  std::getline(in, uri);
  // The engine takes the URI's path; the query is the server's.
  return "-engine pkcs11 -keyform engine -inkey '" + uri.substr(0, uri.find('?')) + "'";
}

void ServerProcess::Signal(int signal) const {
  // With a pid of -1, kill would signal every process this one may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

int ServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  const pid_t pid = pid_;
  // Cleared before the wait, so that a second Stop, such as the destructor's after a test's own,
  // returns -1 and cannot signal a reaped pid.
  pid_ = -1;
  return StopChild(pid, SIGTERM);
}

pid_t SpawnChild(const std::vector<std::string>& args, int stdoutFd, int stderrFd,
                 const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Made before the fork: a child of a process with threads may not allocate.
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  // The inherited entries come after the given ones, so a usual getenv, taking the first match,
  // finds the given value when both name a variable.
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);
  // The caller gets -1 when fork fails; a failed execve shows only later, as exit status 127.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (stdoutFd >= 0) ::dup2(stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0) ::dup2(stderrFd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

pid_t SpawnLogged(const std::vector<std::string>& args, const std::string& logPath,
                  const std::vector<std::string>& environment) {
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Both streams share one open file and its offset, so neither writes over the other.
  const pid_t pid = SpawnChild(args, log, log, environment);
  if (log >= 0) ::close(log);
  return pid;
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

std::string JsonListeningLines(const std::string& log) {
  std::string lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::size_t at = line.find("\"message\":\"listening on ");
    if (at == std::string::npos) at = line.find("\"message\":\"metrics on ");
    if (at == std::string::npos) continue;
    const std::size_t begin = at + std::strlen("\"message\":\"");
    lines += line.substr(begin, line.find('"', begin) - begin) + "\n";
  }
  return lines;
}

std::string ReadFirstLine(int fd, int seconds) {
  return ReadUntil(fd, seconds,
                   [](const std::string& text) { return text.find('\n') != std::string::npos; });
}

// Gives the raw wait status, to be read with WIFEXITED and the like, or -1 when the child had not
// ended after 10 s; it is then killed and reaped, so no zombie stays.
int StopChild(pid_t pid, int signal) {
  ::kill(pid, signal);
  int status = 0;
  if (WaitFor(pid, 10, &status)) return status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

}  // namespace tarsel::testing
