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

#include "support/temp_dir.h"

namespace tarsel::testing {

// True when TARSEL_TEST_TRANSPORT is "tls".
bool TlsByEnvironment();
// The label of the token the fixture makes for a server.
inline constexpr char kTestTokenLabel[] = "tarsel-test";

// Whether the fixture's servers keep their keys in a SoftHSM2 token by
// default: TARSEL_TEST_KEYS=pkcs11 runs a suite again on token keys.
bool TokenKeysByDefault();

struct ServerOptions {
  std::string keyType = "rsa";
  // Extra `serve` flags, e.g. {"--frame-timeout", "1"}; a "--listen" here
  // replaces the fixture's own plain listener. With "--log-format json" the
  // ports are read from the log's listening lines, not standard output (so
  // not with stderrFd, whose log the fixture cannot read).
  std::vector<std::string> serveArgs;
  // Runs after `init` and before `serve`, with the data directory.
  std::function<void(const std::string& dataDir)> beforeServe;
  // Where `serve` writes its standard error instead of the file Log()
  // reads, e.g. a pipe the test holds; the caller keeps it.
  int stderrFd = -1;
  // Also a TLS listener, and Address() is it; on by TARSEL_TEST_TRANSPORT=tls.
  bool tls = TlsByEnvironment();
  // The signing, encryption and time-stamping keys in a fresh SoftHSM2
  // token of the fixture's own; sm2 keys stay in files, as SoftHSM2 has none.
  bool tokenKeys = TokenKeysByDefault();
  // The PKCS#11 module init names; empty for SoftHSM2's.
  std::string pkcs11Module = {};
  // For an instance of a shared directory whose keys are in the token: a
  // copy of the token's SoftHSM2 configuration of its own, so that the
  // failing module's switches beside it reach this instance alone.
  bool ownSoftHsmConf = false;
  // Another build's tarsel-server, so that a benchmark can set two builds
  // side by side; empty for this build's.
  std::string binary = {};
};

class ServerProcess {
 public:
  // With `sharedDataDir`, a directory another ServerProcess made, serves it
  // as it is instead of a fresh one: instances that share one directory.
  explicit ServerProcess(const ServerOptions& options = {}, const std::string& sharedDataDir = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // False with Failure() set when init or serve did not come up.
  bool Started() const { return port_ != 0 || tlsPort_ != 0; }
  const std::string& Failure() const { return failure_; }

  // The plain listener's.
  std::uint16_t Port() const { return port_; }
  std::uint16_t TlsPort() const { return tlsPort_; }
  // The HTTP port of /metrics and /healthz, when serveArgs has --metrics-listen.
  std::uint16_t MetricsPort() const { return metricsPort_; }
  // As SOF_OpenPKIServer takes it: "tls://127.0.0.1:PORT" for a TLS server,
  // whose root CA is then in the file TARSEL_CA_FILE names, else
  // "127.0.0.1:PORT".
  std::string Address() const;
  std::string PlainAddress() const;
  std::string TlsAddress() const;
  const std::string& Token() const { return token_; }
  const std::string& DataDir() const { return dataDir_; }
  // The serving process, e.g. for reading its CPU time from /proc.
  pid_t Pid() const { return pid_; }
  // What the server wrote to standard error so far.
  std::string Log() const;
  // Whether the log holds `text` within 5 s: the server writes it from a
  // thread of its own, a little after the event.
  bool LogShows(const std::string& text) const;

  // Whether the keys are in the token, whose SoftHSM2 configuration and PIN
  // file these are.
  bool InToken() const { return !softHsmConf_.empty(); }
  const std::string& SoftHsmConf() const { return softHsmConf_; }
  std::string PinFile() const { return root_.Path("pin"); }
  // For a command line that uses the private key of `pair` (sign, encrypt
  // or tsa): what goes before `openssl`, and the options that name the key.
  std::string ToolEnvironment() const;
  std::string OpensslKeyOptions(const std::string& pair) const;

  // Sends `signal` to the running server, e.g. SIGHUP to reload.
  void Signal(int signal) const;
  // SIGTERM, then waits up to 10 s; the exit status as waitpid reports it,
  // or -1 if it had to be killed.
  int Stop();

 private:
  bool MakeToken();
  bool RunInit(const std::string& keyType);
  bool ReadToken();
  bool StartServing(const std::vector<std::string>& serveArgs, int stderrFd);
  // Adds the root CA to the process's TARSEL_CA_FILE, shared by its servers.
  bool TrustRoot();

  TempDir root_;
  std::string dataDir_;
  std::string token_;
  std::string failure_;
  std::string softHsmConf_;
  std::string pkcs11Module_;
  std::string binary_;
  // NAME=value for every child, beside this process's environment.
  std::vector<std::string> environment_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t tlsPort_ = 0;
  std::uint16_t metricsPort_ = 0;
  bool tls_ = false;
};

// The tarsel-server program this build made.
std::string ServerBinary();
// SoftHSM2's PKCS#11 module and the tool that makes its tokens.
std::string SoftHsmModule();
std::string SoftHsmTool();

// Starts `args` (a path, then the arguments) with its standard output and
// error on the given descriptors (-1 keeps the caller's) and `environment`
// (NAME=value) before this process's own; its pid.
pid_t SpawnChild(const std::vector<std::string>& args, int stdoutFd, int stderrFd,
                 const std::vector<std::string>& environment = {});
// SpawnChild with its standard output and error both in a new file at
// `logPath`.
pid_t SpawnLogged(const std::vector<std::string>& args, const std::string& logPath,
                  const std::vector<std::string>& environment = {});
// What a child writes to `fd` until `done` holds for all of it, within
// `seconds` and while the pipe is open.
std::string ReadUntil(int fd, int seconds, const std::function<bool(const std::string&)>& done);
// The messages "listening on ADDRESS" and "metrics on URL" of a JSON log's
// lines, a line each.
std::string JsonListeningLines(const std::string& log);
// ReadUntil the first line end.
std::string ReadFirstLine(int fd, int seconds);
// Sends `signal` to the child; its exit status, or -1 when it had to be
// killed after 10 s.
int StopChild(pid_t pid, int signal);

}  // namespace tarsel::testing

#endif
