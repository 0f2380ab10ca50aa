/*
 * Runs a loopback server whose behaviour is a list of steps per connection. One thread accepts
 * connections, and each connection gets a thread of its own that copies its script, runs the steps
 * in order and records what it saw. All of them share one State: a mutex guards the scripts and
 * records, a condition variable announces finished scripts, and a pipe wakes every waiting thread
 * at shutdown. Scripts are matched to connections by index at the moment of accepting, so a script
 * must be queued before its client connects.
 */
#include "support/scripted_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/send_all.h"

namespace tarsel::testing {

namespace {

// A step waits at most this long for the client, so that a test whose
// client never comes ends on its own; the destructor ends it sooner.
constexpr int kStepWaitMs = 30000;

// Writes little-endian whatever the host's order: 78 becomes 4E 00 00 00. The string must already
// reach `at` + 4.
void PutInt32(std::string& out, std::size_t at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((bits >> (8 * i)) & 0xFFu);
}

std::int32_t GetInt32(const std::string& bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // Going through unsigned char stops a byte such as 0xFF from spreading its sign over the
    // higher bits.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return static_cast<std::int32_t>(value);
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

PeerStep ReadFrame() {
  return {PeerStep::Kind::kReadFrame, {}, {}};
}
PeerStep SkimFrame(std::size_t kept) {
  PeerStep step{PeerStep::Kind::kSkimFrame, {}, {}};
  step.kept = kept;
  return step;
}
PeerStep Send(std::string bytes) {
  return {PeerStep::Kind::kSend, std::move(bytes), {}};
}
PeerStep Pause(std::chrono::milliseconds delay) {
  return {PeerStep::Kind::kPause, {}, delay};
}
PeerStep Close() {
  return {PeerStep::Kind::kClose, {}, {}};
}
PeerStep Reset() {
  return {PeerStep::Kind::kReset, {}, {}};
}
PeerStep AwaitClose() {
  return {PeerStep::Kind::kAwaitClose, {}, {}};
}
PeerStep ReadAll() {
  return {PeerStep::Kind::kReadAll, {}, {}};
}

std::vector<PeerStep> SendInPieces(std::string_view bytes, const std::vector<std::size_t>& sizes,
                                   std::chrono::milliseconds gap) {
  std::vector<PeerStep> steps;
  // Ten bytes with sizes {4, 3} become send 4, pause, send 3, pause, send 3. Sizes past the end
  // are dropped, and substr shortens a piece that overruns.
  std::size_t at = 0;
  for (const std::size_t size : sizes) {
    if (at >= bytes.size()) break;
    if (!steps.empty()) steps.push_back(Pause(gap));
    steps.push_back(Send(std::string(bytes.substr(at, size))));
    at += size;
  }
  if (at < bytes.size()) {
    if (!steps.empty()) steps.push_back(Pause(gap));
    steps.push_back(Send(std::string(bytes.substr(at))));
  }
  return steps;
}

std::string FrameWithParams(std::int32_t opcode, const std::vector<std::string>& params) {
  // The fixed part takes 15 bytes and each parameter entry 9. A response with a 4-byte code and a
  // 2-byte answer has a header of 33, its parameters at 33 and 37, and a total of 39.
  const std::size_t headerSize = 15 + 9 * params.size();
  std::size_t total = headerSize;
  for (const auto& param : params) total += param.size();
  std::string frame(total, '\0');
  PutInt32(frame, 0, static_cast<std::int32_t>(total));
  frame[4] = 78;  // MSG_MARK, little-endian int16
  PutInt32(frame, 6, 20090218);
  PutInt32(frame, 10, opcode);
  frame[14] = static_cast<char>(params.size());
  std::size_t offset = headerSize;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // An entry is a one-byte tag, then the parameter's offset from the start of the frame, then
    // its size.
    const std::size_t entry = 15 + 9 * i;
    frame[entry] = static_cast<char>(opcode);
    PutInt32(frame, entry + 1, static_cast<std::int32_t>(offset));
    PutInt32(frame, entry + 5, static_cast<std::int32_t>(params[i].size()));
    frame.replace(offset, params[i].size(), params[i]);
    offset += params[i].size();
  }
  return frame;
}

std::string ResponseFrame(std::int32_t code, std::string_view answer) {
  std::string codeBytes(4, '\0');
  PutInt32(codeBytes, 0, code);
  return FrameWithParams(0, {codeBytes, std::string(answer)});
}

std::vector<PeerStep> AcceptOpen() {
  return {ReadFrame(), Send(ResponseFrame(0, ""))};
}

// The same index names a connection in `connections`, `finished`, `sockets` and `threads`, and its
// script in `scripts`. The descriptors of the listener and the pipe are set before the acceptor
// starts and closed after all threads are joined, so they are read without the mutex.
struct ScriptedPeer::State {
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<PeerStep>> scripts;
  std::vector<PeerConnection> connections;
  std::vector<bool> finished;
  std::vector<int> sockets;  // -1 once the connection's thread closed it
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Waits until `fd` is readable: 1, 0 on time-out, -1 when the peer stops.
  // A negative `fd` just sleeps.
  int WaitReadable(int fd, int timeoutMs) const {
    pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      // The stop pipe is looked at before `fd`, so a stop wins even when client data is waiting.
      if (ready < 0 || fds[0].revents != 0) return -1;
      return ready == 0 ? 0 : 1;
    }
  }

