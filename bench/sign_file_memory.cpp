// Peak memory of SOF_SignFile on a large file, against the file's size.
// Signs one file (256 MiB unless a size in MiB is given) through a responder
// thread that reads each request and throws its bytes away, so the only
// large block in the process is the library's own. Run it under
// `/usr/bin/time -v` to compare with its own report.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "TarselServer_c.h"
#include "protocol/byte_order.h"
#include "protocol/frame.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
const char kSignature[] = "signature";

bool ReadExactly(int socket, char* into, std::size_t count) {
  while (count > 0) {
    const ssize_t got = recv(socket, into, count, 0);
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool Discard(int socket, std::size_t count) {
  char sink[64 * 1024];
  while (count > 0) {
    const std::size_t piece = count < sizeof sink ? count : sizeof sink;
    if (!ReadExactly(socket, sink, piece)) return false;
    count -= piece;
  }
  return true;
}

// Answers every request with code 0 and the signature, until the client
// closes.
void Respond(int listener) {
  const int connection = accept(listener, nullptr, nullptr);
  close(listener);
  if (connection < 0) return;
  tarsel::ByteBuffer response;
  const tarsel::RequestParam params[] = {tarsel::IntegerParam(0), tarsel::BytesParam(kSignature)};
  tarsel::BuildFrame(0, params, 2, response);
  for (;;) {
    char length[4];
    if (!ReadExactly(connection, length, sizeof length)) break;
    const std::int32_t total = tarsel::LoadInt32(length);
    if (total < 4 || !Discard(connection, static_cast<std::size_t>(total) - 4)) break;
    if (send(connection, response.data(), response.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(response.size())) {
      break;
    }
  }
  close(connection);
}

int Listen(std::uint16_t* port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  *port = ntohs(address.sin_port);
  return listener;
}

bool WriteFile(const std::string& path, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::string block(kMiB, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  bool written = true;
  for (std::size_t done = 0; written && done < size; done += block.size()) {
    const std::size_t piece = size - done < block.size() ? size - done : block.size();
    written = std::fwrite(block.data(), 1, piece, file) == piece;
  }
  return std::fclose(file) == 0 && written;
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const long mebibytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 256;
  if (mebibytes <= 0 || mebibytes > 2000) {
    std::fprintf(stderr, "usage: %s [file size in MiB, 1 to 2000]\n", argv[0]);
    return 2;
  }
  const std::size_t fileSize = static_cast<std::size_t>(mebibytes) * kMiB;
  char directory[] = "/tmp/tarsel-sign-file-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  const std::string path = std::string(directory) + "/input";
  if (!WriteFile(path, fileSize)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }

  std::uint16_t port = 0;
  const int listener = Listen(&port);
  if (listener < 0) return 1;
  std::thread responder(Respond, listener);

  const long floorKiB = PeakKiB();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  char error[512] = {};
  char output[64] = {};
  PKIServerHandle handle = nullptr;
  int result = SOF_OpenPKIServer(address.c_str(), "", &handle, error);
  if (result == RC_OK) result = SOF_SignFile(handle, path.c_str(), output, error);
  SOF_ClosePKIServer(&handle);
  responder.join();
  const long peakKiB = PeakKiB();

  std::remove(path.c_str());
  rmdir(directory);
  if (result != RC_OK || std::strcmp(output, kSignature) != 0) {
    std::fprintf(stderr, "SOF_SignFile failed: %d\n", result);
    return 1;
  }
  const double fileKiB = static_cast<double>(fileSize) / 1024.0;
  std::printf("file size         %10.0f KiB\n", fileKiB);
  std::printf("peak RSS          %10ld KiB  (%.3f x file size)\n", peakKiB,
              static_cast<double>(peakKiB) / fileKiB);
  std::printf("RSS before call   %10ld KiB\n", floorKiB);
  std::printf("added by the call %10ld KiB  (%.3f x file size)\n", peakKiB - floorKiB,
              static_cast<double>(peakKiB - floorKiB) / fileKiB);
  return 0;
}
