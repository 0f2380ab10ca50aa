#include "settings.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cctype>
#include <optional>
#include <sstream>

#include "operator_files.h"

namespace tarsel::server {
namespace {

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

bool ParseUnsigned(const std::string& text, std::uint64_t low, std::uint64_t high,
                   std::uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (result < low || result > high) return false;
  *value = result;
  return true;
}

// Every time-stamp token carries the policy, so a text OpenSSL cannot read
// as an OID would fail each one; refused at start instead.
bool IsDottedOid(const std::string& text) {
  ASN1_OBJECT* object = OBJ_txt2obj(text.c_str(), 1);
  ASN1_OBJECT_free(object);
  ERR_clear_error();
  return object != nullptr;
}

constexpr Named<bool> kTruths[] = {{true, "true"}, {false, "false"}};

}  // namespace

std::string PlainListen(const Settings& settings) {
  if (settings.listen == kNoListener) return {};
  if (settings.listen.empty()) return settings.tlsListen.empty() ? kDefaultListen : "";
  return settings.listen;
}

bool SplitHostPort(const std::string& listen, std::string* host, std::uint16_t* port) {
  const std::size_t colon = listen.rfind(':');
  std::uint64_t number = 0;
  if (colon == std::string::npos || colon == 0 ||
      !ParseUnsigned(listen.substr(colon + 1), 0, 65535, &number)) {
    return false;
  }
  *host = listen.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  *port = static_cast<std::uint16_t>(number);
  return true;
}

bool ApplySetting(const std::string& key, const std::string& value, Settings* settings,
                  std::string* reason) {
  std::uint64_t number = 0;
  auto bad = [&](const std::string& what) {
    *reason = key + ": " + what;
    return false;
  };
  if (key == "data-dir") {
    settings->dataDir = value;
  } else if (key == "listen" || key == "tls-listen") {
    std::string host;
    std::uint16_t port = 0;
    const bool none = key == "listen" && value == kNoListener;
    if (!none && !SplitHostPort(value, &host, &port)) {
      return bad(key == "listen" ? "expected HOST:PORT or none" : "expected HOST:PORT");
    }
    if (key == "listen") {
      settings->listen = value;
    } else {
      settings->tlsListen.push_back(value);
    }
  } else if (key == "tls-cert") {
    settings->tlsCert = value;
  } else if (key == "tls-key") {
    settings->tlsKey = value;
  } else if (key == "workers") {
    if (!ParseUnsigned(value, 1, 1024, &number)) return bad("expected 1 to 1024");
    settings->workers = static_cast<unsigned>(number);
  } else if (key == "handshake-workers") {
    if (!ParseUnsigned(value, 1, 1024, &number)) return bad("expected 1 to 1024");
    settings->handshakeWorkers = static_cast<unsigned>(number);
  } else if (key == "max-frame") {
    if (!ParseUnsigned(value, 64, 0x7FFFFFFF, &number)) return bad("expected 64 to 2147483647");
    settings->maxFrame = number;
  } else if (key == "max-xml") {
    if (!ParseUnsigned(value, 64, 0x7FFFFFFF, &number)) return bad("expected 64 to 2147483647");
    settings->maxXml = number;
  } else if (key == "max-connections") {
    if (!ParseUnsigned(value, 1, 1000000, &number)) return bad("expected 1 to 1000000");
    settings->maxConnections = static_cast<unsigned>(number);
  } else if (key == "idle-timeout") {
    if (!ParseUnsigned(value, 1, 86400, &number)) return bad("expected 1 to 86400 seconds");
    settings->idleTimeoutSeconds = static_cast<unsigned>(number);
  } else if (key == "frame-timeout") {
    if (!ParseUnsigned(value, 1, 3600, &number)) return bad("expected 1 to 3600 seconds");
    settings->frameTimeoutSeconds = static_cast<unsigned>(number);
  } else if (key == "open-timeout") {
    if (!ParseUnsigned(value, 1, 3600, &number)) return bad("expected 1 to 3600 seconds");
    settings->openTimeoutSeconds = static_cast<unsigned>(number);
  } else if (key == "max-frame-memory") {
    if (!ParseUnsigned(value, 1048576, 1ull << 50, &number)) {
      return bad("expected 1048576 to 1125899906842624");
    }
    settings->maxFrameMemory = number;
  } else if (key == "min-rate") {
    if (!ParseUnsigned(value, 0, 1ull << 30, &number)) return bad("expected 0 to 1073741824");
    settings->minRate = number;
  } else if (key == "min-rate-window") {
    if (!ParseUnsigned(value, 1, 3600, &number)) return bad("expected 1 to 3600 seconds");
    settings->minRateWindowSeconds = static_cast<unsigned>(number);
  } else if (key == "text-encoding") {
    const std::optional<TextEncoding> encoding = ValueNamed(kTextEncodings, value);
    if (!encoding) return bad("expected " + NameList(kTextEncodings));
    settings->textEncoding = *encoding;
  } else if (key == "key-pass-file") {
    settings->keyPassFile = value;
  } else if (key == "log-format") {
    const std::optional<LogFormat> format = ValueNamed(kLogFormats, value);
    if (!format) return bad("expected " + NameList(kLogFormats));
    settings->log.format = *format;
  } else if (key == "log-level") {
    const std::optional<LogLevel> level = ValueNamed(kLogLevels, value);
    if (!level) return bad("expected " + NameList(kLogLevels));
    settings->log.level = *level;
  } else if (key == "request-log") {
    const std::optional<bool> requestLines = ValueNamed(kTruths, value);
    if (!requestLines) return bad("expected " + NameList(kTruths));
    settings->log.requestLines = *requestLines;
  } else if (key == "time-stamp-policy") {
    if (!IsDottedOid(value)) return bad("expected a dotted object identifier");
    settings->timeStampPolicy = value;
  } else {
    *reason = "unknown setting " + key;
    return false;
  }
  return true;
}

bool ApplyConfigFile(const std::string& path, const std::map<std::string, bool>& given,
                     Settings* settings, std::string* reason) {
  // A file that is there but cannot be read would leave the server on
  // defaults the operator did not choose: only a missing one is no error.
  if (NothingAt(path)) return true;
  TextResult text = ReadRegularFile(path);
  if (!text.ok()) {
    *reason = std::move(text.reason);
    return false;
  }
  std::istringstream in(text.value);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *reason = path + ":" + std::to_string(number) + ": expected key = value";
      return false;
    }
    const std::string key = Trim(line.substr(0, equals));
    // The file was found in the data directory; it cannot move it.
    if (key == "data-dir") {
      *reason = path + ":" + std::to_string(number) + ": data-dir is set by --data-dir only";
      return false;
    }
    if (given.count(key) != 0 && given.at(key)) continue;
    std::string why;
    if (!ApplySetting(key, Trim(line.substr(equals + 1)), settings, &why)) {
      *reason = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace tarsel::server
