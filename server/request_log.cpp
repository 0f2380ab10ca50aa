#include "request_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tarsel::server {
namespace {

std::mutex logMutex;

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

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03ldZ", text, millis);
  return full;
}

void WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

void LogRequest(const std::string& peer, std::int32_t opcode, std::int32_t code,
                std::chrono::steady_clock::duration duration) {
  const char* name = OperationName(opcode);
  const double millis = std::chrono::duration<double, std::milli>(duration).count();
  char tail[160];
  std::snprintf(tail, sizeof tail, " op=%d(%s) code=%d ms=%.3f", opcode,
                name != nullptr ? name : "unknown", code, millis);
  WriteLine(Now() + " peer=" + peer + tail);
}

void LogEvent(const std::string& text) {
  WriteLine(Now() + " " + text);
}

}  // namespace tarsel::server
