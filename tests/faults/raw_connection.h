// A bare TCP connection to the server under test, for bytes the library
// would never send.
#ifndef TARSEL_TESTS_FAULTS_RAW_CONNECTION_H
#define TARSEL_TESTS_FAULTS_RAW_CONNECTION_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tarsel::testing {

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);  // to 127.0.0.1
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False when the server is no longer taking bytes.
  bool Send(const std::string& bytes);
  void ShutdownSending();

  enum class Read { kFrame, kClosed, kTimedOut };
  // One whole response frame by its declared length, the close, or nothing
  // within `timeout`.
  Read ReadFrame(std::string* frame, std::chrono::milliseconds timeout);
  // The close (or reset) within `timeout`, with anything before it dropped.
  bool ClosedWithin(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

// The result code of a response frame, as the library reads it.
std::int32_t ResultCode(const std::string& frame);

}  // namespace tarsel::testing

#endif
