// Starts HAProxy in front of tarsel-server instances for a test or a
// benchmark: TCP mode, leastconn, health checks every 200 ms, on a free
// loopback port, stopped at the end. The settings are those of
// docs/deployment.md, with shorter checks.
#ifndef TARSEL_TESTS_SUPPORT_HAPROXY_PROCESS_H
#define TARSEL_TESTS_SUPPORT_HAPROXY_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarsel::testing {

class HaproxyProcess {
 public:
  // One backend server per port, named s1, s2, ... in order; `threads` is
  // HAProxy's nbthread; `serverOptions` go on each server line, e.g.
  // "send-proxy-v2".
  explicit HaproxyProcess(const std::vector<std::uint16_t>& backendPorts, unsigned threads = 1,
                          const std::string& serverOptions = {});
  ~HaproxyProcess();
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  // False with Failure() set when HAProxy is missing or did not come up.
  bool Started() const { return port_ != 0; }
  const std::string& Failure() const { return failure_; }
  // "127.0.0.1:PORT" of the frontend, as SOF_OpenPKIServer takes it.
  std::string Address() const;
  std::uint16_t Port() const { return port_; }

  // The status HAProxy's checks give backend server `name` ("UP", "DOWN",
  // ...), read from its stats socket; empty when it cannot be read.
  std::string ServerStatus(const std::string& name) const;
  // What HAProxy logged so far: one line per connection, with its backend.
  std::string Log() const;

 private:
  bool WaitUntilServing();

  std::string root_;
  std::string failure_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The haproxy program on PATH or in /usr/sbin, or empty.
std::string HaproxyBinary();

}  // namespace tarsel::testing

#endif
