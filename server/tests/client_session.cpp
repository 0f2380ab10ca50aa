#include "client_session.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarsel::testing {

ClientSession::ClientSession(const ServerProcess& server)
    : output_(kBufferSize, '\x5A'), error_(kBufferSize, '\0') {
  openCode_ =
      SOF_OpenPKIServer(server.Address().c_str(), server.Token().c_str(), &handle_, error_.data());
}

char* ClientSession::Output() {
  output_.assign(kBufferSize, '\x5A');
  return output_.data();
}

char* ClientSession::Error() {
  error_.assign(kBufferSize, '\0');
  return error_.data();
}

std::string WriteTemp(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int Shell(const std::string& command, std::string* out) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char chunk[4096];
  for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    text.append(chunk, count);
  }
  const int status = ::pclose(pipe);
  if (out != nullptr) *out = text;
  return status;
}

}  // namespace tarsel::testing
