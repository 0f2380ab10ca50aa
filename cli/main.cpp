// tarsel: every operation of a Tarsel PKI server from the terminal.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>

#include "command.h"
#include "inputs.h"
#include "output.h"
#include "progress.h"
#include "tarsel/client.hpp"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kFooter[] =
    R"footer(Inputs: a value is taken as it is; @FILE takes a file's bytes and - standard input
(one input at most). Answers go to standard output, or to -o FILE, exactly as the
server gave them; a terminal also gets a final newline.

Token: --token-file FILE (a server's DIR/app-token), else TARSEL_TOKEN, else the
app-token of tarsel-server's default data directory. It is never taken from the
command line, where other users could read it.

TLS: --server tls://HOST:PORT. The server's certificate must chain to the
system's store or to --ca-file FILE, else TARSEL_CA_FILE, else the root-ca.pem
of tarsel-server's default data directory. Plain HOST:PORT sends the token and
every input in clear.

Exit status: 0 success, 1 the operation failed (the reason on standard error),
2 the tool was called wrongly.

Examples:
  tarsel sign 'hello' > hello.sig
  tarsel verify 'hello' --cert @sign.cer --signature @hello.sig
  tarsel server-cert sign > sign.cer
  tarsel encrypt-file big.bin --key "$(tarsel random 16)" -o big.enc
  echo hello | tarsel --json p7-sign -)footer";

struct GlobalOptions {
  std::string server = "127.0.0.1:9000";
  std::string tokenFile;
  std::string caFile;
  bool json = false;
  std::string signMethod;
  std::string encryptMethod;
  std::string textEncoding = "gbk";
  int waitSeconds = 15;
};

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
  app.add_option("--server", options.server, "The server's host:port, or tls://host:port")
      ->envname("TARSEL_SERVER")
      ->capture_default_str();
  app.add_option("--token-file", options.tokenFile, "A file whose first line is the token")
      ->type_name("FILE");
  app.add_option("--ca-file", options.caFile, "PEM certificates a TLS server may chain to")
      ->type_name("FILE");
  app.add_flag("--json", options.json, "Print one JSON object with the answer or the failure");
  app.add_option("--sign-method", options.signMethod,
                 "Set this sign method on the connection first")
      ->type_name("METHOD");
  app.add_option("--encrypt-method", options.encryptMethod,
                 "Set this encrypt method on the connection first")
      ->type_name("METHOD");
  app.add_option("--text-encoding", options.textEncoding, "How the server writes its failure texts")
      ->check(CLI::IsMember({"gbk", "utf-8"}, CLI::ignore_case))
      ->capture_default_str();
  app.add_option("--timeout", options.waitSeconds, "Seconds to wait for each piece of an answer")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
}

// Opens the connection and applies the method options; the failure, if any,
// already reported.
std::optional<tarsel::Client> Connect(const GlobalOptions& global, const std::string& token,
                                      const std::string& command,
                                      const tarsel::cli::OutputOptions& output) {
  tarsel::ClientOptions options;
  options.waitSeconds = global.waitSeconds;
  options.serverTextEncoding = CLI::detail::to_lower(global.textEncoding) == "utf-8"
                                   ? tarsel::TextEncoding::kUtf8
                                   : tarsel::TextEncoding::kGbk;
  auto opened = tarsel::Client::Open(global.server, token, options);
  if (!opened) {
    tarsel::cli::WriteFailure(command, opened.error(), output);
    return std::nullopt;
  }
  tarsel::Client client = std::move(*opened);
  if (!global.signMethod.empty()) {
    if (auto set = client.SetSignMethod(global.signMethod); !set) {
      tarsel::cli::WriteFailure(command, set.error(), output);
      return std::nullopt;
    }
  }
  if (!global.encryptMethod.empty()) {
    if (auto set = client.SetEncryptMethod(global.encryptMethod); !set) {
      tarsel::cli::WriteFailure(command, set.error(), output);
      return std::nullopt;
    }
  }
  return client;
}

int RunCommand(const tarsel::cli::Command& command, const GlobalOptions& global) {
  const tarsel::cli::OutputOptions output{global.json, command.OutputSpec()};
  tarsel::cli::InputReader reader;
  const tarsel::cli::Arguments arguments = command.Prepare(reader);
  const std::string token = tarsel::cli::LoadToken(global.tokenFile);
  tarsel::cli::ChooseTrustFile(global.caFile);
  std::optional<tarsel::Client> client = Connect(global, token, command.name(), output);
  if (!client) return kExitFailed;
  std::optional<tarsel::Result<tarsel::cli::Answer>> outcome;
  {
    const std::string progress = command.ProgressText(arguments);
    tarsel::cli::Progress line(progress, !progress.empty());
    outcome.emplace(command.Run(*client, arguments));
  }
  if (!*outcome) {
    tarsel::cli::WriteFailure(command.name(), outcome->error(), output);
    return kExitFailed;
  }
  return tarsel::cli::WriteAnswer(command.name(), outcome->value(), output) ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "tarsel: sign, verify, encrypt, time-stamp and inspect certificates with a Tarsel "
      "PKI server.",
      "tarsel"};
  app.set_version_flag("--version", "tarsel " TARSEL_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  GlobalOptions global;
  AddGlobalOptions(app, global);
  const auto commands = tarsel::cli::AddCommands(app);
  // After the subcommands, which would otherwise each repeat it.
  app.footer(kFooter);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 would only say that a subcommand is required.
    const std::vector<std::string> unparsed = app.remaining();
    if (app.get_subcommands().empty() && !unparsed.empty() && unparsed.front()[0] != '-') {
      std::cerr << "tarsel: unknown command '" << unparsed.front()
                << "'; tarsel --help lists them\n";
      return kExitUsage;
    }
    return app.exit(error) == 0 ? 0 : kExitUsage;
  }
  try {
    for (const auto& command : commands) {
      if (command->Chosen()) return RunCommand(*command, global);
    }
  } catch (const tarsel::cli::UsageError& error) {
    std::cerr << "tarsel: " << error.what() << "\n";
    return kExitUsage;
  }
  return kExitUsage;
}
