// tarsel-server as a program: init, serve on a fresh machine and on data
// directories it did not make, the config file, the request log, reloading
// on SIGHUP, stopping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"
#include "support/raw_connection.h"
#include "support/temp_dir.h"
#include "test_certificates.h"

namespace tarsel::testing {
namespace {

// Gives 0 for a path that does not exist, so a test can compare with 0 to show that a file was not
// made. Links are followed.
unsigned Mode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A server child with its own environment; its first line of standard
// output names the port, or with a JSON log the log's first listening line.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& logPath) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, STDERR_FILENO);
      ::close(out[0]);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    const bool json = std::find(args.begin(), args.end(), "json") != args.end();
    ReadUntil(out[0], 30, [&](const std::string& got) {
      line_ = json ? JsonListeningLines(ReadFile(logPath)) : got;
      return line_.find('\n') != std::string::npos;
    });
    line_ = line_.substr(0, line_.find('\n'));
    ::close(out[0]);
    const std::size_t colon = line_.rfind(':');
    if (line_.rfind("listening on ", 0) == 0 && colon != std::string::npos) {
      port_ = std::atoi(line_.c_str() + colon + 1);
    }
  }
  ~Child() {
    if (pid_ > 0) Stop();
  }

  int port() const { return port_; }
  const std::string& line() const { return line_; }
  // The signal, then the exit status, or -1 when it had to be killed after
  // 10 s.
  int Stop(int signal = SIGTERM) {
    // This is the raw wait status, to be read with WIFEXITED and WEXITSTATUS: on Linux an exit
    // code of 1 arrives as 256.
    const int status = StopChild(pid_, signal);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  // Stays 0 until a listening line has been read; the tests take 0 as "not serving".
  int port_ = 0;
  std::string line_;
};

// What a command wrote to standard output and standard error together.
int ShellWithErrors(const std::string& command, std::string* out) {
  return Shell("(" + command + " 2>&1)", out);
}

// Includes dot files but not "." and "..", so an empty directory gives an empty string. A missing
// one does too, since the status of ls is ignored. The names come sorted, which lets two listings
// be compared as text.
std::string Listing(const std::string& dir) {
  std::string names;
  Shell("ls -A '" + dir + "'", &names);
  return names;
}

// The EC keys the data directory and reload tests make their servers with.
ServerOptions EcServer() {
  ServerOptions options;
  options.keyType = "ec";
  return options;
}

// The certificate of `serial` that a started `server`'s root CA issues, for
// the revocation tests to list in a CRL; fails the test when either is missing.
void IssueOnStartedServer(const ServerProcess& server, long serial, std::string* cert) {
  ASSERT_TRUE(server.Started()) << server.Failure();
  IssueOptions issue;
  issue.serial = serial;
  *cert = IssueCertificate(server.DataDir(), issue);
  ASSERT_FALSE(cert->empty());
}

class LifecycleTest : public ::testing::Test {
 protected:
  const TempDir root_{"tarsel-lifecycle"};
};

TEST_F(LifecycleTest, ServeAloneMakesTheDefaultDirectoryServesAndStops) {
  const std::string log = root_.Path("stderr.log");
  Child server({ServerBinary(), "serve", "--listen", "127.0.0.1:0"}, {"HOME=" + root_.Root()}, log);
  ASSERT_NE(server.port(), 0) << ReadFile(log);

  const std::string dataDir = root_.Path(".local/share/tarsel-server");
  EXPECT_EQ(Mode(dataDir), 0700u);
  for (const char* secret : {"app-token", "root-ca.key", "sign.key", "encrypt.key", "tsa.key"}) {
    EXPECT_EQ(Mode(dataDir + "/" + secret), 0600u) << secret;
  }
  std::string token = ReadFile(dataDir + "/app-token");
  ASSERT_FALSE(token.empty());
  if (token.back() == '\n') token.pop_back();

  PKIServerHandle handle = nullptr;
  char output[256] = {};
  char error[256] = {};
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(SOF_OpenPKIServer(address.c_str(), token.c_str(), &handle, error), 0) << error;
  EXPECT_EQ(SOF_GetSignMethod(handle, output, error), 0) << error;
  EXPECT_STREQ(output, "SHA256withRSA");
  SOF_ClosePKIServer(&handle);

  // SIGINT, as at a terminal; the other tests stop with SIGTERM.
  const int status = server.Stop(SIGINT);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // One line per request, and never the token.
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("op=34(OpenPKIServer) code=0"), std::string::npos) << text;
  EXPECT_NE(text.find("op=3(GetSignMethod) code=0"), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos);
}

