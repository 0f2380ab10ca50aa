#include "request_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace tarsel::server {
namespace {

const char* OperationName(std::int32_t opcode) {
  static const char* const kNames[] = {
      nullptr,
      nullptr,
      "SetSignMethod",
      "GetSignMethod",
      "SetEncryptMethod",
      "GetEncryptMethod",
      nullptr,
      nullptr,
      "GetServerCertificate",
      "GetCertInfo",
      "GetCertInfoByOid",
      nullptr,
      "GenRandom",
      "ValidateCert",
      "SignData",
      "VerifySignedData",
      "SignFile",
      "VerifySignedFile",
      "EncryptData",
      "DecryptData",
      "EncryptFile",
      "DecryptFile",
      "PubKeyEncrypt",
      "PriKeyDecrypt",
      "SignDataByP7",
      "VerifySignedDataByP7",
      "GetP7SignDataInfo",
      "SignDataXML",
      "VerifySignedDataXML",
      "GetXMLSignatureInfo",
      "CreateTimeStampRequest",
      "CreateTimeStampResponse",
      "VerifyTimeStamp",
      "GetTimeStampInfo",
      "OpenPKIServer",
  };
  if (opcode < 0 || opcode >= static_cast<std::int32_t>(sizeof kNames / sizeof kNames[0])) {
    return nullptr;
  }
  return kNames[opcode];
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" into `out`, which holds kTimeSize bytes. The
// part to the second is kept per thread, so most lines skip the calendar.
constexpr std::size_t kTimeSize = 32;

void FormatNow(char* out) {
  thread_local std::time_t cachedSecond = -1;
  thread_local char cachedText[20];
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  if (seconds != cachedSecond) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::strftime(cachedText, sizeof cachedText, "%Y-%m-%dT%H:%M:%S", &parts);
    cachedSecond = seconds;
  }
  std::snprintf(out, kTimeSize, "%s.%03dZ", cachedText, millis);
}

// One write per line, so lines from several threads never mix (stderr's
// lines are far below the size a pipe writes whole) and no lock is held.
void WriteLine(std::string_view text) {
  std::string line;
  line.reserve(kTimeSize + 1 + text.size() + 1);
  char time[kTimeSize];
  FormatNow(time);
  line.append(time).append(1, ' ').append(text).append(1, '\n');
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t count = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace

void LogRequest(const std::string& peer, std::int32_t opcode, std::int32_t code,
                std::chrono::steady_clock::duration duration) {
  const char* name = OperationName(opcode);
  // In whole microseconds: printing a floating-point number costs more.
  const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  char text[200];
  const int length =
      std::snprintf(text, sizeof text, "peer=%s op=%d(%s) code=%d ms=%lld.%03lld", peer.c_str(),
                    opcode, name != nullptr ? name : "unknown", code, micros / 1000, micros % 1000);
  WriteLine(std::string_view(text, std::min<std::size_t>(length, sizeof text - 1)));
}

void LogEvent(const std::string& text) {
  WriteLine(text);
}

}  // namespace tarsel::server