  bool Stopping() const {
    pollfd stop = {stopPipe[0], POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
  }

  PeerConnection Connection(std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return connections[index];
  }

  void Update(std::size_t index, const std::function<void(PeerConnection&)>& change) {
    std::lock_guard<std::mutex> lock(mutex);
    // Runs with the mutex held, so `change` must not call Update or Connection, which would lock
    // it again.
    change(connections[index]);
  }

  // Appends up to `limit` bytes from the client: >0 bytes read, 0 the
  // client closed, -1 failure, time-out or stop.
  ssize_t ReceiveSome(int fd, std::string& into, std::size_t limit) const {
    // The limit applies to each wait, not to a whole frame, so a slow client that keeps sending
    // does not time out.
    if (WaitReadable(fd, kStepWaitMs) != 1) return -1;
    char chunk[65536];
    const std::size_t want = limit < sizeof chunk ? limit : sizeof chunk;
    for (;;) {
      const ssize_t got = ::recv(fd, chunk, want, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) into.append(chunk, static_cast<std::size_t>(got));
      return got;
    }
  }

  // A frame that does not come whole is kept in `bytes`.
  bool ReadOneFrame(std::size_t index, int fd) {
    std::string frame;
    bool whole = false;
    // Asks only for the bytes still missing, so the start of a following frame stays in the socket
    // for the next step.
    while (frame.size() < 4 && ReceiveSome(fd, frame, 4 - frame.size()) > 0) {
    }
    // The length includes its own four bytes, so a value below 4 cannot be a frame and those bytes
    // go to the record's `bytes`.
    if (frame.size() == 4 && GetInt32(frame) >= 4) {
      const auto declared = static_cast<std::size_t>(GetInt32(frame));
      while (frame.size() < declared && ReceiveSome(fd, frame, declared - frame.size()) > 0) {
      }
      whole = frame.size() == declared;
    }
    Update(index, [&](PeerConnection& c) {
      if (whole) {
        c.frames.push_back(std::move(frame));
      } else {
        c.bytes += frame;
      }
    });
    return whole;
  }

  bool SkimOneFrame(std::size_t index, int fd, std::size_t kept) {
    std::string head;
    while (head.size() < kept && ReceiveSome(fd, head, kept - head.size()) > 0) {
    }
    // `kept` must cover the length field and may not exceed the declared length, or the
    // subtraction below would wrap.
    if (head.size() != kept || kept < 4 || GetInt32(head) < static_cast<std::int32_t>(kept)) {
      return false;
    }
    std::size_t left = static_cast<std::size_t>(GetInt32(head)) - kept;
    bool zero = true;
    while (left != 0) {
      std::string piece;
      const ssize_t got = ReceiveSome(fd, piece, std::min<std::size_t>(left, 1 << 20));
      if (got <= 0) return false;
      // A non-zero byte does not stop the reading: the frame is still consumed and its head
      // recorded, and only the step's result turns false.
      zero = zero && piece.find_first_not_of('\0') == std::string::npos;
      left -= static_cast<std::size_t>(got);
    }
    Update(index, [&](PeerConnection& c) { c.frames.push_back(head); });
    return zero;
  }

  // Reads until the client closes; `keep` receives the bytes when given.
  bool ReadUntilClose(std::size_t index, int fd, std::string* keep) {
    for (;;) {
      std::string piece;
      const ssize_t got = ReceiveSome(fd, piece, 65536);
      if (got < 0) return false;
      if (got == 0) {
        Update(index, [](PeerConnection& c) { c.clientClosed = true; });
        return true;
      }
      // Bytes are handed over as they come, so the caller has them even if a later read fails.
      if (keep != nullptr) keep->append(piece);
    }
  }

  void CloseSocket(std::size_t index, bool reset) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex);
      fd = sockets[index];
      // Taking the descriptor out under the lock makes a second call do nothing. Serve calls this
      // again after a close step, when the number may already belong to another connection.
      sockets[index] = -1;
    }
    if (fd < 0) return;
    if (reset) {
      // Lingering for zero seconds makes close send a reset instead of an orderly end.
      const linger hard = {1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
      // Unread request bytes would turn the close into a reset.
      ::shutdown(fd, SHUT_WR);
      char drain[4096];
      // Takes only what has already arrived; MSG_DONTWAIT keeps it from waiting for more.
      while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
    }
    ::close(fd);
  }

