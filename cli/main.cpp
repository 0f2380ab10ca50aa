// tarsel: every operation of a Tarsel PKI server from the terminal.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "command.h"
#include "completion.h"
#include "exit_status.h"
#include "inputs.h"
#include "method_names.h"
#include "output.h"
#include "progress.h"
#include "tarsel/client.hpp"
#include "terminal_text.h"

namespace {

using tarsel::cli::kExitUsage;

// The input forms, fallback orders and exit statuses told here are carried out by InputReader,
// LoadToken, ChooseTrustFile and ExitStatusOf, so a change in those needs one in this text.
constexpr char kFooter[] =
    R"footer(Inputs: a value is taken as it is; @FILE takes a file's bytes and - standard input
(one input at most). Certificates, PKCS#7 data and time-stamp requests and responses
may be DER, base64 DER or PEM. Answers go to standard output, or to -o FILE, exactly
as the server gave them; a terminal also gets a final newline.

Secrets: the token comes from --token-file FILE (- for standard input), else
TARSEL_TOKEN, else the app-token of tarsel-server's default data directory; a key
from --key @FILE, -, env:NAME or TARSEL_KEY. Neither belongs on the command line,
where other users could read it.

TLS: --server tls://HOST:PORT. The server's certificate must chain to the
system's store or to --ca-file FILE, else TARSEL_CA_FILE, else the root-ca.pem
of tarsel-server's default data directory. Plain HOST:PORT sends the token and
every input in clear.

Exit status: 0 success, 1 the answer is no (a signature, certificate or time stamp
that is not valid), 2 the tool was called wrongly, 3 the server could not be reached
or talked to, 4 the server refused the request.

Examples:
  tarsel sign 'hello' > hello.sig
  tarsel verify 'hello' --cert @sign.cer --signature @hello.sig
  tarsel server-cert sign --der > sign.der
  tarsel random 16 > key && tarsel encrypt-file big.bin --key @key -o big.enc
  echo hello | tarsel --json p7-sign -)footer";

// CLI11 writes parsed values into these members by reference, so the object must outlive the
// parse. The initial values are the defaults, and capture_default_str copies them into the help at
// the time it is called.
struct GlobalOptions {
  std::string server = "127.0.0.1:9000";
  std::string tokenFile;
  std::string caFile;
  bool json = false;
  std::string signMethod;
  std::string encryptMethod;
  std::string textEncoding = "auto";
  int waitSeconds = 15;
  bool quiet = false;
  bool verbose = false;
};

// Returns what completion offers for the options' values.
tarsel::cli::Offers AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
  using tarsel::cli::Offer;
  // The keys are addresses of options that the app owns, so the map is meaningful while that app
  // lives.
  tarsel::cli::Offers offers;
  app.add_option("--server", options.server,
                 "The server's host:port or [IPv6]:port, after tls:// for TLS")
      ->envname("TARSEL_SERVER")
      ->check(CLI::Validator(
          [](const std::string& address) {
            // A CLI11 validator accepts with an empty string and refuses with a message.
            return tarsel::IsServerAddress(address)
                       ? std::string()
                       : "expected HOST:PORT or [IPv6]:PORT with a port of 1 to 65535";
          },
          "ADDRESS", "server address"))
      ->capture_default_str();
  offers[app.add_option("--token-file", options.tokenFile,
                        "A file whose first line is the token; - for standard input")
             ->type_name("FILE")] = Offer{Offer::Kind::kPath, {}};
  offers[app.add_option("--ca-file", options.caFile, "PEM certificates a TLS server may chain to")
             ->type_name("FILE")] = Offer{Offer::Kind::kPath, {}};
  app.add_flag("--json", options.json, "Print one JSON object with the answer or the failure");
  // The method list feeds completion alone: no check is attached, so a name outside it is still
  // passed on to the server.
  offers[app.add_option("--sign-method", options.signMethod,
                        "Set this sign method on the connection first")
             ->type_name("METHOD")] = Offer{Offer::Kind::kNames, tarsel::cli::kSignMethods};
  offers[app.add_option("--encrypt-method", options.encryptMethod,
                        "Set this encrypt method on the connection first")
             ->type_name("METHOD")] = Offer{Offer::Kind::kNames, tarsel::cli::kEncryptMethods};
  const std::vector<std::string> encodings = {"auto", "gbk", "utf-8"};
  offers[app.add_option(
                "--text-encoding", options.textEncoding,
                "How the server writes its failure texts; auto takes UTF-8 as it is, else GBK")
             ->envname("TARSEL_TEXT_ENCODING")
             ->check(CLI::IsMember(encodings, CLI::ignore_case))
             ->capture_default_str()] = Offer{Offer::Kind::kNames, encodings};
  app.add_option("--timeout", options.waitSeconds,
                 "Seconds to wait for the connect and for each piece of an answer")
      ->check(CLI::Validator(
          [](const std::string& seconds) {
            // The first test refuses any character but a digit, the second refuses a value without
            // a nonzero digit. So 10 passes, -5 fails the first, and 0, 00 and an empty value fail
            // the second.
            return seconds.find_first_not_of("0123456789") == std::string::npos &&
                           seconds.find_first_not_of('0') != std::string::npos
                       ? std::string()
                       : "expected a whole number of seconds, 1 or more";
          },
          "SECONDS", "seconds"))
      ->capture_default_str();
  // The option is kept because --verbose excludes it: CLI11 refuses a call that gives both.
  auto* quiet = app.add_flag("--quiet,-q", options.quiet,
                             "Nothing on standard error but failures: no progress bar");
  app.add_flag("--verbose,-v", options.verbose,
               "Also print how long the connect, the request and the answer took")
      ->excludes(quiet);
  return offers;
}

