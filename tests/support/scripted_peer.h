// A server that does exactly what a test tells it, on 127.0.0.1 and a free
// port: per connection, a list of steps (read a request frame, answer with
// bytes, in pieces, after a delay, close, reset, stay silent), and a record
// of every request frame that arrived.
#ifndef TARSEL_TESTS_SUPPORT_SCRIPTED_PEER_H
#define TARSEL_TESTS_SUPPORT_SCRIPTED_PEER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::testing {

struct PeerStep {
  enum class Kind {
    kReadFrame,   // read one whole frame by its declared length and record it
    kSend,        // send `bytes` in one call
    kPause,       // sleep `delay`
    kClose,       // orderly close
    kReset,       // close with a reset (linger 0)
    kAwaitClose,  // read until the client closes; records that it did
    kReadAll,     // record every byte until the client closes
    kSkimFrame,   // read one whole frame, keep only its first `kept` bytes
  };
  Kind kind;
  std::string bytes;
  std::chrono::milliseconds delay{0};
  std::size_t kept = 0;
};

PeerStep ReadFrame();
PeerStep Send(std::string bytes);
PeerStep Pause(std::chrono::milliseconds delay);
PeerStep Close();
PeerStep Reset();
PeerStep AwaitClose();
PeerStep ReadAll();
// For frames too large to keep: records the first `kept` bytes as the frame,
// and fails the step unless every byte after them is zero.
PeerStep SkimFrame(std::size_t kept);
// `bytes` cut into pieces of the given sizes (the rest in a last piece):
// the first sent at once, each next one `gap` after the one before.
std::vector<PeerStep> SendInPieces(std::string_view bytes, const std::vector<std::size_t>& sizes,
                                   std::chrono::milliseconds gap);

// A response frame: parameter 1 the 4-byte result code, parameter 2 `answer`.
std::string ResponseFrame(std::int32_t code, std::string_view answer);
// A frame with any parameters, tags equal to `opcode`, laid out without
// gaps: a parameter 1 of 0 or 2 bytes makes a short result code.
std::string FrameWithParams(std::int32_t opcode, const std::vector<std::string>& params);

// What happened on one accepted connection.
struct PeerConnection {
  std::vector<std::string> frames;  // every frame read by kReadFrame, whole
  std::string bytes;                // what kReadAll recorded, and any frame
                                    // that did not arrive whole
  bool clientClosed = false;        // kAwaitClose or kReadAll saw the close
  bool scriptFailed = false;        // a step could not run (client gone early)
};

class ScriptedPeer {
 public:
  ScriptedPeer();  // listening at once on a free port
  // A peer on this port, or null when the port is taken.
  static std::unique_ptr<ScriptedPeer> ListenOn(std::uint16_t port);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const;
  std::string address() const;  // "127.0.0.1:<port>"

  // The script of the next connection not yet scripted; connections take
  // scripts in the order they are accepted. A connection with no script
  // runs {AwaitClose()}. After its last step a connection stays open
  // (reading and dropping bytes) until the client closes it.
  void Script(std::vector<PeerStep> steps);

  // Waits until every scripted connection has finished its steps.
  bool WaitDone(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t ConnectionCount() const;
  // A copy of connection `index` as it stands (after WaitDone, complete).
  PeerConnection Connection(std::size_t index) const;

 private:
  explicit ScriptedPeer(std::uint16_t port);
  struct State;
  std::unique_ptr<State> state_;
};

// The steps of an open that the peer accepts: read the open frame, answer 0.
std::vector<PeerStep> AcceptOpen();

}  // namespace tarsel::testing

#endif
