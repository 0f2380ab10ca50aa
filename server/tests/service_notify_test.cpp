// What a service manager hears from the server through NOTIFY_SOCKET: ready
// once it listens, reloading then ready around each SIGHUP (a failed reload
// too, or systemd would wait on it), stopping on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "client_session.h"
#include "support/temp_dir.h"

namespace tarsel::testing {
namespace {

unsigned long long MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned long long>(now.tv_sec) * 1000000ull + now.tv_nsec / 1000;
}

// The datagram socket systemd would name in NOTIFY_SOCKET, named there for
// the children started while it lives.
class NotifySocket {
 public:
  NotifySocket() {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    if (fd_ >= 0) ::close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next notification within 10 s, or empty.
  std::string Next() {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, 10000) <= 0) return {};
    char bytes[4096];
    const ssize_t count = ::recv(fd_, bytes, sizeof bytes, 0);
    return count > 0 ? std::string(bytes, static_cast<std::size_t>(count)) : std::string();
  }

 private:
  const TempDir dir_{"tarsel-notify"};
  const std::string path_ = dir_.Path("notify");
  int fd_ = -1;
};

// The value of `key` among a notification's KEY=VALUE lines, or "absent".
std::string Field(const std::string& message, const std::string& key) {
  const std::string line = "\n" + message + "\n";
  const std::size_t at = line.find("\n" + key + "=");
  if (at == std::string::npos) return "absent";
  const std::size_t start = at + key.size() + 2;
  return line.substr(start, line.find('\n', start) - start);
}

TEST(ServiceNotify, ReadyAfterListeningReloadingAroundSighupStoppingOnSigterm) {
  NotifySocket manager;
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string ready = manager.Next();
  EXPECT_EQ(Field(ready, "READY"), "1") << ready;
  EXPECT_NE(Field(ready, "STATUS").find(":" + std::to_string(server.Port())), std::string::npos)
      << ready;
  ClientSession client(server);
  EXPECT_EQ(client.openCode(), 0) << client.ErrorText();

  struct Reload {
    const char* name;
    const char* broken;  // a file that breaks the reload, or none
    const char* outcome;
  };
  for (const Reload& reload :
       {Reload{"good", nullptr, "reloaded "}, Reload{"broken", "broken.pem", "reload failed: "}}) {
    SCOPED_TRACE(reload.name);
    if (reload.broken != nullptr) {
      ::mkdir((server.DataDir() + "/crl").c_str(), 0700);
      WriteTemp(server.DataDir() + "/crl", reload.broken, "not a CRL\n");
    }
    const unsigned long long before = MonotonicMicros();
    server.Signal(SIGHUP);
    const std::string reloading = manager.Next();
    EXPECT_EQ(Field(reloading, "RELOADING"), "1") << reloading;
    const unsigned long long stamp = std::stoull("0" + Field(reloading, "MONOTONIC_USEC"));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, MonotonicMicros());
    const std::string readyAgain = manager.Next();
    EXPECT_EQ(Field(readyAgain, "READY"), "1") << readyAgain;
    EXPECT_EQ(Field(readyAgain, "STATUS").rfind(reload.outcome, 0), 0u) << readyAgain;
  }

  server.Signal(SIGTERM);
  const std::string stopping = manager.Next();
  EXPECT_EQ(Field(stopping, "STOPPING"), "1") << stopping;
  const int status = server.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tarsel::testing
