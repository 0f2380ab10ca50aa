// Serving settings: flags first, then the data directory's config file for
// the keys no flag gave, then the defaults. Each setting is one row of a
// table (settings.cpp) that the parser, --help and the docs' table read.
#ifndef TARSEL_SERVER_SETTINGS_H
#define TARSEL_SERVER_SETTINGS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audit/audit_sync.h"
#include "crypto/result.h"
#include "net/address_prefix.h"
#include "request_log.h"
#include "result_codes.h"

namespace tarsel::server {

// The fields a row of the table sets start at its default.
struct Settings {
  Settings();

  std::string dataDir;
  // Plain TCP: HOST:PORT, "none", or empty for the default, which is
  // 127.0.0.1:9000 only when no TLS listener is asked for.
  std::string listen;
  std::vector<std::string> tlsListen;
  // The proxies whose connections begin with a PROXY header; none by default.
  std::vector<AddressPrefix> proxyFrom;
  // Empty: the data directory's tls.pem and tls.key.
  std::string tlsCert;
  std::string tlsKey;
  unsigned workers = 0;  // 0: the number of cores
  // Threads for the handshakes' cryptography; 0: a quarter of the workers.
  unsigned handshakeWorkers = 0;
  std::uint64_t maxFrame;
  unsigned maxConnections;
  unsigned idleTimeoutSeconds;
  unsigned frameTimeoutSeconds;
  unsigned openTimeoutSeconds;
  std::uint64_t maxFrameMemory = 0;  // 0: a quarter of the machine's memory
  // Bytes a second a frame or an answer must move, over each window after
  // its first second; 0 for no floor.
  std::uint64_t minRate;
  unsigned minRateWindowSeconds;
  TextEncoding textEncoding;
  std::string timeStampPolicy;
  std::uint64_t maxXml;
  // A file whose first line opens encrypted keys; empty for plain keys.
  std::string keyPassFile;
  // HOST:PORT of the HTTP listener for /metrics and /healthz; empty for none.
  std::string metricsListen;
  LogSettings log;
  // The audit trail's file; empty for none.
  std::string auditLog;
  // What the audit lines name the server by; empty for the host name.
  std::string instance;
  AuditSync auditSync;
  // Refuse a request whose audit line cannot be written.
  bool auditRequired;
  std::uint64_t auditCheckpointLines;
  unsigned auditCheckpointSeconds;
};

// How a setting is given as a flag: --NAME VALUE, --NAME VALUE as often as
// wanted, --no-NAME for NAME = false, or --NAME for NAME = true.
enum class FlagForm { kValue, kRepeatable, kNegated, kSwitch };

struct SettingFlag {
  const char* name;
  FlagForm form;
  // With its default (or its names, the default marked) written in.
  std::string help;
};

// Every setting, in --help's order.
std::vector<SettingFlag> SettingFlags();

// The docs' table of settings, one row each, in the same order.
std::string SettingsMarkdown();

// Applies one `key = value` setting by its flag name without the dashes;
// tls-listen adds a listener each time.
Status ApplySetting(const std::string& key, const std::string& value, Settings* settings);

// Reads `key = value` lines ('#' starts a comment); keys in `given` were set
// by flags and are left alone. A missing file is not an error; one that is
// there but cannot be read, or is not a regular file, is.
Status ApplyConfigFile(const std::string& path, const std::map<std::string, bool>& given,
                       Settings* settings);

inline constexpr char kDefaultListen[] = "127.0.0.1:9000";
inline constexpr char kNoListener[] = "none";

// The plain listener's HOST:PORT, empty for none.
std::string PlainListen(const Settings& settings);

bool SplitHostPort(const std::string& listen, std::string* host, std::uint16_t* port);

}  // namespace tarsel::server

#endif
