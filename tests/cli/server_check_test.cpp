// `tarsel-server check`, the dry run a service manager runs before serve:
// its exit status for each kind of fault, the same as serve's for it, and
// nothing left behind, neither files nor bound ports.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/server_fixture.h"
#include "support/temp_dir.h"
#include "tool_process.h"

namespace tarsel::testing {
namespace {

using Environment = std::map<std::string, std::string>;

// check, then serve (stopped after a moment when it starts), on the same
// flags: both must exit with `status`, and check must print `line`.
void ExpectVerdict(const std::vector<std::string>& flags, const Environment& env, int status,
                   const std::string& line) {
  std::vector<std::string> checkArgs = {"check"};
  checkArgs.insert(checkArgs.end(), flags.begin(), flags.end());
  const ToolRun check = RunProgram(ServerBinary(), checkArgs, env);
  EXPECT_EQ(check.status, status) << check.out << check.err;
  EXPECT_NE((check.out + check.err).find(line), std::string::npos) << check.out << check.err;
  std::vector<std::string> serveArgs = {"serve"};
  serveArgs.insert(serveArgs.end(), flags.begin(), flags.end());
  const ToolRun serve =
      RunProgram(ServerBinary(), serveArgs, env, {}, std::chrono::milliseconds(1500));
  EXPECT_EQ(serve.status, status) << "serve: " << serve.err;
}

TEST(ServerCheck, EachKindOfFaultHasItsStatusAndServeExitsWithTheSame) {
  struct Case {
    std::string name;
    std::function<void(const std::string& dataDir)> breakIt;
    std::vector<std::string> flags;
    int status;
    std::string line;
  };
  std::vector<Case> cases = {
      {"nothing wrong",
       [](const std::string&) {},
       {"--tls-listen", "127.0.0.1:0"},
       0,
       "ok   listen: tls://127.0.0.1:0 can be bound"},
      {"an unknown flag", [](const std::string&) {}, {"--frobnicate"}, 2, "--frobnicate"},
      {"a bad config line",
       [](const std::string& dataDir) {
         std::ofstream(dataDir + "/server.conf") << "workers = 0\n";
       },
       {},
       2,
       "FAIL config: DATA/server.conf:1: workers: expected 1 to 1024"},
      {"a missing key file",
       [](const std::string& dataDir) { std::remove((dataDir + "/sign.key").c_str()); },
       {},
       3,
       "FAIL data directory: the data directory DATA is incomplete, it lacks sign.key"},
      {"a TLS key that is not there",
       [](const std::string&) {},
       {"--tls-listen", "127.0.0.1:0", "--tls-key", "/nonexistent/tls.key"},
       3,
       "FAIL TLS pair: "},
      {"an unreadable key pass file",
       [](const std::string&) {},
       {"--key-pass-file", "/nonexistent/pass"},
       3,
       "FAIL key pass file: "},
      {"an empty audit log",
       [](const std::string& dataDir) { std::ofstream(dataDir + "/audit.log") << ""; },
       {"--audit-log", "DATA/audit.log"},
       0,
       "ok   audit log: DATA/audit.log goes on at line 1"},
      {"an audit log whose last line is cut short",
       [](const std::string& dataDir) { std::ofstream(dataDir + "/audit.log") << "{\"seq\":1"; },
       {"--audit-log", "DATA/audit.log"},
       3,
       "FAIL audit log: audit log DATA/audit.log: its last line is cut short"},
      {"an audit log whose last line is not an audit line",
       [](const std::string& dataDir) { std::ofstream(dataDir + "/audit.log") << "hello\n"; },
       {"--audit-log", "DATA/audit.log"},
       3,
       "FAIL audit log: audit log DATA/audit.log: its last line is not an audit line"},
      // TEST-NET-1: bound to, never sent to, and no address of this machine.
      {"a metrics address not of this machine",
       [](const std::string&) {},
       {"--metrics-listen", "192.0.2.1:0"},
       1,
       "FAIL metrics listen: cannot listen on 192.0.2.1:0"},
  };
  // Each file the server writes is refused the same two ways: a folder, and
  // a name in a folder that is not there.
  struct FileSetting {
    std::string name, flag, file, opens, makes;
    int status;
  };
  const FileSetting files[] = {
      {"audit log", "--audit-log", "audit.log", "cannot open audit log",
       "cannot make the audit log", 3},
      {"log file", "--log-file", "server.log", "cannot open the log file",
       "cannot make the log file", 2},
  };
  for (const FileSetting& file : files) {
    const std::string fail = "FAIL " + file.name + ": ";
    const std::string inNone = "DATA/none/" + file.file;
    cases.push_back({file.flag + " names a folder",
                     [](const std::string&) {},
                     {file.flag, "DATA"},
                     file.status,
                     fail + file.opens + " DATA: "});
    cases.push_back({file.flag + " names a file in a folder that is not there",
                     [](const std::string&) {},
                     {file.flag, inNone},
                     file.status,
                     fail + file.makes + " " + inNone + ": "});
  }
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string dataDir = dir.Path("data");
    const ToolRun init = RunProgram(ServerBinary(), {"init", dataDir});
    ASSERT_EQ(init.status, 0) << init.err;
    row.breakIt(dataDir);
    std::vector<std::string> flags = {"--data-dir", dataDir, "--listen", "127.0.0.1:0"};
    flags.insert(flags.end(), row.flags.begin(), row.flags.end());
    std::string line = row.line;
    // DATA in a row's line or flags stands for its data directory.
    const auto named = [&dataDir](std::string& text) {
      if (const std::size_t at = text.find("DATA"); at != std::string::npos) {
        text.replace(at, 4, dataDir);
      }
    };
    named(line);
    for (std::string& flag : flags) named(flag);
    ExpectVerdict(flags, {}, row.status, line);
  }
}

// The token is logged in to as serve would: a PIN it refuses, or none to
// read, is the token's status, which the unit does not restart on.
TEST(ServerCheck, TheTokenLoginIsCheckedWithThePin) {
  ServerOptions options;
  options.tokenKeys = true;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  server.Stop();
  const Environment env = {{"SOFTHSM2_CONF", server.SoftHsmConf()}};
  const std::vector<std::string> flags = {"--data-dir", server.DataDir(), "--listen",
                                          "127.0.0.1:0"};
  ExpectVerdict(flags, env, 0, "ok   token: 3 keys found after a login with the PIN");

  std::ofstream(server.PinFile()) << "9999\n";
  ExpectVerdict(flags, env, 4, "FAIL token: the PIN is wrong for token 'tarsel-test'");
  std::remove(server.PinFile().c_str());
  ExpectVerdict(flags, env, 4, "FAIL token: cannot read the PIN file");
}

// A listening socket on 127.0.0.1 of a free port; -1 on failure.
int ListenOn(std::uint16_t port, std::uint16_t* bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *bound = ntohs(address.sin_port);
  return fd;
}

// On a fresh machine check says serve would make the default directory
// and does not make it, nor the log file; a port it binds is free again
// when it ends, and one already taken (the running server's) is no fault.
TEST(ServerCheck, LeavesNoFileAndNoBoundPortBehind) {
  TempDir dir;
  const std::string home = dir.Path("home");
  const std::string logFile = dir.Path("server.log");
  std::uint16_t port = 0;
  const int taken = ListenOn(0, &port);
  ASSERT_GE(taken, 0);
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  const Environment env = {{"HOME", home}};

  const ToolRun busy = RunProgram(ServerBinary(), {"check", "--listen", listen}, env);
  EXPECT_EQ(busy.status, 0) << busy.out << busy.err;
  EXPECT_NE(busy.out.find("note listen: " + listen + " is in use now"), std::string::npos)
      << busy.out;
  ::close(taken);

  const std::string auditFile = dir.Path("audit.log");
  const ToolRun fresh = RunProgram(
      ServerBinary(),
      {"check", "--listen", listen, "--log-file", logFile, "--audit-log", auditFile}, env);
  EXPECT_EQ(fresh.status, 0) << fresh.out << fresh.err;
  EXPECT_NE(fresh.out.find(home + "/.local/share/tarsel-server is absent or empty"),
            std::string::npos)
      << fresh.out;
  EXPECT_NE(fresh.out.find("ok   listen: " + listen + " can be bound"), std::string::npos)
      << fresh.out;
  EXPECT_FALSE(Exists(home)) << "check made the data directory";
  EXPECT_FALSE(Exists(logFile)) << "check made the log file";
  EXPECT_NE(fresh.out.find("ok   audit log: " + auditFile + " will be made"), std::string::npos)
      << fresh.out;
  EXPECT_FALSE(Exists(auditFile)) << "check made the audit log";
  std::uint16_t again = 0;
  const int rebound = ListenOn(port, &again);
  EXPECT_GE(rebound, 0) << "check left " << listen << " bound";
  if (rebound >= 0) ::close(rebound);

  // DIR names the data directory as --data-dir does, and one made by init
  // is not written to.
  const std::string dataDir = dir.Path("data");
  ASSERT_EQ(RunProgram(ServerBinary(), {"init", dataDir}).status, 0);
  const ToolRun listing = RunProgram("/bin/ls", {"-A", dataDir});
  const ToolRun named = RunProgram(ServerBinary(), {"check", dataDir, "--listen", listen});
  EXPECT_EQ(named.status, 0) << named.out << named.err;
  EXPECT_NE(named.out.find("ok   data directory: " + dataDir), std::string::npos) << named.out;
  EXPECT_EQ(RunProgram("/bin/ls", {"-A", dataDir}).out, listing.out);
  // Only one of two names would be checked: neither is.
  const ToolRun both = RunProgram(
      ServerBinary(), {"check", dataDir, "--data-dir", dir.Path("other"), "--listen", listen});
  EXPECT_EQ(both.status, 2) << both.out << both.err;
  EXPECT_NE(both.out.find("FAIL flags: DIR and --data-dir name two directories"), std::string::npos)
      << both.out;
}

}  // namespace
}  // namespace tarsel::testing
