/*
 * Drives a started server through the library's C calls and gives the tests small tools for
 * base64, logs, files and shell commands. A session owns one handle and two buffers; each request
 * for a buffer refills it, so an answer must be copied out before the next call. Fixtures go
 * through SessionCalls, where OpenSession has to come first because the other calls use the
 * session it makes. A failed open is kept as a code and a text for the test to check.
 */
#include "client_session.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace tarsel::testing {

ClientSession::ClientSession(const ServerProcess& server) : ClientSession(server, server.Token()) {}

ClientSession::ClientSession(const ServerProcess& server, const std::string& token)
    : output_(kBufferSize, '\x5A'), error_(kBufferSize, '\0') {
  // Nothing is thrown when the open fails: the code stays in openCode_ and the reason in error_,
  // which the initializer has already zeroed.
  openCode_ = SOF_OpenPKIServer(server.Address().c_str(), token.c_str(), &handle_, error_.data());
}

void SessionCalls::OpenSession(const ServerProcess& server) {
  ASSERT_TRUE(server.Started()) << server.Failure();
  client_ = std::make_unique<ClientSession>(server);
  ASSERT_EQ(client_->openCode(), 0) << client_->ErrorText();
}

std::string SessionCalls::ServerCert(int selector) {
  // EXPECT rather than ASSERT, since ASSERT cannot return from a function with a result. If the
  // call fails without writing, the text returned is the 0x5A fill, a buffer full of 'Z'.
  EXPECT_EQ(SOF_GetServerCertificate(h(), selector, out(), err()), 0) << Err();
  return Out();
}

Outcome SessionCalls::Text(TextFunction function, const std::string& input) {
  const int code = function(h(), input.c_str(), out(), err());
  return {code, code == 0 ? Out() : Err()};
}

char* ClientSession::Output() {
  output_.assign(kBufferSize, '\x5A');
  return output_.data();
}

char* ClientSession::Error() {
  error_.assign(kBufferSize, '\0');
  return error_.data();
}

void SignOnOneSession(const ServerProcess& server, int times, const char* data) {
  ClientSession client(server);
  ASSERT_EQ(client.openCode(), 0) << client.ErrorText();
  for (int round = 0; round < times; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(SOF_SignData(client.handle(), data, client.Output(), client.Error()), 0)
        << client.ErrorText();
    EXPECT_FALSE(client.OutputText().empty());
  }
}

std::string Base64(const std::string& bytes) {
  // Four characters for each three bytes begun, and one for the NUL that EVP_EncodeBlock adds: 5
  // bytes need 4 * 2 + 1 = 9, and the resize below drops the NUL to leave 8.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string Unbase64(const std::string& text) {
  // An empty text must stop here, as the padding checks below read its last two characters.
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return {};
  // DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(length);
  // "aGk=" decodes to 3 bytes and loses one, leaving "hi"; "aA==" loses two, leaving "h".
  if (text.back() == '=') --size;
  if (text[text.size() - 2] == '=') --size;
  bytes.resize(size);
  return bytes;
}

bool LogShows(const ServerProcess& server, const std::string& text, int count) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string log = server.Log();
    int seen = 0;
    // The whole log is read and counted afresh on each attempt. Stepping by one character also
    // counts overlapping matches.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++seen;
    }
    if (seen >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string WriteTemp(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the caller gets the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

int Shell(const std::string& command, std::string* out) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char chunk[4096];
  for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    text.append(chunk, count);
  }
  // pclose gives a wait status, not the bare exit code: on Linux a command that exits with 1 comes
  // back as 256. Zero still means success.
  const int status = ::pclose(pipe);
  if (out != nullptr) *out = text;
  return status;
}

}  // namespace tarsel::testing
