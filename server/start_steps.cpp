/*
 * Turns settings into what a server needs to start, one step at a time, stopping at the first step
 * that fails. ReadConfig comes first, because LoadForServe takes its paths, limits and listeners
 * from the Settings that ReadConfig fills in. Each step that succeeds is told to the caller's
 * callback; a failure comes back as a StepFailure with its exit status, and nullopt means all went
 * through. Results gather in Loaded, where the pass phrase read first serves both the data
 * directory and the TLS pair.
 */
#include "start_steps.h"

#include <utility>

#include "data_directory.h"
#include "data_directory_files.h"
#include "exit_codes.h"
#include "operator_files.h"

namespace tarsel::server {
namespace {

// The first line of the file, without its line end.
TextResult ReadPassPhrase(const std::string& path) {
  TextResult text = ReadRegularFile(path);
  if (!text.ok()) return Fail(text.reason + " (key-pass-file)");
  if (text.value.empty()) return Fail(path + " holds no pass phrase (key-pass-file)");
  WarnIfNotPrivate(path);
  // Without a newline, find gives npos and substr takes the whole text. From "secret\r\nnote" this
  // keeps "secret\r", and the next line drops the carriage return.
  std::string passPhrase = text.value.substr(0, text.value.find('\n'));
  if (!passPhrase.empty() && passPhrase.back() == '\r') passPhrase.pop_back();
  return Ok(std::move(passPhrase));
}

// Counts the pairs whose key URI file exists in the directory, so 0 means that no token step is
// reported.
int KeysInToken(const std::string& dir) {
  int count = 0;
  for (const PairFiles& pair : kPairs) count += Exists(Join(dir, pair.keyUri)) ? 1 : 0;
  return count;
}

}  // namespace

std::optional<StepFailure> ReadConfig(const std::map<std::string, bool>& given, Settings* settings,
                                      const StepPassed& passed) {
  const std::string path = Join(settings->dataDir, kConfigFile);
  // Looked up before the file is applied, since ApplyConfigFile accepts a missing file and its
  // Status alone could not tell the two messages below apart.
  const bool there = !NothingAt(path);
  if (Status applied = ApplyConfigFile(path, given, settings); !applied.ok()) {
    return StepFailure{"config", kExitUsage, std::move(applied.reason)};
  }
  // Has to follow the config file, which may itself set or turn off a listener.
  if (PlainListen(*settings).empty() && settings->tlsListen.empty()) {
    return StepFailure{"config", kExitUsage, "no listener: --listen none needs a --tls-listen"};
  }
  passed("config", there ? path : "no " + path + ": flags and defaults");
  return std::nullopt;
}

std::optional<StepFailure> LoadForServe(const Settings& settings, const StepPassed& passed,
                                        Loaded* loaded) {
  if (!settings.keyPassFile.empty()) {
    TextResult read = ReadPassPhrase(settings.keyPassFile);
    if (!read.ok()) return StepFailure{"key pass file", kExitDataDirectory, std::move(read.reason)};
    loaded->keyPassPhrase = std::move(read.value);
    passed("key pass file", settings.keyPassFile);
  }
  auto fixed = std::make_shared<FixedContext>();
  fixed->tlsCertFile = ServedTlsCertFile(settings);
  LoadStage failedAt = LoadStage::kFiles;
  if (Status read = LoadDataDirectory(settings.dataDir, fixed.get(), loaded->keyPassPhrase, nullptr,
                                      &failedAt);
      !read.ok()) {
    // Only a failure at the token stage gets the token's own exit status; any other stage counts
    // as the data directory's.
    if (failedAt == LoadStage::kToken) {
      return StepFailure{"token", kExitToken, std::move(read.reason)};
    }
    return StepFailure{"data directory", kExitDataDirectory, std::move(read.reason)};
  }
  passed("data directory",
         settings.dataDir + ": root CA and three key pairs (" + KeyTypeName(fixed->keyType) + ")");
  if (const int inToken = KeysInToken(settings.dataDir); inToken > 0) {
    passed("token", std::to_string(inToken) + " keys found after a login with the PIN");
  }
  // These fields must be set before the move below: LoadServedContext takes the context over and
  // hands back a pointer to const.
  fixed->textEncoding = settings.textEncoding;
  fixed->timeStampPolicyOid = settings.timeStampPolicy;
  fixed->maxXmlBytes = static_cast<std::size_t>(settings.maxXml);
  CryptoResult<std::shared_ptr<const ServerContext>> context = LoadServedContext(std::move(fixed));
  if (!context.ok()) {
    return StepFailure{"trust store", kExitDataDirectory, std::move(context.reason)};
  }
  loaded->context = std::move(context.value);
  passed("trust store", std::string("root CA, trusted/, crl/ (") +
                            (loaded->context->haveCrls ? "revocation checked" : "no CRLs") +
                            ") and the applications");
  if (!settings.tlsListen.empty()) {
    CryptoResult<std::shared_ptr<TlsContext>> tls =
        LoadTlsPair(settings, loaded->keyPassPhrase, false);
    if (!tls.ok()) return StepFailure{"TLS pair", kExitDataDirectory, std::move(tls.reason)};
    loaded->tls = std::move(tls.value);
    passed("TLS pair", ServedTlsCertFile(settings));
  }
  return std::nullopt;
}

}  // namespace tarsel::server
