// tarsel-server as an operator meets it: exit statuses and messages when it
// will not start, encrypted keys, and log lines in text or JSON.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/server_fixture.h"
#include "support/temp_dir.h"
#include "tool_process.h"

namespace tarsel::testing {
namespace {

using Json = nlohmann::json;

// A command line tarsel-server refuses: the status it exits with, and what
// its standard error must hold.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;
};

void ExpectRefusal(const Refusal& row, const std::vector<std::string>& args) {
  SCOPED_TRACE(row.name);
  const ToolRun run = RunProgram(ServerBinary(), args);
  EXPECT_EQ(run.status, row.status) << run.err;
  EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
}

// A data directory made by init, and serve on a free port stopped after a
// moment: long enough to come up, or to refuse.
class ServerStart : public ::testing::Test {
 protected:
  // Each test gets a fresh directory. The assertion is fatal, so when init fails the test body is
  // skipped instead of failing later for a confusing reason.
  void SetUp() override {
    dataDir_ = dir_.Path("data");
    const ToolRun init = RunProgram(ServerBinary(), {"init", dataDir_});
    ASSERT_EQ(init.status, 0) << init.err;
  }

  // Takes the arguments by value, so putting the subcommand in front leaves the caller's list as
  // it was and one base list can serve several runs. A server that comes up is stopped after 1500
  // ms and is expected to exit 0, which tells it apart from a refusal, which exits 1.
  ToolRun Serve(std::vector<std::string> args) const {
    args.insert(args.begin(), "serve");
    return RunProgram(ServerBinary(), args, {}, {}, std::chrono::milliseconds(1500));
  }

  TempDir dir_;
  std::string dataDir_;
};

TEST_F(ServerStart, UsageAndConfigErrorsExitTwoAndRefusalsNameWhatStoppedThem) {
  std::ofstream(dataDir_ + "/server.conf") << "workers = 2\nlog-level = chatty\n";
  const std::string missing = dir_.Path("missing");
  const Refusal cases[] = {
      {"no subcommand", {}, 2, "A subcommand is required"},
      {"unknown flag", {"serve", "--frobnicate"}, 2, "--frobnicate"},
      {"value out of range", {"serve", "--workers", "0"}, 2, "workers: expected 1 to 1024"},
      {"unknown log format", {"serve", "--log-format", "xml"}, 2, "log-format: expected"},
      {"unknown key type", {"init", missing, "--key-type", "dsa"}, 2, "--key-type"},
      {"no data directory", {"serve", "--data-dir", missing}, 3, missing},
      {"bad config line",
       {"serve", "--data-dir", dataDir_, "--listen", "127.0.0.1:0"},
       2,
       dataDir_ + "/server.conf:2: log-level: expected error, warn or info"},
      {"no listener",
       {"serve", "--data-dir", missing, "--listen", "none"},
       2,
       "no listener: --listen none needs a --tls-listen"},
      {"log file in no folder",
       {"serve", "--data-dir", missing, "--log-file", missing + "/log"},
       2,
       "cannot open the log file " + missing + "/log"},
  };
  for (const Refusal& row : cases) ExpectRefusal(row, row.args);
}

// A value the command cannot take is status 2, what the directory's list
// refuses status 1; either leaves the list as it was.
TEST_F(ServerStart, AppCommandsRefuseBadValuesWithTwoAndWhatTheListRefusesWithOne) {
  const std::string list = dataDir_ + "/applications.json";
  const std::string before = ReadFile(list);
  const Refusal cases[] = {
      {"unknown family",
       {"add", "x", "--allow", "sign,foo"},
       2,
       "--allow: unknown family \"foo\"; the families are sign, verify, encrypt, decrypt, pkcs7, "
       "xml, timestamp, certificates, random and all"},
      {"name outside the charset", {"add", "a/b", "--allow", "sign"}, 2, "name is 1 to 64"},
      {"burst of none", {"add", "x", "--allow", "sign", "--rate", "5/0"}, 2, "--rate: a burst"},
      {"expiry passed", {"add", "x", "--allow", "sign", "--expires", "2020-01-01"}, 2, "passed"},
      {"expiry not a time", {"add", "x", "--allow", "sign", "--expires", "soon"}, 2, "--expires: "},
      {"name taken", {"add", "default", "--allow", "all"}, 1, "default is there already"},
      {"no such application", {"remove", "nobody"}, 1, "no application nobody"},
      {"its one token", {"retire-token", "default"}, 1, "default has one token"},
  };
  for (const Refusal& row : cases) {
    std::vector<std::string> args = {"app"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), {"--data-dir", dataDir_});
    ExpectRefusal(row, args);
    EXPECT_EQ(ReadFile(list), before) << row.name;
  }
  const ToolRun elsewhere =
      RunProgram(ServerBinary(), {"app", "list", "--data-dir", dir_.Path("")});
  EXPECT_EQ(elsewhere.status, 1) << elsewhere.out;
  EXPECT_NE(elsewhere.err.find("no data directory"), std::string::npos) << elsewhere.err;

