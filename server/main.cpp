// tarsel-server: `init` makes a data directory, `serve` serves it, `audit
// verify` checks its audit trail.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "audit/reopen_on_hangup.h"
#include "audit/server_audit_log.h"
#include "audit_command.h"
#include "data_directory.h"
#include "net/server.h"
#include "operator_files.h"
#include "request_log.h"
#include "router.h"
#include "settings.h"

using namespace tarsel::server;

namespace {

// Long enough for a reader that is only slow; a stop does not wait longer
// on a log that nobody reads.
constexpr std::chrono::seconds kLogFlushTime{2};

// A refusal to start for a reason in the data directory or the system.
constexpr int kExitRefused = 1;
// The server was called wrongly: an unknown flag or a value out of range.
constexpr int kExitUsage = 2;

int Refuse(const std::string& text, int status = kExitRefused) {
  // After the lines logged before the failure.
  FlushLog(kLogFlushTime);
  std::fprintf(stderr, "tarsel-server: %s\n", text.c_str());
  return status;
}

// The first line of the file, without its line end.
TextResult ReadPassPhrase(const std::string& path) {
  TextResult text = ReadRegularFile(path);
  if (!text.ok()) return Fail(text.reason + " (key-pass-file)");
  if (text.value.empty()) return Fail(path + " holds no pass phrase (key-pass-file)");
  WarnIfNotPrivate(path);
  std::string passPhrase = text.value.substr(0, text.value.find('\n'));
  if (!passPhrase.empty() && passPhrase.back() == '\r') passPhrase.pop_back();
  return Ok(std::move(passPhrase));
}

// Serve may run elsewhere than init did, so the URIs name files by absolute
// paths (links kept: a module's link may follow upgrades); a module named
// without a slash is the loader's to find.
bool MakeAbsolute(std::string* path) {
  if (path->empty() || path->front() == '/') return true;
  char* here = ::getcwd(nullptr, 0);
  if (here == nullptr) return false;
  *path = std::string(here) + "/" + *path;
  std::free(here);
  return true;
}

int RunInit(const std::string& dir, const std::string& keyTypeText, TokenSetup token,
            const std::vector<std::string>& tlsNames) {
  const std::optional<KeyType> keyType = ValueNamed(kKeyTypes, keyTypeText);
  if (!keyType) return Refuse("unknown key type " + keyTypeText, kExitUsage);
  const bool inToken = !token.modulePath.empty();
  if (inToken != !token.tokenLabel.empty() || inToken != !token.pinFile.empty()) {
    return Refuse("--pkcs11-module, --pkcs11-token and --pin-file go together", kExitUsage);
  }
  const bool bareModule = token.modulePath.find('/') == std::string::npos;
  if (inToken &&
      (!MakeAbsolute(&token.pinFile) || (!bareModule && !MakeAbsolute(&token.modulePath)))) {
    return Refuse(std::string("cannot find the working directory: ") + std::strerror(errno));
  }
  if (Status made = InitDataDirectory(dir, *keyType, inToken ? &token : nullptr, tlsNames);
      !made.ok()) {
    return Refuse(made.reason);
  }
  std::printf("initialised %s (%s keys%s); the application token is in %s/%s\n", dir.c_str(),
              KeyTypeName(*keyType), inToken ? (" in token " + token.tokenLabel).c_str() : "",
              dir.c_str(), kTokenFile);
  return 0;
}

// Thousands of connections need as many descriptors as the system allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int RunServe(Settings settings, const std::map<std::string, bool>& given) {
  // Only a first run on the default directory makes keys; serve never makes
  // or replaces them in a directory someone named or already filled.
  bool initialised = false;
  if (settings.dataDir.empty()) {
    settings.dataDir = DefaultDataDirectory();
    if (IsAbsentOrEmpty(settings.dataDir)) {
      Status made = InitDataDirectory(settings.dataDir, KeyType::kRsa);
      if (!made.ok()) return Refuse(made.reason);
      initialised = true;
    }
  }
  if (Status applied = ApplyConfigFile(settings.dataDir + "/" + kConfigFile, given, &settings);
      !applied.ok()) {
    return Refuse(applied.reason);
  }
  // Nothing is logged before this: the first line fixes the log's format.
  ConfigureLog(settings.log);
  if (initialised) LogEvent("initialised " + settings.dataDir + " with rsa keys");
  std::string passPhrase;
  if (!settings.keyPassFile.empty()) {
    TextResult read = ReadPassPhrase(settings.keyPassFile);
    if (!read.ok()) return Refuse(read.reason);
    passPhrase = std::move(read.value);
  }
  auto fixed = std::make_shared<FixedContext>();
  if (Status loaded = LoadDataDirectory(settings.dataDir, fixed.get(), passPhrase); !loaded.ok()) {
    return Refuse(loaded.reason);
  }
  fixed->textEncoding = settings.textEncoding;
  fixed->timeStampPolicyOid = settings.timeStampPolicy;
  fixed->maxXmlBytes = static_cast<std::size_t>(settings.maxXml);
  CryptoResult<std::shared_ptr<const ServerContext>> context = LoadServedContext(std::move(fixed));
  if (!context.ok()) return Refuse(context.reason);
  std::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  Router router(std::move(context.value));
  std::unique_ptr<AuditLog> audit;
  std::optional<ReopenOnHangup> reopenAudit;
  if (!settings.auditLog.empty()) {
    CryptoResult<std::unique_ptr<AuditLog>> opened =
        OpenServerAuditLog(settings, router.Current()->fixed);
    if (!opened.ok()) return Refuse(opened.reason);
    audit = std::move(opened.value);
    router.AttachAuditLog(audit.get());
    reopenAudit.emplace(*audit);
  }
  Server server(settings, router, std::move(passPhrase));
  Status served = server.Run();
  // The last checkpoint, after the last request's line.
  if (audit) audit->Close();
  if (!served.ok()) return Refuse(served.reason);
  FlushLog(kLogFlushTime);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tarsel-server: a reference PKI server for the TarselServer_c library"};
  app.set_version_flag("--version", "tarsel-server " TARSEL_VERSION);
  app.require_subcommand(1);

