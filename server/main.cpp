// tarsel-server: `init` makes a data directory, `serve` serves it, `check`
// tries it without serving, `renew` issues one of its certificates anew,
// `app` keeps its applications and `audit verify` checks its audit trail.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app_command.h"
#include "audit/reopen_on_hangup.h"
#include "audit/server_audit_log.h"
#include "audit_command.h"
#include "check_command.h"
#include "data_directory.h"
#include "exit_codes.h"
#include "help_footer.h"
#include "net/server.h"
#include "renew_command.h"
#include "request_log.h"
#include "router.h"
#include "setting_options.h"
#include "settings.h"
#include "start_steps.h"
#include "subcommand.h"

using namespace tarsel::server;

namespace {

int Refuse(const std::string& text, int status = kExitFailure) {
  // After the lines logged before the failure.
  FlushLog(kLogFlushTime);
  std::fprintf(stderr, "tarsel-server: %s\n", text.c_str());
  return status;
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
  const StepPassed quietly = [](const char*, const std::string&) {};
  if (std::optional<StepFailure> failed = ReadConfig(given, &settings, quietly)) {
    return Refuse(failed->reason, failed->exitStatus);
  }
  // Nothing is logged before this: the first line fixes the log's format.
  if (Status configured = ConfigureLog(settings.log); !configured.ok()) {
    return Refuse(configured.reason, kExitUsage);
  }
  // logrotate's SIGUSR1 during a slow start (a token's login) must not end
  // the server; the reopen it asks for comes with the server's own handler.
  std::signal(SIGUSR1, SIG_IGN);
  if (initialised) LogEvent("initialised " + settings.dataDir + " with rsa keys");
  Loaded loaded;
  if (std::optional<StepFailure> failed = LoadForServe(settings, quietly, &loaded)) {
    return Refuse(failed->reason, failed->exitStatus);
  }
  std::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  Router router(std::move(loaded.context));
  std::unique_ptr<AuditLog> audit;
  std::optional<ReopenOnHangup> reopenAudit;
  if (!settings.auditLog.empty()) {
    CryptoResult<std::unique_ptr<AuditLog>> opened =
        OpenServerAuditLog(settings, [&router] { return router.Current(); });
    if (!opened.ok()) return Refuse(opened.reason, kExitDataDirectory);
    audit = std::move(opened.value);
    router.AttachAuditLog(audit.get());
    reopenAudit.emplace(*audit);
  }
  Server server(settings, router, std::move(loaded.tls), std::move(loaded.keyPassPhrase));
  Status served = server.Run();
  // The last checkpoint, after the last request's line.
  if (audit) audit->Close();
  if (!served.ok()) return Refuse(served.reason);
  FlushLog(kLogFlushTime);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tarsel-server: a reference PKI server for the TarselServer_c library"};
  app.set_version_flag("--version", "tarsel-server " TARSEL_VERSION);
  app.require_subcommand(1);
  app.footer(ServerHelpFooter());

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

  AppCommand apps(app);

  CLI::App* serve = app.add_subcommand(
      "serve",
      "Serve the data directory. Every flag but --data-dir can also be set in DIR/server.conf as "
      "`name = value`; flags win.");
  SettingOptions serveOptions(serve);
  CheckCommand check(app);
  RenewCommand renew(app);
  AuditCommand audit(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11's own exit codes would look like the library's result codes.
    return app.exit(error) == 0 ? 0 : kExitUsage;
  }

  if (init->parsed()) return RunInit(initDir, keyType, token, tlsNames);
  const Subcommand* const subcommands[] = {&apps, &check, &renew, &audit};
  for (const Subcommand* subcommand : subcommands) {
    if (subcommand->Parsed()) return subcommand->Run();
  }

  Settings settings;
  std::map<std::string, bool> given;
  if (Status applied = serveOptions.Apply(&settings, &given); !applied.ok()) {
    return Refuse(applied.reason, kExitUsage);
  }
  return RunServe(std::move(settings), given);
}