// Tries a real bind to ::1 on a port of the system's choice, because a machine can know the
// address family and still have no IPv6 loopback. The socket is closed again, so the probe leaves
// nothing behind.
bool CanListenOnIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound =
      fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

// The server and the library meet on IPv6 and by name; the printed IPv6
// address is bracketed so that its port reads unambiguously.
TEST_F(LifecycleTest, ServesOnIpv6AndNamesThatTheLibraryReaches) {
  const std::string dataDir = root_.Path("data");
  ASSERT_EQ(Shell(ServerBinary() + " init " + dataDir), 0);
  std::string token = ReadFile(dataDir + "/app-token");
  token.pop_back();
  const struct {
    const char* listen;
    const char* printed;
    const char* host;
    bool ipv6;
  } cases[] = {
      {"[::1]:0", "listening on [::1]:", "[::1]", true},
      {"localhost:0", "listening on ", "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    if (c.ipv6 && !CanListenOnIpv6Loopback()) continue;
    const std::string log = root_.Path("stderr.log");
    Child server({ServerBinary(), "serve", "--data-dir", dataDir, "--listen", c.listen}, {}, log);
    ASSERT_NE(server.port(), 0) << server.line() << ReadFile(log);
    EXPECT_EQ(server.line().rfind(c.printed, 0), 0u) << server.line();
    const std::string address = std::string(c.host) + ":" + std::to_string(server.port());
    PKIServerHandle handle = nullptr;
    char error[256] = {};
    EXPECT_EQ(SOF_OpenPKIServer(address.c_str(), token.c_str(), &handle, error), 0) << error;
    SOF_ClosePKIServer(&handle);
  }
}

// Out of descriptors, the server pauses its accepting rather than spin on
// the connection it cannot take, and takes connections again once they free
// up.
TEST_F(LifecycleTest, RunningOutOfDescriptorsPausesAcceptingAndRecovers) {
#ifdef TARSEL_SANITIZED
  // UBSan probes memory through a pipe of its own: out of descriptors, it
  // takes a sound object for one of the wrong type and stops the server.
  GTEST_SKIP() << "needs descriptors the sanitizers take for themselves";
#endif
  const std::string dataDir = root_.Path("data");
  ASSERT_EQ(Shell(ServerBinary() + " init " + dataDir), 0);
  std::string token = ReadFile(dataDir + "/app-token");
  token.pop_back();
  const std::string log = root_.Path("stderr.log");
  Child server(
      {"/bin/sh", "-c",
       "ulimit -n 40 && exec \"$0\" serve --data-dir \"$1\" --listen 127.0.0.1:0 --workers 4",
       ServerBinary(), dataDir},
      {"HOME=" + root_.Root()}, log);
  ASSERT_NE(server.port(), 0) << ReadFile(log);
  const auto port = static_cast<std::uint16_t>(server.port());
  {
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 60; ++i) flood.push_back(std::make_unique<RawConnection>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    RawConnection next(port);
    served = next.Open(token);
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served) << ReadFile(log);

  const std::string text = ReadFile(log);
  std::size_t failures = 0;
  for (std::size_t at = 0; (at = text.find("accept failed", at)) != std::string::npos; ++at) {
    ++failures;
  }
  EXPECT_GE(failures, 1u) << "the flood did not exhaust the descriptors";
  EXPECT_LE(failures, 5u) << "one line per run of failures";
}

TEST_F(LifecycleTest, InitRefusesADirectoryThatAlreadyHoldsAToken) {
  const std::string dir = root_.Path("data");
  const std::string init = ServerBinary() + " init " + dir;
  ASSERT_EQ(Shell(init), 0);
  const std::string token = ReadFile(dir + "/app-token");
  EXPECT_NE(Shell(init), 0);
  EXPECT_EQ(ReadFile(dir + "/app-token"), token);
  EXPECT_NE(Shell(ServerBinary() + " init " + root_.Path("other") + " --key-type dsa"), 0);
}

// A link or a file planted in the directory must not receive the keys: init
// refuses it and leaves what the link points at alone.
TEST_F(LifecycleTest, InitWritesThroughNoLinkAndOverNoFile) {
  const std::string victim = root_.Write("victim", "precious\n");
  const std::string elsewhere = root_.Path("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> plant;
    const char* named;
  };
  const Case cases[] = {
      {"a link where a key goes",
       [&](const std::string& dir) {
         ::mkdir(dir.c_str(), 0700);
         ASSERT_EQ(::symlink(victim.c_str(), (dir + "/sign.key").c_str()), 0);
       },
       "sign.key"},
      {"a link where the token goes",
       [&](const std::string& dir) {
         ::mkdir(dir.c_str(), 0700);
         ASSERT_EQ(::symlink(victim.c_str(), (dir + "/app-token").c_str()), 0);
       },
       "app-token"},
      {"a file it did not write",
       [&](const std::string& dir) {
         ::mkdir(dir.c_str(), 0700);
         WriteTemp(dir, "tsa.pem", "mine\n");
       },
       "tsa.pem"},
      {"the directory itself a link",
       [&](const std::string& dir) { ASSERT_EQ(::symlink(elsewhere.c_str(), dir.c_str()), 0); },
       "symbolic link"},
  };
  int index = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string dir = root_.Path("data") + std::to_string(index++);
    row.plant(dir);
    std::string out;
    EXPECT_NE(ShellWithErrors(ServerBinary() + " init " + dir + " --key-type ec", &out), 0);
    EXPECT_NE(out.find(row.named), std::string::npos) << out;
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_EQ(Listing(elsewhere), "");
  }
}

