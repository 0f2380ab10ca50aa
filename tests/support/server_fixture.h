// Starts a real tarsel-server for a test: a fresh data directory in a
// temporary folder, serving on a free loopback port, stopped and removed at
// the end. With TARSEL_TEST_TRANSPORT=tls in the environment every server
// also listens for TLS and Address() names that listener, so that a whole
// suite runs over TLS unchanged; raw connections keep the plain Port().
#ifndef TARSEL_TESTS_SUPPORT_SERVER_FIXTURE_H
#define TARSEL_TESTS_SUPPORT_SERVER_FIXTURE_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarsel::testing {

// True when TARSEL_TEST_TRANSPORT is "tls".
bool TlsByEnvironment();

struct ServerOptions {
  std::string keyType = "rsa";
  // Extra `serve` flags, e.g. {"--frame-timeout", "1"}; a "--listen" here
  // replaces the fixture's own plain listener.
  std::vector<std::string> serveArgs;
  // Runs after `init` and before `serve`, with the data directory.
  std::function<void(const std::string& dataDir)> beforeServe;
  // Where `serve` writes its standard error instead of the file Log()
  // reads, e.g. a pipe the test holds; the caller keeps it.
  int stderrFd = -1;
  // Also a TLS listener, and Address() is it; on by TARSEL_TEST_TRANSPORT=tls.
  bool tls = TlsByEnvironment();
};

class ServerProcess {
 public:
  explicit ServerProcess(const ServerOptions& options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // False with Failure() set when init or serve did not come up.
  bool Started() const { return port_ != 0 || tlsPort_ != 0; }
  const std::string& Failure() const { return failure_; }

  // The plain listener's.
  std::uint16_t Port() const { return port_; }
  std::uint16_t TlsPort() const { return tlsPort_; }
  // As SOF_OpenPKIServer takes it: "tls://127.0.0.1:PORT" for a TLS server,
  // whose root CA is then in the file TARSEL_CA_FILE names, else
  // "127.0.0.1:PORT".
  std::string Address() const;
  std::string PlainAddress() const;
  std::string TlsAddress() const;
  const std::string& Token() const { return token_; }
  const std::string& DataDir() const { return dataDir_; }
  // What the server wrote to standard error so far.
  std::string Log() const;
  // Whether the log holds `text` within 5 s: the server writes it from a
  // thread of its own, a little after the event.
  bool LogShows(const std::string& text) const;

  // Sends `signal` to the running server, e.g. SIGHUP to reload.
  void Signal(int signal) const;
  // SIGTERM, then waits up to 10 s; the exit status as waitpid reports it,
  // or -1 if it had to be killed.
  int Stop();

 private:
  bool RunInit(const std::string& keyType);
  bool StartServing(const std::vector<std::string>& serveArgs, int stderrFd);
  // Adds the root CA to the process's TARSEL_CA_FILE, shared by its servers.
  bool TrustRoot();

  std::string root_;
  std::string dataDir_;
  std::string token_;
  std::string failure_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t tlsPort_ = 0;
  bool tls_ = false;
};

// The tarsel-server program this build made.
std::string ServerBinary();

// What a child writes to `fd` until `done` holds for all of it, within
// `seconds` and while the pipe is open.
std::string ReadUntil(int fd, int seconds, const std::function<bool(const std::string&)>& done);
// ReadUntil the first line end.
std::string ReadFirstLine(int fd, int seconds);
// Sends `signal` to the child; its exit status, or -1 when it had to be
// killed after 10 s.
int StopChild(pid_t pid, int signal);

}  // namespace tarsel::testing

#endif
