// A plain loopback socket to the server under test, for frames the library
// would never build and for connections that stop half-way.
#ifndef TARSEL_TESTS_SUPPORT_RAW_CONNECTION_H
#define TARSEL_TESTS_SUPPORT_RAW_CONNECTION_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::testing {

struct RawParam {
  std::string bytes;
  int tag = -1;  // -1: the frame's opcode
};

// A request frame laid out by the library's own frame code.
std::string RequestFrame(std::int32_t opcode, const std::vector<RawParam>& params);
std::string IntegerBytes(std::int32_t value);

struct Response {
  std::int32_t code = -1;
  std::string answer;
};
// False when the frame is not a two-parameter response.
bool ReadResponse(std::string_view frame, Response* response);

class RawConnection {
 public:
  // From `source` (a loopback IPv4 address, e.g. 127.0.0.2) when given,
  // so that the server sees another peer.
  explicit RawConnection(std::uint16_t port, const std::string& source = {});
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // For a protocol run over the connection, e.g. TLS after bytes before it.
  int Descriptor() const { return fd_; }
  // "ADDRESS:PORT" of this end, as the server's log names its peer.
  std::string LocalAddress() const;
  // False when the server no longer takes bytes.
  bool Send(std::string_view bytes);
  // Tells the server that nothing more comes.
  void ShutdownSending();
  // One whole frame within `timeoutMs`; false on time-out, close or error.
  bool ReceiveFrame(std::string* frame, int timeoutMs = 10000);
  // The next response, read and parsed.
  bool Exchange(std::string_view request, Response* response);
  // Reads up to `most` bytes that come within `timeoutMs` into `into`:
  // their count, 0 when the peer has closed, -1 when none came or the read
  // failed.
  long ReceiveSome(char* into, std::size_t most, int timeoutMs);
  // True when the peer closes the connection within `timeoutMs` with no
  // further bytes.
  bool ClosedWithin(int timeoutMs);
  // True when bytes or the peer's close wait to be read within `timeoutMs`.
  bool ReadableWithin(int timeoutMs);
  // Opens the connection with the server's token.
  bool Open(const std::string& token);

 private:
  bool ReceiveExactly(char* into, std::size_t count, int timeoutMs);
  int fd_ = -1;
};

}  // namespace tarsel::testing

#endif