tarsel::TextEncoding EncodingNamed(const std::string& name) {
  // The option's check ignores case, so UTF-8 must be matched here as well as utf-8. A name that
  // matches neither comparison below, auto among them, gives kAuto.
  const std::string lower = CLI::detail::to_lower(name);
  if (lower == "utf-8") return tarsel::TextEncoding::kUtf8;
  if (lower == "gbk") return tarsel::TextEncoding::kGbk;
  return tarsel::TextEncoding::kAuto;
}

// Opens the connection and applies the method options.
tarsel::Result<tarsel::Client> Connect(const GlobalOptions& global, const std::string& token) {
  tarsel::ClientOptions options;
  options.waitSeconds = global.waitSeconds;
  options.serverTextEncoding = EncodingNamed(global.textEncoding);
  auto opened = tarsel::Client::Open(global.server, token, options);
  if (!opened) return opened.error();
  // An empty name means the option was not given, and the connection keeps its own method. The
  // first setting that fails ends the connect with its error, so no command runs under a method
  // other than the one asked for.
  if (!global.signMethod.empty()) {
    if (auto set = opened->SetSignMethod(global.signMethod); !set) return set.error();
  }
  if (!global.encryptMethod.empty()) {
    if (auto set = opened->SetEncryptMethod(global.encryptMethod); !set) return set.error();
  }
  return opened;
}

// Inputs, token and trust file are resolved before connecting, so a UsageError from them reaches
// main without a connection having been opened. From there on failures come back as Result values
// and are written with the command's name.
int RunCommand(const tarsel::cli::Command& command, const GlobalOptions& global) {
  // The command and the token share this reader, which is how two uses of standard input are
  // noticed. It also has to live until Run is done, since a prepared path may lead to its memory
  // file.
  tarsel::cli::InputReader reader;
  const tarsel::cli::Arguments arguments = command.Prepare(reader);
  const tarsel::cli::OutputOptions output{global.json, arguments.Output()};
  const std::string token = tarsel::cli::LoadToken(global.tokenFile, reader);
  // This must come before Connect, because the library reads TARSEL_CA_FILE when it opens a TLS
  // connection.
  tarsel::cli::ChooseTrustFile(global.caFile);
  const auto connecting = tarsel::cli::Progress::Clock::now();
  tarsel::Result<tarsel::Client> client = Connect(global, token);
  if (!client) return tarsel::cli::WriteFailure(command.name(), client.error(), output);
  const auto connected = tarsel::cli::Progress::Clock::now() - connecting;
  // Both are declared outside the inner block because they are read after the progress display has
  // ended, when the timing line and the answer or failure are written.
  std::optional<tarsel::Result<tarsel::cli::Answer>> outcome;
  std::string timing;
  {
    // The display is enabled when standard error is a terminal and --quiet was not given, so a
    // redirected log gets no progress bar.
    tarsel::cli::Progress progress(command.name(), !global.quiet && ::isatty(STDERR_FILENO));
    client->OnProgress(
        [&progress](std::uint64_t done, std::uint64_t total) { progress.Update(done, total); });
    outcome.emplace(command.Run(*client, arguments));
    // The callback refers to progress, which ends with this block while the client lives on;
    // clearing it leaves no dangling reference behind.
    client->OnProgress({});
    timing = progress.Timing(connected);
  }
  // The timing is printed for a failed command too, as this comes before the outcome is looked at.
  if (global.verbose) {
    std::cerr << tarsel::cli::ForTerminal("tarsel " + timing + "\n") << std::flush;
  }
  if (!*outcome) return tarsel::cli::WriteFailure(command.name(), outcome->error(), output);
  // An answer that could not be written gives status 2, in line with ExitStatusOf, which blames
  // the caller's output when its file cannot be opened.
  return tarsel::cli::WriteAnswer(command.name(), outcome->value(), output) ? tarsel::cli::kExitOk
                                                                            : kExitUsage;
}