// serve makes keys only on the first run of the default directory; any
// directory named or already filled must be whole, and it is then served as
// it is, its root key possibly kept elsewhere.
TEST(ServeDataDirectory, RefusesOneItDidNotMakeWholeByNameAndNeedsNoRootKey) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dataDir)> prepare;
    const char* named;  // in the refusal; null when the server starts
  };
  const Case cases[] = {
      {"no such directory", [](const std::string& dataDir) { Shell("rm -rf '" + dataDir + "'"); },
       "no data directory"},
      {"no token",
       [](const std::string& dataDir) { std::remove((dataDir + "/app-token").c_str()); },
       "lacks app-token"},
      {"no signing key nor time-stamping certificate",
       [](const std::string& dataDir) {
         std::remove((dataDir + "/sign.key").c_str());
         std::remove((dataDir + "/tsa.pem").c_str());
       },
       "lacks sign.key (or sign.uri), tsa.pem"},
      {"a corrupt time-stamping certificate",
       [](const std::string& dataDir) {
         WriteTemp(dataDir, "tsa.pem",
                   "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
       },
       "tsa.pem"},
      {"a FIFO for the signing key",
       [](const std::string& dataDir) {
         const std::string key = dataDir + "/sign.key";
         std::remove(key.c_str());
         ::mkfifo(key.c_str(), 0600);
       },
       "sign.key is not a regular file"},
      {"the root key kept offline",
       [](const std::string& dataDir) { std::remove((dataDir + "/root-ca.key").c_str()); },
       nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::string before;
    std::string dataDir;
    ServerOptions options = EcServer();
    options.beforeServe = [&](const std::string& dir) {
      row.prepare(dir);
      dataDir = dir;
      before = Listing(dir);
    };
    ServerProcess server(options);
    if (row.named == nullptr) {
      ASSERT_TRUE(server.Started()) << server.Failure();
      ClientSession client(server);
      EXPECT_EQ(client.openCode(), 0) << client.ErrorText();
      EXPECT_EQ(SOF_SignData(client.handle(), "data", client.Output(), client.Error()), 0)
          << client.ErrorText();
      continue;
    }
    EXPECT_FALSE(server.Started());
    EXPECT_NE(server.Failure().find(row.named), std::string::npos) << server.Failure();
    EXPECT_EQ(Listing(dataDir), before) << "serve made files";
  }
}

TEST_F(LifecycleTest, ServeInitialisesAnEmptyDefaultDirectoryButNotAnIncompleteOne) {
  const std::string dataDir = root_.Path(".local/share/tarsel-server");
  ASSERT_EQ(Shell("mkdir -p '" + dataDir + "'"), 0);
  const std::string log = root_.Path("stderr.log");
  {
    Child server({ServerBinary(), "serve", "--listen", "127.0.0.1:0", "--log-format", "json"},
                 {"HOME=" + root_.Root()}, log);
    EXPECT_NE(server.port(), 0) << ReadFile(log);
  }
  // The first run's line too is in the format asked for.
  const std::string lines = ReadFile(log);
  EXPECT_NE(lines.find("\"message\":\"initialised " + dataDir), std::string::npos) << lines;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) EXPECT_EQ(line.rfind('{', 0), 0u) << line;
  const std::string root = ReadFile(dataDir + "/root-ca.pem");
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(std::remove((dataDir + "/app-token").c_str()), 0);

  Child again({ServerBinary(), "serve", "--listen", "127.0.0.1:0"}, {"HOME=" + root_.Root()}, log);
  EXPECT_EQ(again.port(), 0);
  const int status = again.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_NE(ReadFile(log).find("lacks app-token"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(ReadFile(dataDir + "/root-ca.pem"), root);
  EXPECT_EQ(Mode(dataDir + "/app-token"), 0u) << "a new token was made";
}

// SIGHUP swaps the CRLs, trusted certificates and token for what the
// directory now holds; connections already open carry on, and a set that
// cannot be read leaves the old one serving.
TEST(Reload, SighupTakesNewCrlsAndTokenAndKeepsTheOldSetWhenTheNewIsBroken) {
  ServerProcess server(EcServer());
  const long serial = 4242;
  std::string cert;
  ASSERT_NO_FATAL_FAILURE(IssueOnStartedServer(server, serial, &cert));
  ClientSession early(server);
  ASSERT_EQ(early.openCode(), 0) << early.ErrorText();
  ASSERT_EQ(SOF_ValidateCert(early.handle(), cert.c_str(), early.Error()), 0) << early.ErrorText();

  const std::string crlDir = server.DataDir() + "/crl";
  ASSERT_EQ(::mkdir(crlDir.c_str(), 0700), 0);
  ASSERT_TRUE(WriteCrl(server.DataDir(), crlDir + "/root.crl.pem", serial));
  server.Signal(SIGHUP);
  ASSERT_TRUE(LogShows(server, "reloaded ", 1)) << server.Log();
  EXPECT_EQ(SOF_ValidateCert(early.handle(), cert.c_str(), early.Error()), kRevoked)
      << early.ErrorText();

  const std::string newToken = "0123456789ABCDEF0123456789ABCDEF";
  WriteTemp(server.DataDir(), "app-token", newToken + "\n");
  server.Signal(SIGHUP);
  ASSERT_TRUE(LogShows(server, "reloaded ", 2)) << server.Log();
  auto openCode = [&](const std::string& token) {
    PKIServerHandle handle = nullptr;
    char error[512] = {};
    const int code = SOF_OpenPKIServer(server.Address().c_str(), token.c_str(), &handle, error);
    SOF_ClosePKIServer(&handle);
    return code;
  };
  EXPECT_EQ(openCode(server.Token()), kOpenRefused);
  EXPECT_EQ(openCode(newToken), 0);
  EXPECT_EQ(SOF_GenRandom(early.handle(), 8, early.Output(), early.Error()), 0)
      << early.ErrorText();

  WriteTemp(crlDir, "broken.pem", "not a CRL\n");
  WriteTemp(server.DataDir(), "app-token", "FEDCBA\n");
  server.Signal(SIGHUP);
  ASSERT_TRUE(LogShows(server, "reload failed: ", 1)) << server.Log();
  // A reload that worked is news, one that failed a warning.
  EXPECT_EQ(server.Log().find("warn: reloaded "), std::string::npos) << server.Log();
  EXPECT_NE(server.Log().find("Z reloaded "), std::string::npos) << server.Log();
  EXPECT_NE(server.Log().find("warn: reload failed: "), std::string::npos) << server.Log();
  EXPECT_NE(server.Log().find("broken.pem"), std::string::npos) << server.Log();
  EXPECT_NE(server.Log().find("keeping the old set"), std::string::npos) << server.Log();
  EXPECT_EQ(openCode(newToken), 0);
  EXPECT_EQ(openCode("FEDCBA"), kOpenRefused);
  EXPECT_EQ(SOF_ValidateCert(early.handle(), cert.c_str(), early.Error()), kRevoked)
      << early.ErrorText();
  const int status = server.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// What an operator may leave in crl/ or trusted/ that cannot be read: a
// dangling link and a FIFO deny root too; a file or folder of mode 0 only
// others. Each may hide a CRL, so each stops the load by name.
struct UnreadableEntry {
  const char* name;
  // Spoils the folder `dir` of the data directory; the path it names.
  std::function<std::string(const std::string& dir)> spoil;
  bool deniesRoot;
};

std::vector<UnreadableEntry> UnreadableEntries() {
  return {
      {"a dangling link",
       [](const std::string& dir) {
         const std::string path = dir + "/copied.crl.pem";
         EXPECT_EQ(::symlink("/nonexistent/copied.crl.pem", path.c_str()), 0);
         return path;
       },
       true},
      {"a FIFO",
       [](const std::string& dir) {
         const std::string path = dir + "/pipe.pem";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       true},
      {"a file of mode 0",
       [](const std::string& dir) {
         const std::string path = WriteTemp(dir, "closed.pem", "");
         EXPECT_EQ(::chmod(path.c_str(), 0), 0);
         return path;
       },
       false},
      {"a folder of mode 0",
       [](const std::string& dir) {
         EXPECT_EQ(::chmod(dir.c_str(), 0), 0);
         return dir;
       },
       false},
  };
}

TEST(TrustStore, AnEntryThatCannotBeReadStopsTheStartByName) {
  const bool root = ::geteuid() == 0;
  for (const char* folder : {"crl", "trusted"}) {
    for (const UnreadableEntry& entry : UnreadableEntries()) {
      if (root && !entry.deniesRoot) continue;
      SCOPED_TRACE(std::string(folder) + ": " + entry.name);
      std::string named;
      ServerOptions options = EcServer();
      options.beforeServe = [&](const std::string& dataDir) {
        const std::string dir = dataDir + "/" + folder;
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_TRUE(WriteCrl(dataDir, dir + "/root.crl.pem", 4242));
        named = entry.spoil(dir);
      };
      ServerProcess server(options);
      EXPECT_FALSE(server.Started());
      EXPECT_NE(server.Failure().find(named), std::string::npos) << server.Failure();
      Shell("chmod -R u+rwx '" + server.DataDir() + "'");
    }
  }
}

// The CRL that revokes a certificate stays in force through reloads that
// meet an entry they cannot read, and the loop that reloads goes on
// accepting; a link to a regular file is read as the file.
TEST(TrustStore, AReloadThatMeetsAnUnreadableEntryKeepsTheRevocation) {
  ServerProcess server(EcServer());
  const long serial = 4343;
  std::string cert;
  ASSERT_NO_FATAL_FAILURE(IssueOnStartedServer(server, serial, &cert));
  const std::string crlDir = server.DataDir() + "/crl";
  const std::string kept = server.DataDir() + "/kept.crl.pem";
  ASSERT_EQ(::mkdir(crlDir.c_str(), 0700), 0);
  ASSERT_TRUE(WriteCrl(server.DataDir(), kept, serial));
  const std::string crl = crlDir + "/root.crl.pem";
  ASSERT_EQ(::symlink(kept.c_str(), crl.c_str()), 0);
  server.Signal(SIGHUP);
  ASSERT_TRUE(LogShows(server, "reloaded ", 1)) << server.Log();
  auto validation = [&] {
    ClientSession client(server);
    EXPECT_EQ(client.openCode(), 0) << client.ErrorText();
    return SOF_ValidateCert(client.handle(), cert.c_str(), client.Error());
  };
  ASSERT_EQ(validation(), kRevoked);

  const bool root = ::geteuid() == 0;
  int failures = 0;
  for (const UnreadableEntry& entry : UnreadableEntries()) {
    if (root && !entry.deniesRoot) continue;
    SCOPED_TRACE(entry.name);
    // The CRL itself turned unreadable, as a copy the server may not read.
    ASSERT_EQ(std::remove(crl.c_str()), 0);
    const std::string named = entry.spoil(crlDir);
    server.Signal(SIGHUP);
    ASSERT_TRUE(LogShows(server, "reload failed: ", ++failures)) << server.Log();
    const std::string log = server.Log();
    EXPECT_NE(log.find(named, log.rfind("reload failed: ")), std::string::npos) << log;
    EXPECT_EQ(validation(), kRevoked);
    Shell("chmod u+rwx '" + crlDir + "' && rm -f '" + named + "'");
    ASSERT_EQ(::symlink(kept.c_str(), crl.c_str()), 0);
  }
}

// The TLS certificate is read again at each reload, on the loop that
// accepts: a FIFO in its place fails that reload, and new connections are
// still accepted with the certificate in force.
TEST(Reload, ATlsCertificateThatIsAFifoFailsTheReloadAndTheServerGoesOn) {
  ServerOptions options = EcServer();
  options.tls = true;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string cert = server.DataDir() + "/tls.pem";
  ASSERT_EQ(std::remove(cert.c_str()), 0);
  ASSERT_EQ(::mkfifo(cert.c_str(), 0600), 0);
  server.Signal(SIGHUP);
  ASSERT_TRUE(LogShows(server, "reload failed: ", 1)) << server.Log();
  EXPECT_NE(server.Log().find(cert + " is not a regular file"), std::string::npos) << server.Log();
  ClientSession client(server);
  EXPECT_EQ(client.openCode(), 0) << client.ErrorText();
  EXPECT_EQ(SOF_GenRandom(client.handle(), 8, client.Output(), client.Error()), 0)
      << client.ErrorText();
}

// The token's PIN file is a secret as a key file is: named with its mode
// once, though all three keys name it.
TEST(TokenKeys, APinFileOthersMayReadIsNamedOnce) {
  ServerOptions options;
  options.tokenKeys = true;
  options.beforeServe = [](const std::string& dataDir) {
    ASSERT_EQ(::chmod((dataDir + "/../pin").c_str(), 0644), 0);
  };
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string line = "warn: " + server.PinFile() + " has mode 0644";
  ASSERT_TRUE(server.LogShows("serving ")) << server.Log();
  const std::string log = server.Log();
  const std::size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

TEST(Version, IsPrintedWithStatusZero) {
  std::string out;
  ASSERT_EQ(Shell(ServerBinary() + " --version", &out), 0);
  EXPECT_EQ(out.rfind("tarsel-server ", 0), 0u) << out;
  // Asks for some digit and no particular number, so a new release does not break the test.
  EXPECT_NE(out.find_first_of("0123456789"), std::string::npos) << out;
}

TEST(ConfigFile, SetsWhatNoFlagGaveAndStopsOnABadLine) {
  auto withConfig = [](const std::string& text) {
    // Captures the text by value because the callback runs after withConfig has returned and its
    // parameter is gone.
    return [text](const std::string& dataDir) { WriteTemp(dataDir, "server.conf", text); };
  };
  {
    ServerOptions options;
    options.beforeServe = withConfig("# texts for a terminal\ntext-encoding = utf-8\n");
    ServerProcess server(options);
    ASSERT_TRUE(server.Started()) << server.Failure();
    ClientSession client(server);
    ASSERT_EQ(client.openCode(), 0);
    // The request is too long on purpose: the call is made for its error text, which shows the
    // encoding in use. 21 is kBadRandomLength.
    EXPECT_EQ(SOF_GenRandom(client.handle(), 70000, client.Output(), client.Error()), 21);
    EXPECT_EQ(client.ErrorText().rfind("随机数长度无效 (random length out of range)", 0), 0u)
        << client.ErrorText();
  }
  {
    // The flag wins over the file.
    ServerOptions options;
    options.beforeServe = withConfig("text-encoding = utf-8\n");
    options.serveArgs = {"--text-encoding", "gbk"};
    ServerProcess server(options);
    ASSERT_TRUE(server.Started()) << server.Failure();
    ClientSession client(server);
    ASSERT_EQ(client.openCode(), 0);
    EXPECT_EQ(SOF_GenRandom(client.handle(), 70000, client.Output(), client.Error()), 21);
    // These bytes differ from the start of the UTF-8 message above, so they show that gbk from the
    // flag was used although the file says utf-8.
    EXPECT_EQ(client.ErrorText().rfind("\xcb\xe6\xbb\xfa\xca\xfd", 0), 0u) << client.ErrorText();
  }
  // In turn: a value out of range, a line without "=", an unknown name, and a flag that the file
  // may not set.
  for (const char* bad :
       {"workers = 0\n", "listen 127.0.0.1:1\n", "colour = blue\n", "data-dir = /tmp\n"}) {
    SCOPED_TRACE(bad);
    ServerOptions options;
    // The comment in front puts the bad line second, and the expected "server.conf:2:" shows that
    // comment lines are counted too.
    options.beforeServe = withConfig(std::string("# fine\n") + bad);
    ServerProcess server(options);
    EXPECT_FALSE(server.Started());
    EXPECT_NE(server.Failure().find("server.conf:2:"), std::string::npos) << server.Failure();
  }
}

}  // namespace
}  // namespace tarsel::testing
