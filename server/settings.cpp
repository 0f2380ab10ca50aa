/*
 * Holds the table of settings and everything derived from it: defaults, command-line flags, the
 * docs' table and the parsing of values. A row's Reading says how its text is checked and which
 * field receives it, and std::visit with Reader does both. The Settings constructor, the flags and
 * the config file all go through Reader, so a value means the same wherever it comes from.
 * HelpFill and DocsFill visit the same Reading to word the help and the docs, so ranges and names
 * there follow the checks.
 */
#include "settings.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <sstream>
#include <variant>

#include "operator_files.h"

namespace tarsel::server {
namespace {

// Returns the empty text when there is nothing but white space. The casts matter: isspace on a
// negative char, as in UTF-8 or GBK bytes, is undefined.
std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Takes digits only, with no sign or space, and writes `value` only on success. Nineteen digits
// reach at most 9999999999999999999, below the 64-bit limit of 18446744073709551615, so the sum
// cannot wrap before the range check. Leading zeros count towards the nineteen.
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
  // The 1 makes OpenSSL accept the numerical form only; with 0 a registered name such as "sha256"
  // would pass too.
  ASN1_OBJECT* object = OBJ_txt2obj(text.c_str(), 1);
  ASN1_OBJECT_free(object);
  // A refused text leaves entries in the thread's OpenSSL error queue, where they could be
  // mistaken for the failure of a later call.
  ERR_clear_error();
  return object != nullptr;
}

// SettingOptions passes the literal texts "true" and "false" for its switch and negated flags, so
// these names must stay as they are.
constexpr Named<bool> kTruths[] = {{true, "true"}, {false, "false"}};

// How a setting's text is read, and the field it lands in.
struct Text {
  // A pointer to member names the field without an object, so one constant table serves whichever
  // Settings the Reader is given.
  std::string Settings::*field;
};
// HOST:PORT, or with `orNone` also "none"; a list field takes one each time.
template <typename Field>
struct Address {
  Field Settings::*field;
  bool orNone;
};
// A whole number from `low` to `high`, in `unit` when the refusal names one.
template <typename Field>
struct Number {
  std::uint64_t low;
  std::uint64_t high;
  const char* unit;
  Field Settings::*field;
};
// One name of a vocabulary; the field is in Settings or in its log part.
template <typename T, typename Owner>
struct Choice {
  const Named<T>* names;
  std::size_t count;
  T Owner::*field;
};
// Checked by IsDottedOid before it is stored, so a refused text leaves the field unchanged.
struct ObjectId {
  std::string Settings::*field;
};
// A path that must not be empty, in the log part.
struct LogPath {
  std::string LogSettings::*field;
};
// An address or a CIDR prefix; the list takes one each time.
struct Prefixes {
  std::vector<AddressPrefix> Settings::*field;
};

// Takes the count from the array's type, so it cannot drift from the vocabulary. The Choice keeps
// a pointer to the names, so the array must live as long as the table.
template <typename T, std::size_t N, typename Owner>
constexpr Choice<T, Owner> OneOf(const Named<T> (&names)[N], T Owner::*field) {
  return {names, N, field};
}

using Reading =
    std::variant<Text, Address<std::string>, Address<std::vector<std::string>>, Number<unsigned>,
                 Number<std::uint64_t>, Choice<TextEncoding, Settings>,
                 Choice<LogFormat, LogSettings>, Choice<LogLevel, LogSettings>,
                 Choice<bool, LogSettings>, Choice<AuditSync, Settings>, Choice<bool, Settings>,
                 ObjectId, LogPath, Prefixes>;

// One setting. The rows are filled by position, so a new member changes the meaning of those after
// it. `defaultValue` must not be null where `applied` is true, since the Settings constructor
// makes a string of it, and `help` and `docsMeaning` must not be null in any row, since Filled
// does the same. `docsDefault` may be null.
struct Row {
  const char* name;
  Reading reading;
  FlagForm form;
  // The default as an operator would write it; null when the empty field
  // stands for one told in words.
  const char* defaultValue;
  // Whether a new Settings takes `defaultValue`; the plain listener's
  // default depends on the TLS ones, so it is only named.
  bool applied;
  // "{}" stands for the default, or for a choice's names with it marked.
  const char* help;
  // The docs' default column where it is not `defaultValue`, and their
  // meaning column, "{}" standing for the range or the names.
  const char* docsDefault;
  const char* docsMeaning;
};

// 2147483647 in decimal, which is how a refusal and the docs print it: "64 to 2147483647".
constexpr std::uint64_t kMaxFrameBytes = 0x7FFFFFFF;

// In --help's order.
const Row kRows[] = {
    {"data-dir", Text{&Settings::dataDir}, FlagForm::kValue, nullptr, false,
     "Data directory (default $XDG_DATA_HOME/tarsel-server or ~/.local/share/tarsel-server; made "
     "on first use)",
     "`$XDG_DATA_HOME/tarsel-server`, else `~/.local/share/tarsel-server`", "the data directory"},
    {"listen", Address<std::string>{&Settings::listen, true}, FlagForm::kValue, kDefaultListen,
     false,
     "HOST:PORT for plain TCP, or none (default {} unless --tls-listen is given; port 0 picks a "
     "free one)",
     "`127.0.0.1:9000` when no `--tls-listen` is given, else none",
     "plain TCP address to listen on, or `none`: `IPv4:PORT`, `[IPv6]:PORT` or `NAME:PORT` (its "
     "first address); port 0 picks a free one (printed)"},
    {"tls-cert", Text{&Settings::tlsCert}, FlagForm::kValue, nullptr, false,
     "PEM certificate chain for TLS (default DIR/tls.pem)", "`DIR/tls.pem`",
     "the TLS certificate (PEM, followed by any intermediates), to use a certificate of your own"},
    {"tls-key", Text{&Settings::tlsKey}, FlagForm::kValue, nullptr, false,
     "PEM private key for TLS (default DIR/tls.key)", "`DIR/tls.key`", "the key of `--tls-cert`"},
    {"workers", Number<unsigned>{1, 1024, "", &Settings::workers}, FlagForm::kValue, nullptr, false,
     "Event loops, and threads for requests above 64 KiB (default: the number of cores)",
     "number of cores",
     "event loops, which work on requests up to 64 KiB, and as many threads for larger requests; "
     "{}"},
    {"handshake-workers", Number<unsigned>{1, 1024, "", &Settings::handshakeWorkers},
     FlagForm::kValue, nullptr, false,
     "Threads for the cryptography of TLS handshakes (default: a quarter of --workers, at least "
     "1)",
     "a quarter of `--workers`, at least 1", "threads that compute the TLS handshakes (below); {}"},
    {"max-frame", Number<std::uint64_t>{64, kMaxFrameBytes, "", &Settings::maxFrame},
     FlagForm::kValue, "536870912", true, "Largest request frame in bytes (default {})", nullptr,
     "largest request frame in bytes, {}"},
    {"max-xml", Number<std::uint64_t>{64, kMaxFrameBytes, "", &Settings::maxXml}, FlagForm::kValue,
     "4194304", true, "Largest XML document to sign, verify or read, in bytes (default {})",
     nullptr, "largest XML document opcodes 27 to 29 take, in bytes, {}; a larger one is 220"},
    {"max-connections", Number<unsigned>{1, 1000000, "", &Settings::maxConnections},
     FlagForm::kValue, "10000", true, "Connections open at once; more are dropped (default {})",
     nullptr,
     "connections open at once, {}; more are closed at accept. Lowered at start, with a `warn` "
     "line, to what `vm.max_map_count` holds (three mappings a connection beside the server's "
     "own)"},
    {"idle-timeout", Number<unsigned>{1, 86400, " seconds", &Settings::idleTimeoutSeconds},
     FlagForm::kValue, "300", true, "Seconds a connection may wait between requests (default {})",
     nullptr, "how long a connection may wait between requests, {}"},
    {"frame-timeout", Number<unsigned>{1, 3600, " seconds", &Settings::frameTimeoutSeconds},
     FlagForm::kValue, "30", true, "Seconds a frame may stall between pieces (default {})", nullptr,
     "how long a frame may stall between pieces, {}"},
    {"open-timeout", Number<unsigned>{1, 3600, " seconds", &Settings::openTimeoutSeconds},
     FlagForm::kValue, "10", true, "Seconds from accept to a successful open (default {})", nullptr,
     "how long from accept to a successful open, {}"},
    {"max-frame-memory", Number<std::uint64_t>{1048576, 1ull << 50, "", &Settings::maxFrameMemory},
     FlagForm::kValue, nullptr, false,
     "Bytes all frames being read, and large requests' work and answers, may hold at once "
     "(default a quarter of the memory)",
     "a quarter of physical memory",
     "bytes that all frames being read, and the work and answers of requests above 64 KiB, may "
     "hold at once, {}"},
    {"min-rate", Number<std::uint64_t>{0, 1ull << 30, "", &Settings::minRate}, FlagForm::kValue,
     "65536", true,
     "Bytes a second a frame being read or an answer being sent must move, 0 for none (default "
     "{})",
     nullptr,
     "bytes a second that a frame above 64 KiB being read, or an answer above 64 KiB being sent, "
     "must move, judged over each window after its first second; {}, 0 for no floor"},
    {"min-rate-window", Number<unsigned>{1, 3600, " seconds", &Settings::minRateWindowSeconds},
     FlagForm::kValue, "10", true,
     "Seconds over which --min-rate is judged, after a transfer's first second (default {})",
     nullptr, "each window `--min-rate` is judged over, {}"},
    {"text-encoding", OneOf(kTextEncodings, &Settings::textEncoding), FlagForm::kValue, "gbk", true,
     "Encoding of failure texts: {}", nullptr, "encoding of failure texts: {}"},
    {"time-stamp-policy", ObjectId{&Settings::timeStampPolicy}, FlagForm::kValue,
     "1.3.6.1.4.1.55555.1.1", true, "Policy OID of time-stamp tokens (default {})", nullptr,
     "policy OID of the time-stamp tokens it issues"},
    {"key-pass-file", Text{&Settings::keyPassFile}, FlagForm::kValue, nullptr, false,
     "A file whose first line is the pass phrase of encrypted keys", nullptr,
     "a file whose first line is the pass phrase of encrypted key files"},
    {"log-format", OneOf(kLogFormats, &LogSettings::format), FlagForm::kValue, "text", true,
     "Log lines as {}, one object a line", nullptr, "{} (below)"},
    {"log-level", OneOf(kLogLevels, &LogSettings::level), FlagForm::kValue, "info", true,
     "Least important lines to log: {}", nullptr, "the least important lines logged: {}"},
    {"log-file", LogPath{&LogSettings::file}, FlagForm::kValue, nullptr, false,
     "Append the log to this file (made 0600) instead of standard error; SIGUSR1 reopens it",
     nullptr,
     "a file the log is appended to (made 0600 when new) instead of standard error; SIGUSR1 "
     "reopens it (below)"},
    {"tls-listen", Address<std::vector<std::string>>{&Settings::tlsListen, false},
     FlagForm::kRepeatable, nullptr, false,
     "HOST:PORT for TLS 1.2 or 1.3 (repeatable; none unless given)", nullptr,
     "a TLS address to listen on; repeatable (in the file: one line each)"},
    {"proxy-from", Prefixes{&Settings::proxyFrom}, FlagForm::kRepeatable, nullptr, false,
     "Address or CIDR prefix of a proxy whose connections begin with a PROXY header "
     "(repeatable; none unless given)",
     nullptr,
     "an address or CIDR prefix, IPv4 or IPv6, of a proxy whose connections must begin with a "
     "PROXY header, which then names the client ([Behind a proxy](#behind-a-proxy)); repeatable "
     "(in the file: one line each)"},
    {"metrics-listen", Address<std::string>{&Settings::metricsListen, false}, FlagForm::kValue,
     nullptr, false,
     "HOST:PORT for HTTP /metrics (Prometheus) and /healthz (none unless given; port 0 picks a "
     "free one)",
     nullptr,
     "HTTP address for `/metrics` and `/healthz` (Metrics and health, below); port 0 picks a free "
     "one (printed)"},
    {"request-log", OneOf(kTruths, &LogSettings::requestLines), FlagForm::kNegated, "true", true,
     "No line per request (request-log = false in the config file)", "request lines on",
     "no line per request; `request-log = false` in the config file"},
    {"audit-log", Text{&Settings::auditLog}, FlagForm::kValue, nullptr, false,
     "File to append a hash-chained JSON line to for each request a handler answers (default "
     "none)",
     nullptr,
     "the audit trail's file: a hash-chained JSON line for each request a handler "
     "answered, signed at checkpoints (Audit trail, below)"},
    {"instance", Text{&Settings::instance}, FlagForm::kValue, nullptr, false,
     "The server's name in audit lines (default the host name)", "the host name",
     "the server's name in audit lines"},
    {"audit-sync", OneOf(kAuditSyncs, &Settings::auditSync), FlagForm::kValue, "durable", true,
     "When an audit line is synced: {}", nullptr,
     "{}: `durable` answers once the line is on disk (one `fdatasync` for the lines that came "
     "meanwhile), `background` writes it behind the answer"},
    {"audit-required", OneOf(kTruths, &Settings::auditRequired), FlagForm::kSwitch, "false", true,
     "Refuse a request whose audit line cannot be written (audit-required = true in the config "
     "file)",
     "off",
     "refuse (code 6) a request whose audit line cannot be written instead of answering it; "
     "`audit-required = true` in the config file"},
    {"audit-checkpoint-lines",
     Number<std::uint64_t>{1, 1000000000, " lines", &Settings::auditCheckpointLines},
     FlagForm::kValue, "1000", true, "Audit lines between signed checkpoints (default {})", nullptr,
     "audit lines between signed checkpoints, {}"},
    {"audit-checkpoint-seconds",
     Number<unsigned>{1, 86400, " seconds", &Settings::auditCheckpointSeconds}, FlagForm::kValue,
     "60", true, "Seconds from an audit line to the checkpoint that signs it (default {})", nullptr,
     "the longest an audit line waits for the checkpoint that signs it, {}"},
};

// Matches the exact name, case included and without the leading dashes. Null means there is no
// such setting, which ApplySetting turns into a failure.
const Row* RowNamed(const std::string& name) {
  for (const Row& row : kRows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// The two overloads differ in the class their member pointer belongs to, so the Choice reader can
// write to Settings or to its log part with the same call.
template <typename T>
T& FieldIn(Settings& settings, T Settings::*field) {
  return settings.*field;
}
template <typename T>
T& FieldIn(Settings& settings, T LogSettings::*field) {
  return settings.log.*field;
}

// The field's type decides what a second value does: a single text is replaced, so the last one
// wins, while the list overload below appends, so repeated flags or lines add up.
void Store(std::string& field, const std::string& value) {
  field = value;
}
void Store(std::vector<std::string>& field, const std::string& value) {
  field.push_back(value);
}

// Joins the names with commas and a final "or". For kTruths with "true" marked it gives "true
// (default) or false"; three names a, b and c unmarked give "a, b or c". A null `marked` marks
// none, and `quote` goes on both sides of a name.
template <typename T, typename Owner>
std::string Names(const Choice<T, Owner>& choice, const char* marked, const char* quote) {
  std::string list;
  for (std::size_t i = 0; i < choice.count; ++i) {
    if (i > 0) list += i + 1 == choice.count ? " or " : ", ";
    list += std::string(quote) + choice.names[i].name + quote;
    if (marked != nullptr && std::strcmp(marked, choice.names[i].name) == 0) list += " (default)";
  }
  return list;
}

// The refusal's words after "expected ", or the empty text for a fit.
struct Reader {
  // References, so a Reader is meant for a single visit while the text and the Settings still
  // exist.
  const std::string& value;
  Settings& settings;

  // Takes whatever text comes, the empty one included, and so has no refusal.
  std::string operator()(const Text& text) const {
    settings.*text.field = value;
    return {};
  }
  template <typename Field>
  std::string operator()(const Address<Field>& address) const {
    // Host and port are split off only to check the form; the text is stored as written, and no
    // name is looked up here.
    std::string host;
    std::uint16_t port = 0;
    const bool none = address.orNone && value == kNoListener;
    if (!none && !SplitHostPort(value, &host, &port)) {
      return address.orNone ? "HOST:PORT or none" : "HOST:PORT";
    }
    Store(settings.*address.field, value);
    return {};
  }
  template <typename Field>
  std::string operator()(const Number<Field>& number) const {
    std::uint64_t parsed = 0;
    if (!ParseUnsigned(value, number.low, number.high, &parsed)) return Range(number);
    // The cast loses nothing while a row's `high` fits its field. Among the unsigned rows the
    // largest is 1000000.
    settings.*number.field = static_cast<Field>(parsed);
    return {};
  }
  template <typename T, typename Owner>
  std::string operator()(const Choice<T, Owner>& choice) const {
    for (std::size_t i = 0; i < choice.count; ++i) {
      if (value == choice.names[i].name) {
        FieldIn(settings, choice.field) = choice.names[i].value;
        return {};
      }
    }
    // Nothing matched exactly, so the refusal lists the choices; request-log = yes gives
    // "request-log: expected true or false".
    return Names(choice, nullptr, "");
  }
  std::string operator()(const LogPath& path) const {
    if (value.empty()) return "a path";
    settings.log.*path.field = value;
    return {};
  }
  std::string operator()(const Prefixes& prefixes) const {
    // Parsed before anything is appended, so a refused prefix leaves the list as it was.
    const std::optional<AddressPrefix> prefix = ParseAddressPrefix(value);
    if (!prefix) return "an IPv4 or IPv6 address or CIDR prefix";
    (settings.*prefixes.field).push_back(*prefix);
    return {};
  }
  std::string operator()(const ObjectId& id) const {
    if (!IsDottedOid(value)) return "a dotted object identifier";
    settings.*id.field = value;
    return {};
  }

  // The unit brings its own leading space, so " seconds" gives "1 to 86400 seconds" and "" gives
  // "1 to 1024". Static, so that DocsFill can call it without a Reader.
  template <typename Field>
  static std::string Range(const Number<Field>& number) {
    return std::to_string(number.low) + " to " + std::to_string(number.high) + number.unit;
  }
};

// What "{}" stands for in a help line: the default, or a choice's names
// with the default marked.
struct HelpFill {
  const Row& row;

  // More specialized than the catch-all below, so overload resolution picks it for a Choice and
  // the rest fall through.
  template <typename T, typename Owner>
  std::string operator()(const Choice<T, Owner>& choice) const {
    return Names(choice, row.defaultValue, "");
  }
  template <typename Other>
  std::string operator()(const Other&) const {
    // A null default becomes the empty text, because building a std::string from a null pointer is
    // undefined. The visit happens even for rows whose help has no "{}".
    return row.defaultValue != nullptr ? row.defaultValue : "";
  }
};

// What "{}" stands for in the docs' meaning: a number's range, a choice's
// names as code.
struct DocsFill {
  template <typename Field>
  std::string operator()(const Number<Field>& number) const {
    return Reader::Range(number);
  }
  template <typename T, typename Owner>
  std::string operator()(const Choice<T, Owner>& choice) const {
    return Names(choice, nullptr, "`");
  }
  // Rows of the other kinds have no "{}" in their meaning, so this empty text is not inserted. A
  // new one that needs a fill needs an overload here first.
  template <typename Other>
  std::string operator()(const Other&) const {
    return {};
  }
};

// Replaces the first "{}" only and returns a text without one unchanged. The fill itself is not
// searched again.
std::string Filled(const char* text, const std::string& fill) {
  std::string filled = text;
  const std::size_t at = filled.find("{}");
  if (at != std::string::npos) filled.replace(at, 2, fill);
  return filled;
}

// The docs' default column: words where the row has them, a number as it
// is (with its size in MiB when it is a whole number of them), a text as
// code.
std::string DocsDefault(const Row& row) {
  // The row's own words come first, since they can describe a default that is computed, such as
  // the number of cores, for which `defaultValue` is null.
  if (row.docsDefault != nullptr) return row.docsDefault;
  if (row.defaultValue == nullptr) return "none";
  const bool number = std::holds_alternative<Number<unsigned>>(row.reading) ||
                      std::holds_alternative<Number<std::uint64_t>>(row.reading);
  if (!number) return "`" + std::string(row.defaultValue) + "`";
  constexpr std::uint64_t kMebibyte = 1024 * 1024;
  // stoull throws on a text that does not start with a number, so a Number row's default must be
  // written in plain digits.
  const std::uint64_t value = std::stoull(row.defaultValue);
  // 65536 is not a whole number of MiB and stays "65536"; 4194304 is 4 times 1048576 and becomes
  // "4194304 (4 MiB)".
  if (value % kMebibyte != 0) return row.defaultValue;
  return std::string(row.defaultValue) + " (" + std::to_string(value / kMebibyte) + " MiB)";
}

}  // namespace

// The plain address to listen on, or the empty text for no plain listener. An unset `listen` falls
// back to the default only when no TLS address is given; an explicit address holds even beside TLS
// ones. Ask this function and not the field, whose empty text means unset.
std::string PlainListen(const Settings& settings) {
  if (settings.listen == kNoListener) return {};
  if (settings.listen.empty()) return settings.tlsListen.empty() ? kDefaultListen : "";
  return settings.listen;
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:9000" gives host
// "::1" and port 9000. An empty host, a missing port or one above 65535 is refused, and the
// outputs are then left untouched. Port 0 passes.
bool SplitHostPort(const std::string& listen, std::string* host, std::uint16_t* port) {
  const std::size_t colon = listen.rfind(':');
  std::uint64_t number = 0;
  if (colon == std::string::npos || colon == 0 ||
      !ParseUnsigned(listen.substr(colon + 1), 0, 65535, &number)) {
    return false;
  }
  *host = listen.substr(0, colon);
  // The size check keeps a bare "[]" from turning into an empty host.
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  *port = static_cast<std::uint16_t>(number);
  return true;
}

// Puts the defaults through the same Reader as an operator's text. The returned refusal is not
// looked at, so a row's default must be one its own reading accepts. Fields of rows that are not
// `applied` keep the value their declaration gives them.
Settings::Settings() {
  for (const Row& row : kRows) {
    // `value` refers to a temporary string made from `defaultValue`, which lives until the visit
    // has finished.
    if (row.applied) std::visit(Reader{row.defaultValue, *this}, row.reading);
  }
}

// Keeps the table's order, which is the order SettingOptions registers the flags in, with the help
// texts already filled.
std::vector<SettingFlag> SettingFlags() {
  std::vector<SettingFlag> flags;
  for (const Row& row : kRows) {
    flags.push_back({row.name, row.form, Filled(row.help, std::visit(HelpFill{row}, row.reading))});
  }
  return flags;
}

// Builds one table line per row; idle-timeout becomes the flag --idle-timeout, the default 300 and
// "how long a connection may wait between requests, 1 to 86400 seconds". Cells are not escaped, so
// a vertical bar in a row's texts would split a column.
std::string SettingsMarkdown() {
  std::string table = "| flag | default | meaning |\n|---|---|---|\n";
  for (const Row& row : kRows) {
    // A negated setting is listed under the flag an operator types, --no-request-log, although its
    // key in the file is request-log.
    const std::string flag =
        row.form == FlagForm::kNegated ? std::string("no-") + row.name : std::string(row.name);
    table += "| `--" + flag + "` | " + DocsDefault(row) + " | " +
             Filled(row.docsMeaning, std::visit(DocsFill{}, row.reading)) + " |\n";
  }
  return table;
}

// The common entry for flags and config lines. The readers check before they store, so a refusal
// leaves `settings` unchanged, and the failure names the setting: "idle-timeout: expected 1 to
// 86400 seconds". On a list setting a further call adds to the list.
Status ApplySetting(const std::string& key, const std::string& value, Settings* settings) {
  const Row* row = RowNamed(key);
  if (row == nullptr) return Fail("unknown setting " + key);
  const std::string expected = std::visit(Reader{value, *settings}, row->reading);
  if (!expected.empty()) return Fail(key + ": expected " + expected);
  return Ok();
}

// Reads key = value lines into `settings`, passing over the settings a flag has set. It stops at
// the first bad line, and the lines before it have already been applied, so after a failure
// `settings` is partly filled.
Status ApplyConfigFile(const std::string& path, const std::map<std::string, bool>& given,
                       Settings* settings) {
  // A file that is there but cannot be read would leave the server on
  // defaults the operator did not choose: only a missing one is no error.
  if (NothingAt(path)) return Ok();
  TextResult text = ReadRegularFile(path);
  if (!text.ok()) return PassOn(std::move(text));
  std::istringstream in(text.value);
  std::string line;
  // Blank and comment lines are counted too, so the number in a failure is the line's place in the
  // file.
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // A # starts a comment wherever it stands, so a value cannot contain one. "workers = 4 #
    // cores" is read as "workers = 4".
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    // The first equals sign splits the line and later ones belong to the value: "log-file = a=b"
    // sets log-file to "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return Fail(where + "expected key = value");
    const std::string key = Trim(line.substr(0, equals));
    // The file was found in the data directory; it cannot move it.
    if (key == "data-dir") return Fail(where + "data-dir is set by --data-dir only");
    // A flag wins over the file, and for a repeatable setting its values replace the file's lines
    // instead of joining them. The skipped value is not checked. `count` comes first because `at`
    // throws for a key the map lacks, such as a misspelt one, which must go on to ApplySetting to
    // be refused.
    if (given.count(key) != 0 && given.at(key)) continue;
    Status applied = ApplySetting(key, Trim(line.substr(equals + 1)), settings);
    if (!applied.ok()) return Fail(where + applied.reason);
  }
  return Ok();
}

}  // namespace tarsel::server