// Before parsing has finished, so that even a call CLI11 refuses gets its
// JSON object.
bool AskedFor(const char* flag, int argc, char** argv) {
  // The search starts after the program name and stops at --, since the words after that are
  // positionals. The match is exact, so --json=true is not found.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

// Without a filter, get_subcommands gives those the parse has met, so the name is empty if it
// failed before reaching a command.
std::string ChosenCommand(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  return chosen.empty() ? std::string() : chosen.front()->get_name();
}

}  // namespace

int main(int argc, char** argv) {
  tarsel::cli::UseEnvironmentLocale();
  const bool json = AskedFor("--json", argc, argv);
  CLI::App app{
      "tarsel: sign, verify, encrypt, time-stamp and inspect certificates with a Tarsel "
      "PKI server.",
      "tarsel"};
  app.set_version_flag("-V,--version", "tarsel " TARSEL_VERSION);
  app.require_subcommand(1);
  // An option that a subcommand does not know goes on to the tool, so tarsel sign hello --json
  // works. Subcommands inherit this setting when they are created, so it has to precede
  // AddCommands.
  app.fallthrough();
  GlobalOptions global;
  tarsel::cli::Offers offers = AddGlobalOptions(app, global);
  const auto commands = tarsel::cli::AddCommands(app);
  for (const auto& command : commands)
    offers.insert(command->offers().begin(), command->offers().end());
  // Hidden: the build makes the installed completion script with it.
  bool completion = false;
  // The empty group keeps the flag out of the help, and Arms skips it in the completion for the
  // same reason.
  app.add_flag("--bash-completion", completion)->group("");
  // CLI11 runs this before it works through the arguments, so the script is printed although no
  // subcommand was given. By then all options and offers have been added, and the exit ends the
  // process before any command runs.
  app.preparse_callback([&](std::size_t) {
    if (AskedFor("--bash-completion", argc, argv)) {
      std::cout << tarsel::cli::BashCompletion(app, offers);
      std::exit(0);
    }
  });
  // After the subcommands, which would otherwise each repeat it.
  app.footer(kFooter);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as exceptions with a success code; app.exit prints their
    // text and returns the status.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    // CLI11 would only say that a subcommand is required.
    const std::vector<std::string> unparsed = app.remaining();
    // For tarsel sgn hello no subcommand is found and the leftovers are sgn and hello, so the
    // message names sgn.
    if (app.get_subcommands().empty() && !unparsed.empty() && unparsed.front()[0] != '-') {
      return tarsel::cli::WriteUsageError(
          "", "unknown command '" + unparsed.front() + "'; tarsel --help lists them", json);
    }
    // The case above has taken every first leftover without a dash, so this one begins with a
    // dash.
    if (app.get_subcommands().empty() && !unparsed.empty()) {
      return tarsel::cli::WriteUsageError(
          "", "unknown option '" + unparsed.front() + "'; tarsel --help lists them", json);
    }
    return tarsel::cli::WriteUsageError(
        ChosenCommand(app), std::string(error.what()) + "; --help explains the call", json);
  }
  try {
    // The parse required exactly one subcommand, so the first chosen command is the one to run.
    for (const auto& command : commands) {
      if (command->Chosen()) return RunCommand(*command, global);
    }
  } catch (const tarsel::cli::UsageError& error) {
    // Mistakes found after parsing, such as an unreadable input or a missing token, are thrown out
    // of RunCommand and end here, in the same form as a parse error.
    return tarsel::cli::WriteUsageError(ChosenCommand(app), error.what(), json);
  }
  return kExitUsage;
}