  // False when the step could not run; `open` turns false once the socket
  // is closed, which ends the script.
  bool RunStep(std::size_t index, int fd, const PeerStep& step, bool& open) {
    switch (step.kind) {
      case PeerStep::Kind::kReadFrame:
        return ReadOneFrame(index, fd);
      case PeerStep::Kind::kSkimFrame:
        return SkimOneFrame(index, fd, step.kept);
      case PeerStep::Kind::kSend:
        return SendAll(fd, step.bytes);
      case PeerStep::Kind::kPause:
        // With no descriptor only the stop pipe is watched, so running out of time is success and
        // a stop fails the step.
        return WaitReadable(-1, static_cast<int>(step.delay.count())) == 0;
      case PeerStep::Kind::kClose:
      case PeerStep::Kind::kReset:
        CloseSocket(index, step.kind == PeerStep::Kind::kReset);
        open = false;
        return true;
      case PeerStep::Kind::kAwaitClose:
        return ReadUntilClose(index, fd, nullptr);
      case PeerStep::Kind::kReadAll: {
        std::string bytes;
        const bool closed = ReadUntilClose(index, fd, &bytes);
        // Recorded before returning either way, so a failed read-all still shows what came.
        Update(index, [&](PeerConnection& c) { c.bytes += bytes; });
        return closed;
      }
    }
    return false;
  }

  void Serve(std::size_t index, int fd, std::vector<PeerStep> steps) {
    bool open = true;
    bool failed = false;
    for (const PeerStep& step : steps) {
      // A step listed after a close or reset counts as a failure, since there is no socket left to
      // run it on.
      if (!open || !RunStep(index, fd, step, open)) {
        failed = true;
        break;
      }
    }
    {
      // The result and the finished mark change under one lock, so WaitDone cannot see a finished
      // script without its outcome.
      std::lock_guard<std::mutex> lock(mutex);
      connections[index].scriptFailed = failed;
      finished[index] = true;
    }
    changed.notify_all();
    // Held open after the script, so that silence stays silence until the
    // client closes or the peer stops.
    if (open && !failed && !Connection(index).clientClosed) ReadUntilClose(index, fd, nullptr);
    CloseSocket(index, false);
  }

