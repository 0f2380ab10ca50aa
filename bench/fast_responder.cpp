#include "fast_responder.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "protocol/byte_order.h"

namespace tarsel::bench {
namespace {

constexpr std::size_t kReceiveSize = 1 << 20;

double ThreadCpuSeconds(pthread_t thread) {
  clockid_t clock;
  timespec now{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

struct FastResponder::State {
  std::shared_ptr<const std::string> response;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> connections;
  std::vector<int> descriptors;
  std::shared_ptr<const std::string> openResponse;

  // Reads frames by their declared length, discarding their bytes, and
  // answers each one as soon as its last byte is in.
  void Serve(int fd) {
    std::vector<char> buffer(kReceiveSize);
    char lengthBytes[4];
    std::size_t lengthHave = 0;
    std::int64_t left = 0;
    const std::string* answer = openResponse ? openResponse.get() : response.get();
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      const char* at = buffer.data();
      std::size_t rest = static_cast<std::size_t>(n);
      while (rest > 0) {
        if (lengthHave < 4) {
          const std::size_t take = std::min(rest, 4 - lengthHave);
          std::memcpy(lengthBytes + lengthHave, at, take);
          lengthHave += take;
          at += take;
          rest -= take;
          if (lengthHave < 4) break;
          left = static_cast<std::int64_t>(LoadInt32(lengthBytes)) - 4;
        }
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(rest)));
        at += take;
        rest -= take;
        left -= static_cast<std::int64_t>(take);
        if (left <= 0) {
          lengthHave = 0;
          if (!SendWhole(fd, answer->data(), answer->size())) return;
          answer = response.get();
        }
      }
    }
    ::shutdown(fd, SHUT_RDWR);
  }

  void Accept() {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0 || stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(mutex);
      descriptors.push_back(fd);
      connections.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

FastResponder::FastResponder(std::shared_ptr<const std::string> response,
                             std::shared_ptr<const std::string> openResponse)
    : state_(std::make_unique<State>()) {
  state_->response = std::move(response);
  state_->openResponse = std::move(openResponse);
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (state_->listener < 0 ||
      ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 1024) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("responder cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

FastResponder::~FastResponder() {
  state_->stopping = true;
  ::shutdown(state_->listener, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listener);
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (int fd : state_->descriptors) ::shutdown(fd, SHUT_RDWR);
  for (auto& thread : state_->connections) thread.join();
  for (int fd : state_->descriptors) ::close(fd);
}

std::string FastResponder::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

double FastResponder::BusySeconds() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  double total = 0;
  for (auto& thread : state_->connections) {
    total += ThreadCpuSeconds(const_cast<std::thread&>(thread).native_handle());
  }
  return total;
}

}  // namespace tarsel::bench