  std::string initDir;
  std::string keyType = "rsa";
  CLI::App* init = app.add_subcommand("init", "Make a data directory: root CA, keys, token");
  init->add_option("DIR", initDir, "The directory to create (mode 0700)")->required();
  init->add_option("--key-type", keyType, "rsa (2048 bits), ec (P-256) or sm2")
      ->check(CLI::IsMember({"rsa", "ec", "sm2"}));
  TokenSetup token;
  init->add_option("--pkcs11-module", token.modulePath,
                   "Make the signing, encryption and time-stamping keys in a token of this "
                   "PKCS#11 module (rsa or ec)");
  init->add_option("--pkcs11-token", token.tokenLabel, "The token's label");
  init->add_option("--pin-file", token.pinFile,
                   "File whose first line is the token's user PIN; the data directory records "
                   "its path, never the PIN");
  std::vector<std::string> tlsNames;
  init->add_option("--tls-name", tlsNames,
                   "A host name or IP address the TLS certificate is also for, beside "
                   "localhost, 127.0.0.1 and ::1 (repeatable)");

  CLI::App* serve = app.add_subcommand(
      "serve",
      "Serve the data directory. Every flag but --data-dir can also be set in DIR/server.conf as "
      "`name = value`; flags win.");
  // Strings here, checked by ApplySetting, so that flags and the config file
  // share one parser.
  const std::vector<SettingFlag> flags = SettingFlags();
  std::vector<std::vector<std::string>> values(flags.size());
  std::vector<CLI::Option*> options;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const SettingFlag& flag = flags[i];
    const std::string name = std::string("--") + flag.name;
    switch (flag.form) {
      case FlagForm::kValue:
        options.push_back(serve->add_option(name, values[i].emplace_back(), flag.help));
        break;
      case FlagForm::kRepeatable:
        options.push_back(serve->add_option(name, values[i], flag.help));
        break;
      case FlagForm::kNegated:
        values[i] = {"false"};
        options.push_back(serve->add_flag(std::string("--no-") + flag.name, flag.help));
        break;
      case FlagForm::kSwitch:
        values[i] = {"true"};
        options.push_back(serve->add_flag(name, flag.help));
        break;
    }
  }

  const AuditCommand audit(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11's own exit codes would look like the library's result codes.
    return app.exit(error) == 0 ? 0 : kExitUsage;
  }

  if (init->parsed()) return RunInit(initDir, keyType, token, tlsNames);
  if (audit.parsed()) return audit.Run();

  Settings settings;
  std::map<std::string, bool> given;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const bool present = options[i]->count() > 0;
    given[flags[i].name] = present;
    if (!present) continue;
    for (const std::string& value : values[i]) {
      if (Status applied = ApplySetting(flags[i].name, value, &settings); !applied.ok()) {
        return Refuse(applied.reason, kExitUsage);
      }
    }
  }
  return RunServe(std::move(settings), given);
}