  void Accept() {
    for (;;) {
      if (WaitReadable(listenFd, -1) != 1) return;
      const int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) {
        // A client that gave up before being accepted must not end the accept loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Held until the thread is stored, so the new connection's entries appear together to anyone
      // who takes the lock.
      std::lock_guard<std::mutex> lock(mutex);
      const std::size_t index = connections.size();
      connections.emplace_back();
      finished.push_back(false);
      sockets.push_back(fd);
      // The script is copied here; one queued later does not reach this connection.
      std::vector<PeerStep> steps =
          index < scripts.size() ? scripts[index] : std::vector<PeerStep>{AwaitClose()};
      threads.emplace_back(&State::Serve, this, index, fd, std::move(steps));
    }
  }
};

ScriptedPeer::ScriptedPeer() : ScriptedPeer(0) {}

ScriptedPeer::ScriptedPeer(std::uint16_t port) : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (::pipe2(s.stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listenFd < 0) throw std::runtime_error("socket failed");
  const int yes = 1;
  ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  // Port 0 lets the system choose, and getsockname then puts the real port into `address`. Once
  // listen succeeds the system queues clients, even before the acceptor runs.
  if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listenFd, 64) != 0 ||
      ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Read first, because the closes below may overwrite errno.
    const std::string reason = std::strerror(errno);
    CloseQuietly(s.listenFd);
    CloseQuietly(s.stopPipe[0]);
    CloseQuietly(s.stopPipe[1]);
    throw std::runtime_error("cannot listen on 127.0.0.1: " + reason);
  }
  s.port = ntohs(address.sin_port);
  // Started last, since the thread uses the listener and the pipe at once.
  s.acceptor = std::thread(&State::Accept, &s);
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::ListenOn(std::uint16_t port) {
  try {
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<ScriptedPeer>(new ScriptedPeer(port));
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

ScriptedPeer::~ScriptedPeer() {
  State& s = *state_;
  const char stop = 1;
  // Nobody reads this byte, so the pipe stays readable and one write wakes the acceptor and every
  // connection thread.
  while (::write(s.stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
  }
  s.acceptor.join();
  // No new thread starts once the acceptor has ended.
  for (auto& thread : s.threads) thread.join();
  // Closed only after the joins, as the threads poll these descriptors until they end.
  CloseQuietly(s.listenFd);
  CloseQuietly(s.stopPipe[0]);
  CloseQuietly(s.stopPipe[1]);
}

std::uint16_t ScriptedPeer::port() const {
  return state_->port;
}

std::string ScriptedPeer::address() const {
  return "127.0.0.1:" + std::to_string(port());
}

void ScriptedPeer::Script(std::vector<PeerStep> steps) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->scripts.push_back(std::move(steps));
}

bool ScriptedPeer::WaitDone(std::chrono::milliseconds timeout) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, timeout, [&s] {
    // Connections beyond the scripts are not waited for. With two scripts and one client this
    // stays false until the timeout; with no scripts it is true at once.
    if (s.connections.size() < s.scripts.size()) return false;
    for (std::size_t i = 0; i < s.scripts.size(); ++i) {
      if (!s.finished[i]) return false;
    }
    return true;
  });
}

std::size_t ScriptedPeer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->connections.size();
}

PeerConnection ScriptedPeer::Connection(std::size_t index) const {
  // An unknown index gives an empty record. The count's lock is released before the next call
  // locks again, and the list only grows, so the check still holds.
  if (index >= ConnectionCount()) return {};
  return state_->Connection(index);
}

}  // namespace tarsel::testing
