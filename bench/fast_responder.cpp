/*
 * Answers framed requests on a loopback port with bytes prepared beforehand. An acceptor thread
 * gives each connection a RequestReader, which finds where every request ends and sends the
 * answer. With no loops asked for, each connection has a blocking thread of its own; otherwise a
 * fixed set of epoll threads shares them. The mutex in State guards the lists that the acceptor
 * extends while BusySeconds may read them. Sockets are only shut down while serving and are closed
 * in the destructor once the threads have been joined, so a reader's descriptor number cannot be
 * reused under it.
 */
#include "fast_responder.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "protocol/frame_boundary.h"

namespace tarsel::bench {
namespace {

constexpr std::size_t kReceiveSize = 1 << 20;

// Returns 0 when the thread's clock cannot be read, so that such a thread adds nothing to a sum.
double ThreadCpuSeconds(pthread_t thread) {
  clockid_t clock;
  timespec now{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One connection's requests, read by their declared length and their bytes
// discarded; each is answered as soon as its last byte is in.
class RequestReader {
 public:
  // Both strings are borrowed and must outlive the reader; State holds the shared pointers that
  // keep them.
  RequestReader(int fd, const std::string* first, const std::string* rest)
      : fd_(fd), answer_(first), rest_(rest) {}
  int fd() const { return fd_; }

  // False when an answer could not be sent.
  bool Take(const char* at, std::size_t size) {
    // One buffer may hold several requests or part of one, and boundary_ keeps its place between
    // calls. With one and a half requests in the buffer, the first turn ends a frame and answers
    // it, and the second uses up the rest without answering.
    while (size > 0) {
      bool ended = false;
      const std::size_t passed = boundary_.Pass(at, size, &ended);
      at += passed;
      size -= passed;
      if (ended) {
        if (!SendWhole(fd_, answer_->data(), answer_->size())) return false;
        // From the second request on, the connection gets the ordinary answer.
        answer_ = rest_;
      }
    }
    return true;
  }

 private:
  int fd_;
  const std::string* answer_;
  const std::string* rest_;
  FrameBoundary boundary_;
};

}  // namespace

struct FastResponder::State {
  std::shared_ptr<const std::string> response;
  std::shared_ptr<const std::string> openResponse;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  // The threads that serve: one a connection, or the loops.
  std::vector<std::thread> servers;
  // Every accepted socket stays listed until the destructor, even after its connection has ended.
  std::vector<int> descriptors;
  std::vector<int> loops;  // their epoll descriptors
  // Held by pointer because threads and epoll events keep the readers' addresses, which must not
  // move when the vector grows.
  std::vector<std::unique_ptr<RequestReader>> readers;
  std::size_t nextLoop = 0;

  // Called with the mutex held. Without an open response the first request gets the ordinary
  // answer too.
  RequestReader* NewReader(int fd) {
    readers.push_back(std::make_unique<RequestReader>(
        fd, openResponse ? openResponse.get() : response.get(), response.get()));
    return readers.back().get();
  }

  // Body of a connection's own thread. It ends when the peer closes, on an error, or when the
  // destructor shuts the socket down.
  void Serve(RequestReader* reader) {
    std::vector<char> buffer(kReceiveSize);
    for (;;) {
      const ssize_t n = ::recv(reader->fd(), buffer.data(), buffer.size(), 0);
      if (n <= 0 || !reader->Take(buffer.data(), static_cast<std::size_t>(n))) break;
    }
    ::shutdown(reader->fd(), SHUT_RDWR);
  }

  // Takes what each ready connection holds until it would block; a wait
  // ends now and then so that the loop sees the stop.
  void RunLoop(int epoll) {
    std::vector<char> buffer(kReceiveSize);
    epoll_event ready[64];
    while (!stopping) {
      // The wait lasts at most 50 ms, which bounds how long an idle loop takes to notice the stop.
      // A failed wait returns -1 and the loop below is skipped.
      const int count = ::epoll_wait(epoll, ready, 64, 50);
      for (int i = 0; i < count; ++i) {
        auto* reader = static_cast<RequestReader*>(ready[i].data.ptr);
        for (;;) {
          // The sockets themselves are blocking, so the flag is needed on each call to get EAGAIN
          // once the connection is drained.
          const ssize_t n = ::recv(reader->fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n > 0) {
            if (reader->Take(buffer.data(), static_cast<std::size_t>(n))) continue;
          } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
          }
          // Closed, failed, or an answer could not be sent.
          ::epoll_ctl(epoll, EPOLL_CTL_DEL, reader->fd(), nullptr);
          ::shutdown(reader->fd(), SHUT_RDWR);
          break;
        }
      }
    }
  }

  void Accept() {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      // A connection that arrives during the stop is closed here, because it never enters
      // descriptors and the destructor would not find it.
      if (fd < 0 || stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(mutex);
      descriptors.push_back(fd);
      RequestReader* reader = NewReader(fd);
      if (loops.empty()) {
        servers.emplace_back([this, reader] { Serve(reader); });
        continue;
      }
      // Connections are dealt out in turn: with 3 loops, the first four go to loops 0, 1, 2 and 0.
      // The event carries the reader's address, which RunLoop gets back.
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = reader;
      ::epoll_ctl(loops[nextLoop++ % loops.size()], EPOLL_CTL_ADD, fd, &event);
    }
  }
};

FastResponder::FastResponder(std::shared_ptr<const std::string> response,
                             std::shared_ptr<const std::string> openResponse, unsigned loops)
    : state_(std::make_unique<State>()) {
  state_->response = std::move(response);
  state_->openResponse = std::move(openResponse);
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so the system picks a free one and getsockname writes it back into this
  // structure.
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
  for (unsigned i = 0; i < loops; ++i) {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) throw std::runtime_error("responder cannot make an epoll descriptor");
    state_->loops.push_back(epoll);
  }
  // Threads start only after all epoll descriptors exist. A throw above therefore leaves no
  // running thread behind, and the list of loops no longer changes.
  for (int epoll : state_->loops) {
    state_->servers.emplace_back([state = state_.get(), epoll] { state->RunLoop(epoll); });
  }
  state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

FastResponder::~FastResponder() {
  // Set before the shutdown wakes the acceptor. Once that thread is joined, nothing adds
  // connections or threads any more.
  state_->stopping = true;
  ::shutdown(state_->listener, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listener);
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Wakes threads blocked in recv; they must be joined before the descriptors are closed.
  for (int fd : state_->descriptors) ::shutdown(fd, SHUT_RDWR);
  for (auto& thread : state_->servers) thread.join();
  for (int fd : state_->descriptors) ::close(fd);
  for (int epoll : state_->loops) ::close(epoll);
}

std::string FastResponder::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

// CPU time of the serving threads only; the acceptor's is left out. The cast is needed because
// native_handle is not a const member.
double FastResponder::BusySeconds() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  double total = 0;
  for (auto& thread : state_->servers) {
    total += ThreadCpuSeconds(const_cast<std::thread&>(thread).native_handle());
  }
  return total;
}

}  // namespace tarsel::bench