  // A third token is refused once a rotation left two, and the two stay.
  ASSERT_EQ(RunProgram(ServerBinary(), {"app", "rotate", "default", "--data-dir", dataDir_}).status,
            0);
  const std::string twoTokens = ReadFile(list);
  const ToolRun third =
      RunProgram(ServerBinary(), {"app", "rotate", "default", "--data-dir", dataDir_});
  EXPECT_EQ(third.status, 1) << third.err;
  EXPECT_NE(third.err.find("default has two tokens already"), std::string::npos) << third.err;
  EXPECT_EQ(ReadFile(list), twoTokens);
}

TEST_F(ServerStart, AnAddressInUseIsNamed) {
  // Stays in scope to the end of the test, so its port is still taken when the second server tries
  // to listen on it.
  ServerProcess first;
  ASSERT_TRUE(first.Started()) << first.Failure();
  const ToolRun run = Serve({"--data-dir", dataDir_, "--listen", first.Address()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot listen on " + first.Address()), std::string::npos) << run.err;
}

// A config file that is there but cannot be read would leave the server on
// defaults nobody chose; only a missing one is no error. A dangling link and
// a folder deny root too, mode 0 only others.
TEST_F(ServerStart, AConfigFileThatCannotBeReadStopsTheStart) {
  const std::string config = dataDir_ + "/server.conf";
  struct Case {
    const char* name;
    std::function<void()> place;
    bool deniesRoot;
  };
  const Case cases[] = {
      {"a dangling link", [&] { ASSERT_EQ(::symlink("/nonexistent", config.c_str()), 0); }, true},
      {"a folder", [&] { ASSERT_EQ(::mkdir(config.c_str(), 0700), 0); }, true},
      {"mode 0",
       [&] {
         std::ofstream(config) << "workers = 2\n";
         ASSERT_EQ(::chmod(config.c_str(), 0), 0);
       },
       false},
  };
  for (const Case& row : cases) {
    if (::geteuid() == 0 && !row.deniesRoot) continue;
    SCOPED_TRACE(row.name);
    row.place();
    const ToolRun run = Serve({"--data-dir", dataDir_, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(config), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("listening on"), std::string::npos) << run.out;
    ASSERT_EQ(std::system(("rm -rf '" + config + "'").c_str()), 0);
  }
}

// Secrets its group or others may read are named with their mode, and the
// server still starts: the key is exposed already, and an outage would not
// take that back. One of mode 0600 is not named.
TEST_F(ServerStart, SecretsOthersMayReadAreNamedWithTheirMode) {
  const std::string passFile = dir_.Write("pass", "unused\n");
  const std::pair<std::string, mode_t> loose[] = {
      {dataDir_ + "/sign.key", 0640},
      {dataDir_ + "/tls.key", 0644},
      {dataDir_ + "/root-ca.key", 0604},
      {dataDir_ + "/app-token", 0660},
      {passFile, 0644},
  };
  for (const auto& [path, mode] : loose) ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  const ToolRun run = Serve({"--data-dir", dataDir_, "--listen", "127.0.0.1:0", "--tls-listen",
                             "127.0.0.1:0", "--key-pass-file", passFile});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& [path, mode] : loose) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    const std::string line = "warn: " + path + " has mode " + text;
    const std::size_t at = run.err.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << run.err;
    EXPECT_EQ(run.err.find(line, at + 1), std::string::npos) << "named twice: " << path;
  }
  EXPECT_EQ(run.err.find(dataDir_ + "/encrypt.key"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("unused"), std::string::npos) << run.err;
}

// An encrypted key never makes the server wait at a prompt: it names the
// file, and opens it with the pass phrase of --key-pass-file.
TEST_F(ServerStart, AnEncryptedKeyWantsItsPassPhraseFromAFile) {
  const std::string key = dataDir_ + "/sign.key";
  const ToolRun encrypted = RunProgram(
      "/usr/bin/openssl",
      {"pkey", "-in", key, "-aes256", "-passout", "pass:correct horse", "-out", key + ".enc"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  ASSERT_EQ(std::rename((key + ".enc").c_str(), key.c_str()), 0);
  // The TLS key too: it is read by the same rule.
  const std::string tlsKey = dataDir_ + "/tls.key";
  const ToolRun tlsEncrypted =
      RunProgram("/usr/bin/openssl", {"pkey", "-in", tlsKey, "-aes256", "-passout",
                                      "pass:correct horse", "-out", tlsKey + ".enc"});
  ASSERT_EQ(tlsEncrypted.status, 0) << tlsEncrypted.err;
  ASSERT_EQ(std::rename((tlsKey + ".enc").c_str(), tlsKey.c_str()), 0);
  const std::string right = dir_.Write("right", "correct horse\n");
  const std::string wrong = dir_.Write("wrong", "battery staple\n");
  const std::vector<std::string> base = {"--data-dir", dataDir_, "--listen", "127.0.0.1:0"};

  const ToolRun without = Serve(base);
  EXPECT_EQ(without.status, 3);
  EXPECT_NE(without.err.find(key + " is encrypted: give its pass phrase with --key-pass-file"),
            std::string::npos)
      << without.err;

  std::vector<std::string> withWrong = base;
  withWrong.insert(withWrong.end(), {"--key-pass-file", wrong});
  const ToolRun refused = Serve(withWrong);
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.err.find("cannot decrypt " + key), std::string::npos) << refused.err;

  std::vector<std::string> withRight = base;
  withRight.insert(withRight.end(), {"--key-pass-file", right, "--tls-listen", "127.0.0.1:0"});
  const ToolRun served = Serve(withRight);
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_NE(served.out.find("listening on 127.0.0.1:"), std::string::npos) << served.err;
  EXPECT_NE(served.out.find("listening on tls://127.0.0.1:"), std::string::npos) << served.err;
  EXPECT_EQ(served.err.find("correct horse"), std::string::npos);
}

// Each --tls-name is one entry of the TLS certificate, a name or an
// address; one that would make several is refused before anything is written.
TEST(ServerInit, EachTlsNameIsOneEntryAndACommaIsRefused) {
  TempDir dir;
  const std::string made = dir.Path("made");
  const ToolRun init = RunProgram(
      ServerBinary(), {"init", made, "--tls-name", "good.example", "--tls-name", "10.0.0.1"});
  ASSERT_EQ(init.status, 0) << init.err;
  const ToolRun names = RunProgram(
      "/usr/bin/openssl", {"x509", "-in", made + "/tls.pem", "-noout", "-ext", "subjectAltName"});
  // openssl prints the kind of each entry before its value, so these checks also prove that the
  // address was stored as an IP entry and not as a DNS name.
  EXPECT_NE(names.out.find("DNS:good.example"), std::string::npos) << names.out;
  EXPECT_NE(names.out.find("IP Address:10.0.0.1"), std::string::npos) << names.out;

  const std::string refused = dir.Path("refused");
  const ToolRun bad = RunProgram(ServerBinary(), {"init", refused, "--tls-name", "a,b"});
  EXPECT_EQ(bad.status, 1) << bad.err;
  EXPECT_NE(bad.err.find("a TLS name may hold no comma or space: \"a,b\""), std::string::npos)
      << bad.err;
  // Opening for reading creates nothing, so the stream is good only if init had already written
  // the root certificate.
  std::ifstream root(refused + "/root-ca.pem");
  EXPECT_FALSE(root.good()) << "a refused init wrote files";
}

TEST(ServerVersion, TheServerAndTheToolSayTheSameVersion) {
  const ToolRun server = RunProgram(ServerBinary(), {"--version"});
  const ToolRun tool = RunTool({"--version"});
  ASSERT_EQ(server.out.rfind("tarsel-server ", 0), 0u) << server.out;
  ASSERT_EQ(tool.out.rfind("tarsel ", 0), 0u) << tool.out;
  // The offsets are the lengths of the prefixes checked above, 14 for "tarsel-server " and 7 for
  // "tarsel ", so what is compared is the version and the line end. Those checks are fatal because
  // substr throws when the offset lies past the end.
  EXPECT_EQ(server.out.substr(14), tool.out.substr(7));
  EXPECT_EQ(tool.out, "tarsel " TARSEL_VERSION "\n");
}

// A final newline adds no empty line: "a\nb\n" gives two lines and an empty text none. A blank
// line in the middle is kept, and would fail the JSON check of the caller.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One request and one refusal through the tool; what the server logged.
std::string LogOfTwoRequests(const ServerOptions& options, std::string* token) {
  // The checks here are EXPECT because the fatal ASSERT forms need a function returning void.
  ServerProcess server(options);
  EXPECT_TRUE(server.Started()) << server.Failure();
  const std::map<std::string, std::string> env = {{"TARSEL_SERVER", server.Address()}};
  const std::string tokenFile = server.DataDir() + "/app-token";
  EXPECT_EQ(RunTool({"--token-file", tokenFile, "sign", "payload-text"}, env).status, 0);
  // The tool exits with 4 when the server refuses the method; the server's own log gives that
  // refusal as code 10.
  EXPECT_EQ(RunTool({"--token-file", tokenFile, "set-sign-method", "ROT13"}, env).status, 4);
  *token = server.Token();
  // The server is stopped before its log is read, so that the lines of the last request are not
  // missed.
  server.Stop();
  return server.Log();
}

TEST(ServerLog, JsonLinesCarryTheRequestButNoSecrets) {
  ServerOptions options;
  options.serveArgs = {"--log-format", "json"};
  std::string token;
  const std::string log = LogOfTwoRequests(options, &token);
  std::vector<Json> requests;
  std::vector<Json> listening;
  for (const std::string& line : LinesOf(log)) {
    const Json object = Json::parse(line, nullptr, false);
    ASSERT_TRUE(object.is_object()) << line;
    if (object.value("message", "").rfind("listening on ", 0) == 0) listening.push_back(object);
    // RFC 3339 in UTC with milliseconds: 2026-12-22T18:00:00.123Z.
    const std::string time = object.value("time", "");
    EXPECT_EQ(time.size(), 24u) << line;
    EXPECT_EQ(time.substr(10, 1) + time.substr(19, 1) + time.substr(23), "T.Z") << line;
    if (object.contains("op")) requests.push_back(object);
  }
  // The port a script reads, on the log like every other line.
  ASSERT_EQ(listening.size(), 1u) << log;
  EXPECT_EQ(listening[0].value("level", ""), "info");
  EXPECT_EQ(listening[0].value("message", "").rfind("listening on 127.0.0.1:", 0), 0u) << log;
  ASSERT_EQ(requests.size(), 4u) << log;  // open, sign, open, set-sign-method
  EXPECT_EQ(requests[1].value("op", ""), "SignData");
  EXPECT_EQ(requests[1].value("code", -1), 0);
  EXPECT_EQ(requests[3].value("op", ""), "SetSignMethod");
  EXPECT_EQ(requests[3].value("code", -1), 10);
  for (const Json& request : requests) {
    EXPECT_EQ(request.value("level", ""), "info");
    EXPECT_EQ(request.value("peer", "").rfind("127.0.0.1:", 0), 0u);
    EXPECT_GT(request.value("bytes_in", 0), 0);
    EXPECT_GT(request.value("bytes_out", 0), 0);
    EXPECT_TRUE(request.contains("duration_ms"));
  }
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("payload-text"), std::string::npos);
}

TEST(ServerLog, RequestLinesAndLevelsCanBeTurnedDownByFlagOrConfig) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string conf;
    bool requests;
    bool events;
  };
  // The two flags act differently: --no-request-log drops request lines but keeps events, while
  // level warn drops both, as both are logged at info. In the last row the config alone would
  // silence everything, and the flag overrides it.
  const Case cases[] = {
      {"default", {}, "", true, true},
      {"no request lines", {"--no-request-log"}, "", false, true},
      {"config", {}, "request-log = false\n", false, true},
      {"warnings only", {"--log-level", "warn"}, "", false, false},
      {"flag wins", {"--log-level", "info"}, "log-level = error\n", true, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ServerOptions options;
    options.serveArgs = row.args;
    const std::string conf = row.conf;
    // Captures its own copy of the text and writes it into the data directory before the server
    // starts. Rows without settings leave an empty server.conf, which must be accepted as well.
    options.beforeServe = [conf](const std::string& dataDir) {
      std::ofstream(dataDir + "/server.conf") << conf;
    };
    std::string token;
    const std::string log = LogOfTwoRequests(options, &token);
    // Comparing whether the text was found with the expected flag checks absence as strictly as
    // presence. The successful signing stands for the request lines, "serving " for the events.
    EXPECT_EQ(log.find("op=14(SignData) code=0") != std::string::npos, row.requests) << log;
    EXPECT_EQ(log.find("serving ") != std::string::npos, row.events) << log;
  }
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Every line whole: a time, a space, then text.
void ExpectWholeLines(const std::string& log) {
  for (const std::string& line : LinesOf(log)) {
    ASSERT_GT(line.size(), 25u) << line;
    EXPECT_EQ(line.substr(23, 2), "Z ") << line;
  }
  EXPECT_TRUE(log.empty() || log.back() == '\n');
}

bool AppearsWithin5s(const std::string& path) {
  for (int i = 0; i < 100 && ::access(path.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ::access(path.c_str(), F_OK) == 0;
}

// logrotate renames the file, then sends SIGUSR1: the lines logged before
// are in the renamed file, those after in a new one, none lost or split;
// a reopen that fails leaves the lines going to the file in hand.
TEST(ServerLog, ALogFileIsReopenedOnSigusr1WithNoLineLost) {
  TempDir dir;
  const std::string logFile = dir.Path("server.log");
  ServerOptions options;
  options.serveArgs = {"--log-file", logFile};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::map<std::string, std::string> env = {{"TARSEL_SERVER", server.Address()}};
  const std::string tokenFile = server.DataDir() + "/app-token";
  constexpr int kSignsEach = 5;
  const auto sign = [&] {
    for (int i = 0; i < kSignsEach; ++i) {
      EXPECT_EQ(RunTool({"--token-file", tokenFile, "sign", "payload"}, env).status, 0);
    }
  };
  struct stat info {};
  ASSERT_EQ(::stat(logFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(server.Log().find("serving "), std::string::npos) << "the log went to stderr";

  sign();
  const std::string first = dir.Path("server.log.1");
  ASSERT_EQ(std::rename(logFile.c_str(), first.c_str()), 0);
  server.Signal(SIGUSR1);
  // Made by the reopen: every request from here on comes after it.
  ASSERT_TRUE(AppearsWithin5s(logFile));
  sign();

  const std::string second = dir.Path("server.log.2");
  ASSERT_EQ(std::rename(logFile.c_str(), second.c_str()), 0);
  ASSERT_EQ(::mkdir(logFile.c_str(), 0700), 0);
  server.Signal(SIGUSR1);
  const std::string refusal = "warn: log: cannot reopen " + logFile + ": Is a directory";
  for (int i = 0; i < 100 && ReadFile(second).find(refusal) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sign();
  EXPECT_EQ(server.Stop(), 0);

  const std::string signLine = "op=14(SignData) code=0";
  const std::string before = ReadFile(first);
  const std::string after = ReadFile(second);
  EXPECT_EQ(Count(before, signLine), std::size_t{kSignsEach}) << before;
  ExpectWholeLines(before);
  // The lines after the failed reopen follow its refusal in the same file.
  const std::size_t refused = after.find(refusal);
  ASSERT_NE(refused, std::string::npos) << after;
  EXPECT_EQ(Count(after.substr(0, refused), signLine), std::size_t{kSignsEach}) << after;
  EXPECT_EQ(Count(after.substr(refused), signLine), std::size_t{kSignsEach}) << after;
  EXPECT_NE(after.find("stopped"), std::string::npos) << after;
  ExpectWholeLines(after);
}

}  // namespace
}  // namespace tarsel::testing
