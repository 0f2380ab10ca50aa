#include "check_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "audit/audit_log.h"
#include "data_directory.h"
#include "exit_codes.h"
#include "net/server.h"
#include "operator_files.h"
#include "request_log.h"
#include "start_steps.h"

namespace tarsel::server {
namespace {

void Print(const char* mark, const char* step, const std::string& text) {
  std::printf("%-4s %s: %s\n", mark, step, text.c_str());
  std::fflush(stdout);
}

void Passed(const char* step, const std::string& found) {
  Print("ok", step, found);
}

int Failed(const StepFailure& failure) {
  // After the warnings logged on the way there.
  FlushLog(kLogFlushTime);
  Print("FAIL", failure.step, failure.reason);
  return failure.exitStatus;
}

// Whether a file could be made at `path`: its folder writable (errno says
// why not).
bool CanMakeIn(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Whether serve could open the log file, without making it: an existing
// one opened to append and closed, a new one's folder writable.
std::optional<StepFailure> CheckLogFile(const std::string& path) {
  if (!NothingAt(path)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
      return StepFailure{"log file", kExitUsage,
                         "cannot open the log file " + path + ": " + std::strerror(errno)};
    }
    ::close(fd);
    Passed("log file", path + " is there to append to");
    return std::nullopt;
  }
  if (!CanMakeIn(path)) {
    return StepFailure{"log file", kExitUsage,
                       "cannot make the log file " + path + ": " + std::strerror(errno)};
  }
  Passed("log file", path + " will be made (0600)");
  return std::nullopt;
}

// Whether serve would go on with the audit file: one that is there opened
// to append and its last line read back as serve does, a new one's folder
// writable.
std::optional<StepFailure> CheckAuditLog(const std::string& path) {
  if (NothingAt(path)) {
    if (!CanMakeIn(path)) {
      return StepFailure{"audit log", kExitDataDirectory,
                         "cannot make the audit log " + path + ": " + std::strerror(errno)};
    }
    Passed("audit log", path + " will be made (0600) and start a chain");
    return std::nullopt;
  }
  CryptoResult<AuditTail> tail = AuditLog::Check(path);
  if (!tail.ok()) return StepFailure{"audit log", kExitDataDirectory, std::move(tail.reason)};
  Passed("audit log", path + " goes on at line " + std::to_string(tail.value.seq));
  return std::nullopt;
}

// Bound and let go at once. An address in use is no fault of the settings:
// most often it is the running server's own, and a start after a stop meets
// it free (or fails then, with status 1, and is started again).
std::optional<StepFailure> CheckListener(const char* step, const std::string& listen, bool tls) {
  const std::string shown = (tls ? "tls://" : "") + listen;
  asio::io_context loop;
  asio::ip::tcp::acceptor acceptor(loop);
  asio::error_code cause;
  Status bound = BindListener(acceptor, listen, tls, &cause);
  asio::error_code ignored;
  acceptor.close(ignored);
  if (cause == asio::error::address_in_use) {
    Print("note", step, shown + " is in use now (by a running server?)");
    return std::nullopt;
  }
  if (!bound.ok()) return StepFailure{step, kExitFailure, std::move(bound.reason)};
  Passed(step, shown + " can be bound");
  return std::nullopt;
}

}  // namespace

CheckCommand::CheckCommand(CLI::App& app)
    : Subcommand(app.add_subcommand(
          "check",
          "Check what serve would load and bind, touching nothing; a line a step, and serve's "
          "exit status for the first fault")),
      options_(Command()) {
  Command()->add_option("DIR", dir_, "The data directory (as --data-dir)");
}

int CheckCommand::Run() const {
  Settings settings;
  std::map<std::string, bool> given;
  if (Status applied = options_.Apply(&settings, &given); !applied.ok()) {
    return Failed({"flags", kExitUsage, applied.reason});
  }
  if (!dir_.empty()) {
    if (!settings.dataDir.empty() && settings.dataDir != dir_) {
      return Failed({"flags", kExitUsage, "DIR and --data-dir name two directories"});
    }
    settings.dataDir = dir_;
  }
  const bool firstRun = settings.dataDir.empty() && IsAbsentOrEmpty(DefaultDataDirectory());
  if (settings.dataDir.empty()) settings.dataDir = DefaultDataDirectory();
  if (std::optional<StepFailure> failed = ReadConfig(given, &settings, Passed)) {
    return Failed(*failed);
  }
  if (!settings.log.file.empty()) {
    if (std::optional<StepFailure> failed = CheckLogFile(settings.log.file)) return Failed(*failed);
  }
  // Warnings on the way go to standard error, in the format asked for.
  LogSettings log = settings.log;
  log.file.clear();
  ConfigureLog(log);
  if (firstRun) {
    Passed("data directory",
           settings.dataDir + " is absent or empty: serve will make it, with rsa keys");
  } else {
    Loaded loaded;
    if (std::optional<StepFailure> failed = LoadForServe(settings, Passed, &loaded)) {
      return Failed(*failed);
    }
  }
  if (!settings.auditLog.empty()) {
    if (std::optional<StepFailure> failed = CheckAuditLog(settings.auditLog)) {
      return Failed(*failed);
    }
  }
  const std::string plain = PlainListen(settings);
  if (!plain.empty()) {
    if (std::optional<StepFailure> failed = CheckListener("listen", plain, false)) {
      return Failed(*failed);
    }
  }
  for (const std::string& listen : settings.tlsListen) {
    if (std::optional<StepFailure> failed = CheckListener("listen", listen, true)) {
      return Failed(*failed);
    }
  }
  if (!settings.metricsListen.empty()) {
    if (std::optional<StepFailure> failed =
            CheckListener("metrics listen", settings.metricsListen, false)) {
      return Failed(*failed);
    }
  }
  FlushLog(kLogFlushTime);
  return kExitOk;
}

}  // namespace tarsel::server
