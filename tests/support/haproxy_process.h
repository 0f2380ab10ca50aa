// Starts HAProxy in front of tarsel-server instances for a test or a
// benchmark, on a free loopback port, stopped at the end. Its configuration
// is the haproxy.cfg of docs/deployment.md as written, on loopback: TCP
// mode, leastconn, send-proxy-v2, GET /healthz on each metrics port, with
// checks every 200 ms instead of 2 s.
#ifndef TARSEL_TESTS_SUPPORT_HAPROXY_PROCESS_H
#define TARSEL_TESTS_SUPPORT_HAPROXY_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarsel::testing {

class ServerProcess;

struct HaproxyBackend {
  // Where HAProxy forwards connections: an instance's TLS or plain listener,
  // which reads the PROXY header from 127.0.0.1 (--proxy-from).
  std::uint16_t port = 0;
  // The instance's metrics port, which the checks ask for /healthz.
  std::uint16_t checkPort = 0;
};

// An instance's TLS listener when it has one, else its plain one, checked on
// its metrics port.
HaproxyBackend BackendOf(const ServerProcess& instance);

class HaproxyProcess {
 public:
  // One backend server per entry, named s1, s2, ... in order; `threads` is
  // HAProxy's nbthread; `serverOptions` go on each server line, e.g.
  // "no-send-proxy-v2 send-proxy".
  explicit HaproxyProcess(const std::vector<HaproxyBackend>& backends, unsigned threads = 1,
                          const std::string& serverOptions = {});
  ~HaproxyProcess();
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  // False with Failure() set when HAProxy is missing or did not come up.
  bool Started() const { return port_ != 0; }
  const std::string& Failure() const { return failure_; }
  // "127.0.0.1:PORT" of the frontend, as SOF_OpenPKIServer takes it.
  std::string Address() const;
  // "tls://127.0.0.1:PORT": the frontend for backends that are TLS listeners.
  std::string TlsAddress() const;
  std::uint16_t Port() const { return port_; }

  // The status HAProxy's checks give backend server `name` ("UP", "DOWN",
  // ...), read from its stats socket; empty when it cannot be read.
  std::string ServerStatus(const std::string& name) const;
  // Whether ServerStatus(name) starts with `status` within `seconds`.
  bool StatusWithin(const std::string& name, const std::string& status, int seconds) const;
  // What HAProxy logged so far: one line per connection, with its backend.
  std::string Log() const;

 private:
  bool WaitUntilServing();

  TempDir root_{"tarsel-haproxy-test"};
  std::string failure_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The haproxy program on PATH or in /usr/sbin, or empty.
std::string HaproxyBinary();

}  // namespace tarsel::testing

#endif
