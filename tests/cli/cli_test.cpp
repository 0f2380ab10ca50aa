// The tarsel program against a started tarsel-server: exit statuses, --json,
// DER, texts, standard input, -o FILE and where the token and keys come from.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "operation_session.h"
#include "support/scripted_peer.h"
#include "support/server_fixture.h"
#include "tool_process.h"
#include "unit/loopback_pair.h"

namespace tarsel::testing {
namespace {

using Env = std::map<std::string, std::string>;

// Names come in readdir order, unsorted and without the dot entries, so callers compare against an
// empty or one-name list or only count them. A directory that cannot be opened gives an empty
// list, the same as one with nothing in it; a check for emptiness therefore needs a directory
// known to exist.
std::vector<std::string> FilesIn(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  for (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr; entry != nullptr;
       entry = ::readdir(dir)) {
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
      names.push_back(entry->d_name);
    }
  }
  if (dir != nullptr) ::closedir(dir);
  return names;
}

// The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits.
// stat follows symbolic links, and a path that is gone gives 0, so a file that vanishes between
// being listed and being asked about simply fails to match an expected mode.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// One server and one scratch directory serve the whole suite, since starting a server for each
// test would be slow. Files written through dir_ stay for later tests, so names there must not
// clash in a way that matters, and a test that checks what a directory contains makes a TempDir of
// its own.
class Tool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    dir_ = std::make_unique<TempDir>();
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }

  void SetUp() override {
    // Whether the server came up is asked here and not in SetUpTestSuite: a fatal failure in SetUp
    // keeps the test's body from running, and each test then reports the server's own failure
    // text.
    ASSERT_TRUE(server_->Started()) << server_->Failure();
    tokenFile_ = server_->DataDir() + "/app-token";
  }

  // The server from TARSEL_SERVER, a HOME without a token of its own and a
  // UTF-8 locale.
  Env BaseEnv() const {
    return {{"HOME", dir_->Path("")}, {"TARSEL_SERVER", server_->Address()}, {"LC_ALL", "C.UTF-8"}};
  }

  // The token option goes in front, so args may begin with further global options or with the
  // subcommand itself. Entries of extra replace those of the same name from BaseEnv. A test about
  // where the token comes from has to call RunTool directly, because this method names the token
  // file every time.
  ToolRun Run(std::vector<std::string> args, const std::string& input = {},
              const Env& extra = {}) const {
    args.insert(args.begin(), {"--token-file", tokenFile_});
    Env env = BaseEnv();
    for (const auto& [name, value] : extra) env[name] = value;
    return RunTool(args, env, input);
  }

  // The answer of a call that must succeed.
  std::string Answer(const std::vector<std::string>& args, const std::string& input = {}) const {
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value:
    // after a failure the test goes on with whatever was printed. Standard error must be empty
    // too, so a mere warning on a successful call counts as a failure.
    const ToolRun run = Run(args, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  const std::string& SignCert() const {
    // Fetched at the first use and kept until the program ends, which holds as long as the suite
    // talks to one server. The tests below that start their own servers must not use it, as the
    // certificate belongs to the shared one.
    static const std::string cert = Answer({"server-cert", "sign"});
    return cert;
  }

  static std::unique_ptr<ServerProcess> server_;
  static std::unique_ptr<TempDir> dir_;
  std::string tokenFile_;
};

std::unique_ptr<ServerProcess> Tool::server_;
std::unique_ptr<TempDir> Tool::dir_;

// The rows fix the meaning of the statuses: 0 for an answer, 1 for a negative verdict on a
// signature or certificate, 2 for misuse or a local file that cannot be used, 3 when no answer
// could be had from the server, 4 for a refused method or a malformed object. Scripts depend on
// these numbers, so changing one breaks callers.
TEST_F(Tool, ExitStatusTellsVerdictsMisuseUnreachableAndRefusals) {
  // Path only forms a name; nothing creates this file, and the rows for unreadable input rely on
  // that.
  const std::string missing = dir_->Path("missing");
  const std::string signature = Answer({"sign", "text"});
  const std::string input = dir_->Write("input", "input");
  const std::string unwritable = dir_->Path("no-such-dir/out");
  const std::string key = Answer({"random", "16"});
  // Given no script, this peer never replies, so a call that gets as far as the network ends with
  // RC_TIMEOUT and status 3 after its one second. A row that expects 2 against the same peer thus
  // proves that the mistake was found earlier.
  ScriptedPeer silent;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  };
  // The untrusted certificate is the real one with its character 40 exchanged: an A becomes B, and
  // anything else becomes A. The character is certain to differ while the text keeps its length
  // and stays in the base64 alphabet, so the result is 1, a verdict, and not the 4 of a malformed
  // certificate.
  const Case cases[] = {
      {"success", {"random", "8"}, 0, ""},
      {"signature mismatch",
       {"verify", "other text", "--cert", SignCert(), "--signature", signature},
       1,
       "error 52 from the server: 验证签名失败"},
      {"untrusted certificate",
       {"validate",
        SignCert().substr(0, 40) + (SignCert()[40] == 'A' ? "B" : "A") + SignCert().substr(41)},
       1,
       "from the server"},
      {"malformed certificate", {"validate", "bm90IGEgY2VydA=="}, 4, "证书格式错误"},
      {"method refused", {"--sign-method", "ROT13", "sign", "x"}, 4, "error 10 from the server"},
      {"server down", {"--server", "127.0.0.1:1", "random", "8"}, 3, "RC_CONNECT"},
      {"server silent",
       {"--server", silent.address(), "--timeout", "1", "random", "8"},
       3,
       "RC_TIMEOUT"},
      {"address without a port", {"--server", "127.0.0.1", "random", "8"}, 2, "expected HOST:PORT"},
      {"port above 65535", {"--server", "127.0.0.1:70000", "random", "8"}, 2, "expected HOST:PORT"},
      {"port with letters", {"--server", "[::1]:9000abc", "random", "8"}, 2, "expected HOST:PORT"},
      {"unknown subcommand", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {"unknown option without a command", {"-X"}, 2, "unknown option '-X'"},
      {"version by its short flag", {"-V"}, 0, ""},
      {"no timeout",
       {"--timeout", "0", "random", "8"},
       2,
       "--timeout: expected a whole number of seconds, 1 or more"},
      {"missing argument", {"sign"}, 2, "DATA is required"},
      {"not a number", {"random", "eight"}, 2, "LENGTH"},
      {"no random bytes", {"random", "0"}, 2, "LENGTH"},
      {"too many random bytes", {"random", "65537"}, 2, "LENGTH"},
      {"unknown item name",
       {"cert-info", "x", "--type", "shoe-size"},
       2,
       "unknown TYPE 'shoe-size'"},
      {"unreadable @FILE", {"sign", "@" + missing}, 2, missing},
      {"input file missing", {"sign-file", missing}, 2, "is not a readable file"},
      {"unwritable output", {"sign", "x", "-o", unwritable}, 2, "cannot write"},
      // Checked before the connect: a silent server would make these 3.
      {"unwritable output of a file answer",
       {"--server", silent.address(), "--timeout", "1", "encrypt-file", input, "--key",
        "AAAAAAAAAAAAAAAAAAAAAA==", "-o", unwritable},
       2,
       "cannot write " + unwritable},
      {"unwritable output of a file's signature",
       {"--server", silent.address(), "--timeout", "1", "sign-file", input, "-o", unwritable},
       2,
       "cannot write"},
      {"output is a directory", {"sign", "x", "-o", dir_->Path("")}, 2, "Is a directory"},
      // A device is written as it is; a full one fails the call as an unwritable file.
      {"text answer into a full device",
       {"sign", "x", "-o", "/dev/full"},
       2,
       "cannot write /dev/full: No space left on device"},
      {"file answer into a full device",
       {"encrypt-file", input, "--key", key, "-o", "/dev/full"},
       2,
       "error 107 (RC_FILE_OPEN)"},
      {"standard input twice",
       {"verify", "-", "--cert", "-", "--signature", "s"},
       2,
       "standard input is already"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ToolRun run = Run(row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    // An empty err is found at position 0 of any string, so the rows that leave it empty check
    // nothing on standard error.
    EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    // A failed call must leave standard output empty, or a pipeline could take a piece of an
    // answer for the whole. Successful rows are not compared, since their output, such as random
    // bytes, cannot be known beforehand.
    if (row.status != 0) {
      EXPECT_EQ(run.out, "");
    }
  }
}

// Here the connect itself stays open, which is reported as RC_CONNECT, whereas the silent peer
// above accepts and then yields RC_TIMEOUT. Both end with status 3, so only the name on standard
// error tells them apart.
TEST_F(Tool, TimeoutBoundsAConnectThatIsNeverAnswered) {
  testing_support::UnansweredListener listener;
  ASSERT_TRUE(listener.ok());
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run = Run({"--timeout", "2", "--server",
                           "127.0.0.1:" + std::to_string(listener.port()), "random", "8"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("RC_CONNECT"), std::string::npos) << run.err;
  // The time is taken around the whole process, start-up included, so it may exceed the 2 seconds
  // asked for. The lower bound sits 100 ms below them to allow for coarse timers, and still shows
  // that the tool waited instead of failing at once.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  // Far from the library's own 15 s.
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// Every outcome under --json is one object on one line that a JSON parser
// reads, whatever the bytes of the answer, the paths or the texts.
TEST_F(Tool, JsonIsOneParsableObjectForEveryOutcome) {
  const std::string key = Answer({"random", "16"});
  // The length 3 is needed because a std::string made from a plain literal would stop at the NUL.
  // The bytes 61 00 62 split into the six-bit values 24, 16, 1 and 34, which base64 writes as
  // YQBi, the text the row named bytes expects back.
  const std::string sealed = Answer({"encrypt", "-", "--key", key}, std::string("a\0b", 3));
  // The bytes FF and FE never occur in valid UTF-8, and nlohmann's parser rejects text that is not
  // UTF-8. If the tool copied this path raw into its output, the line would no longer parse.
  const std::string notUtf8Path = dir_->Path("out\xFF\xFE");
  using Json = nlohmann::json;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    int status;
    // nlohmann turns a braced list of pairs that each start with a string into an object, so the
    // rows read as field and value. Fields the tool prints beyond these are not looked at, and a
    // new one does not break the test.
    Json expected;  // these fields, among others
  };
  const Case cases[] = {
      {"text", {"get-encrypt-method"}, {}, 0, {{"ok", true}, {"result", "SM4-CBC"}}},
      {"method set first",
       {"--encrypt-method", "AES-128-CBC", "get-encrypt-method"},
       {},
       0,
       {{"result", "AES-128-CBC"}}},
      {"bytes", {"decrypt", sealed, "--key", key}, {}, 0, {{"result_base64", "YQBi"}}},
      {"check", {"validate", SignCert()}, {}, 0, {{"ok", true}, {"command", "validate"}}},
      {"not a UTF-8 path", {"sign", "x", "-o", notUtf8Path}, {}, 0, {{"ok", true}}},
      {"verdict",
       {"verify", "x", "--cert", SignCert(), "--signature", Answer({"sign", "y"})},
       {},
       1,
       {{"ok", false}, {"outcome", "invalid"}, {"code", 52}, {"origin", "server"}}},
      {"refusal",
       {"set-sign-method", "ROT13"},
       {},
       4,
       {{"outcome", "refused"}, {"code", 10}, {"origin", "server"}}},
      {"unreachable",
       {"--server", "127.0.0.1:1", "random", "4"},
       {},
       3,
       {{"outcome", "unreachable"},
        {"code", 102},
        {"name", "RC_CONNECT"},
        {"message", "应用连接远程主机失败"}}},
      {"usage",
       {"random", "0"},
       {},
       2,
       {{"ok", false}, {"outcome", "usage"}, {"command", "random"}}},
      {"unknown option", {"random", "4", "--frob"}, {}, 2, {{"outcome", "usage"}}},
      {"unknown command", {"frobnicate"}, {}, 2, {{"outcome", "usage"}}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolRun run = Run(args, {}, row.env);
    EXPECT_EQ(run.status, row.status) << run.err;
    // The first newline has to be the last character, which rules out both a second line and a
    // missing line end. Empty output slips through, because npos equals 0 - 1 in size_t, and is
    // caught by the is_object check that follows.
    ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    // With exceptions turned off, a text that does not parse becomes a discarded value, which is
    // no object. The test then fails with the raw output in its message and not with a thrown
    // exception.
    const Json line = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(line.is_object()) << run.out;
    for (const auto& [field, value] : row.expected.items()) {
      // A field that is absent is read as null, which differs from the expected values in the
      // table, so it is reported like a wrong one.
      EXPECT_EQ(line.value(field, Json()), value) << field << " in " << run.out;
    }
  }
}

TEST_F(Tool, JsonGivesTextAnswersAsTextAndBytesAsBase64Once) {
  const std::string key = Answer({"random", "16"});
  // Puts --json in front as a global option and goes through Answer, so these calls must also
  // succeed with nothing on standard error before their output is parsed.
  const auto result = [&](const std::vector<std::string>& args) {
    std::vector<std::string> json = {"--json"};
    json.insert(json.end(), args.begin(), args.end());
    return nlohmann::json::parse(Answer(json), nullptr, false);
  };
  // The base64 ciphertext and signature are texts: given once, as they are.
  const auto encrypted = result({"encrypt", "hello", "--key", key});
  EXPECT_FALSE(encrypted.contains("result_base64"));
  // Decrypting the field's text shows that it is usable exactly as given, with no second layer of
  // base64 around it.
  EXPECT_EQ(Answer({"decrypt", encrypted.value("result", ""), "--key", key}), "hello");
  const std::string file = dir_->Write("to-sign", "signed bytes");
  const auto signature = result({"sign-file", file});
  EXPECT_FALSE(signature.contains("result_base64"));
  EXPECT_EQ(
      Run({"verify-file", file, "--cert", SignCert(), "--signature", signature.value("result", "")})
          .status,
      0);
  // Bytes that are no text come as base64 only.
  const std::string binary = Answer({"encrypt", "-", "--key", key}, std::string("\xFF\x00", 2));
  const auto decrypted = result({"decrypt", binary, "--key", key});
  EXPECT_FALSE(decrypted.contains("result"));
  // The bytes FF 00 give the six-bit values 63, 48 and 0, that is /, w and A, and one = fills the
  // group of four.
  EXPECT_EQ(decrypted.value("result_base64", ""), "/wA=");
}

// What openssl writes and reads (DER) and what the server speaks (base64)
// are both accepted; --der gives DER back.
TEST_F(Tool, DerObjectsRoundTripThroughOpenssl) {
  const std::string minutes = dir_->Write("minutes.txt", "minutes of the meeting\n");
  const std::string query = dir_->Path("minutes.tsq");
  // The query is made by openssl and not by the tool, so both sides of the exchange are checked
  // against an independent implementation. The -cert option asks for the signer's certificate
  // inside the reply.
  const ToolRun made = RunProgram(
      "/usr/bin/openssl", {"ts", "-query", "-data", minutes, "-sha256", "-cert", "-out", query});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string reply = dir_->Path("minutes.tsr");
  EXPECT_EQ(Answer({"ts-response", "@" + query, "--der", "-o", reply}), "");
  // This first read only has to succeed in taking the token out of the reply. The status line is
  // looked for in the second read, which prints the whole reply without -token_out.
  const ToolRun read =
      RunProgram("/usr/bin/openssl", {"ts", "-reply", "-in", reply, "-text", "-token_out"});
  EXPECT_EQ(read.status, 0) << read.err;
  const ToolRun status = RunProgram("/usr/bin/openssl", {"ts", "-reply", "-in", reply, "-text"});
  EXPECT_NE(status.out.find("Status: Granted."), std::string::npos) << status.out << status.err;
  // The same DER file is handed back to the tool by @, so ts-verify has to accept raw bytes where
  // it would otherwise get base64.
  EXPECT_EQ(Run({"ts-verify", "@" + minutes, "--response", "@" + reply}).status, 0);

  // A request of tarsel's own, as DER, read back by openssl.
  const std::string ownQuery = dir_->Path("own.tsq");
  EXPECT_EQ(Answer({"ts-request", "@" + minutes, "--der", "-o", ownQuery}), "");
  const ToolRun parsed = RunProgram("/usr/bin/openssl", {"ts", "-query", "-in", ownQuery, "-text"});
  EXPECT_NE(parsed.out.find("Hash Algorithm: sha256"), std::string::npos) << parsed.err;

  // One certificate, as DER and as base64, reads the same.
  const std::string der = Answer({"server-cert", "sign", "--der"});
  ASSERT_FALSE(der.empty());
  // 30 is the DER tag of a SEQUENCE, with which a certificate starts. Its top six bits are 12, so
  // the base64 form would start with an M; the check thus tells whether --der had any effect.
  EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);
  EXPECT_EQ(Answer({"cert-info", "-", "-t", "subject-cn"}, der),
            Answer({"cert-info", SignCert(), "-t", "subject-cn"}));
  // The signed data holds its own content and certificates as far as p7-verify needs them: nothing
  // but the DER on standard input is passed to the check.
  const std::string signedData = Answer({"p7-sign", "order 42", "--der"});
  EXPECT_EQ(Run({"p7-verify", "-"}, signedData).status, 0);
}

// A server that writes UTF-8 and one that writes GBK both read right without
// --text-encoding; a locale without those characters gets '?', not raw bytes.
TEST(ToolTexts, MessagesAreInTheLocalesEncodingWhateverTheServerWrites) {
  // The encoding is an option given when the server starts, so each round needs a server of its
  // own and cannot use the one shared by the Tool suite.
  for (const char* encoding : {"gbk", "utf-8"}) {
    SCOPED_TRACE(encoding);
    ServerOptions options;
    options.serveArgs = {"--text-encoding", encoding};
    ServerProcess server(options);
    ASSERT_TRUE(server.Started()) << server.Failure();
    const std::vector<std::string> args = {"--token-file", server.DataDir() + "/app-token",
                                           "set-sign-method", "ROT13"};
    Env env = {{"TARSEL_SERVER", server.Address()}, {"LC_ALL", "C.UTF-8"}};
    const ToolRun utf8 = RunTool(args, env);
    EXPECT_EQ(utf8.status, 4);
    EXPECT_NE(utf8.err.find("未知的签名算法 (unknown sign method)"), std::string::npos) << utf8.err;
    // The Chinese message has seven characters, and seven question marks are expected: one for
    // each character, not for each of its 21 bytes in UTF-8 or 14 in GBK. The English part in
    // brackets is plain ASCII and must come through unchanged.
    env["LC_ALL"] = "C";
    const ToolRun ascii = RunTool(args, env);
    EXPECT_NE(ascii.err.find("error 10 from the server: ??????? (unknown sign method)"),
              std::string::npos)
        << ascii.err;
  }
}

TEST_F(Tool, StandardInputAndFilesGiveTheSameBytes) {
  // The NUL and the byte FF would show up any handling of the input as a C string or as UTF-8
  // text. The explicit length keeps the constructor from stopping at the NUL.
  const std::string data("line one\n\0\xFF tail\n", 16);
  const std::string file = dir_->Write("data", data);
  const std::string signature = Answer({"sign", "-"}, data);
  EXPECT_EQ(Answer({"verify", "@" + file, "--cert", SignCert(), "--signature", signature}), "");
  const std::string fileSignature = Answer({"sign-file", "-"}, data);
  // Two separate calls are compared as texts, which works only while signing the same bytes twice
  // gives the same signature. A default method that mixes in a fresh random value would need a
  // verify here instead.
  EXPECT_EQ(fileSignature, Answer({"sign-file", file}));
  // The data comes from the file and the certificate from standard input, which can serve just one
  // argument in a call.
  EXPECT_EQ(
      Run({"verify-file", file, "--cert", "-", "--signature", fileSignature}, SignCert()).status,
      0);
  // The file's bytes exactly: one byte less no longer verifies.
  EXPECT_EQ(
      Run({"verify", data.substr(0, 15), "--cert", SignCert(), "--signature", signature}).status,
      1);
}

TEST_F(Tool, OutputFilesHoldTheExactAnswer) {
  const std::string key = Answer({"random", "16"});
  // 100003 bytes in all. The first three, NUL, CR and LF, would be lost or altered by string
  // handling or line end conversion, and the long run after them is far more than a single small
  // buffer holds.
  const std::string plain = std::string("\0\r\n", 3) + std::string(100000, 'p');
  const std::string input = dir_->Write("plain", plain);
  const std::string sealed = dir_->Path("sealed");
  EXPECT_EQ(Answer({"encrypt-file", input, "--key", key, "-o", sealed}), "");
  EXPECT_EQ(Answer({"decrypt-file", sealed, "--key", key}), plain);
  // Feeding the sealed file through standard input gives the same plaintext as naming it, so the
  // file that -o wrote is complete and has nothing added to it.
  EXPECT_EQ(Answer({"decrypt-file", "-", "--key", key}, ReadFile(sealed)), plain);

  const std::string signature = dir_->Path("signature");
  EXPECT_EQ(Answer({"sign", "text", "-o", signature}), "");
  // The signature goes back in through @ just as -o wrote it, so the two forms must fit together
  // without any trimming by the user.
  EXPECT_EQ(Answer({"verify", "text", "--cert", SignCert(), "--signature", "@" + signature}), "");

  const ToolRun unwritable = Run({"sign", "text", "-o", dir_->Path("no-such-dir/signature")});
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
}

// Under -o FILE the final name holds the whole answer or what it held before:
// while the answer is awaited only a 0600 temporary file beside it exists, a
// signal removes that, and a whole answer takes the name and its mode.
TEST_F(Tool, AnOutputFileIsWholeOrAbsent) {
  // A directory of its own, because the test judges by the full list of names in it, and dir_
  // collects the files of other tests.
  const TempDir out;
  const std::string key = Answer({"random", "16"});
  const std::string input = dir_->Write("whole.plain", "plain");
  const std::string target = out.Path("answer");
  // The stream is a temporary object, destroyed at the end of this statement, so the text is
  // flushed and the file closed before the tool runs.
  std::ofstream(target) << "kept";
  // 0640 differs from the temporary file's 0600 and from the 0644 that a umask of 022 would give.
  // Finding it again after the successful call therefore shows that the old file's mode was
  // carried over.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  ScriptedPeer stalled;
  stalled.Script(AcceptOpen());  // and never an answer to the request
  std::atomic<bool> sawTemporary{false};
  // The watcher has to run beside the tool, as the temporary file exists only while the answer is
  // awaited. It gives up after 1400 ms, shortly before the tool is stopped at 1500 ms, and looks
  // every 20 ms until it has seen the file once.
  std::thread watch([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1400);
    while (!sawTemporary && std::chrono::steady_clock::now() < until) {
      for (const std::string& name : FilesIn(out.Path(""))) {
        if (name != "answer" && ModeOf(out.Path(name)) == 0600) sawTemporary = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The tool's own timeout of 30 seconds lies far beyond the 1500 ms after which RunTool stops it,
  // so the signal and not a timeout ends the wait. A status of -1 stands for a run that was
  // stopped that way.
  const ToolRun stopped =
      RunTool({"--token-file", tokenFile_, "--server", stalled.address(), "--timeout", "30",
               "encrypt-file", input, "--key", key, "-o", target},
              BaseEnv(), "", std::chrono::milliseconds(1500));
  // No ASSERT may stand between the start of the thread and this join: returning early would
  // destroy a joinable std::thread, which ends the whole program. After the join the flag is
  // final.
  watch.join();
  EXPECT_EQ(stopped.status, -1) << "the tool was to wait for the stalled server";
  EXPECT_TRUE(sawTemporary);
  // Both halves matter: the list shows that the temporary file went away with the signal, and the
  // content shows that the old file was not truncated when the call began.
  EXPECT_EQ(FilesIn(out.Path("")), std::vector<std::string>{"answer"});
  EXPECT_EQ(ReadFile(target), "kept");

  EXPECT_EQ(Answer({"encrypt-file", input, "--key", key, "-o", target}), "");
  EXPECT_EQ(Answer({"decrypt-file", target, "--key", key}), "plain");
  EXPECT_EQ(ModeOf(target), 0640u);
  const std::string fresh = out.Path("fresh");
  EXPECT_EQ(Answer({"sign", "text", "-o", fresh}), "");
  // The mask can only be read by setting it, so it is cleared and put back at once; a file created
  // in between would get its mode unmasked. With a mask of 022 the expected mode is 0666 without
  // 022, that is 0644, and not the 0600 of the temporary file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(fresh), 0666 & ~mask);

  // A symbolic link stays one, and the file it names gets the answer; a
  // device is written, never replaced.
  const std::string link = out.Path("link");
  ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
  EXPECT_EQ(Answer({"sign", "other text", "-o", link}), "");
  struct stat linkInfo {};
  // lstat looks at the link itself. stat would follow it to the regular file and could not show
  // whether the link had been replaced.
  ASSERT_EQ(::lstat(link.c_str(), &linkInfo), 0);
  EXPECT_TRUE(S_ISLNK(linkInfo.st_mode));
  EXPECT_EQ(Answer({"verify", "other text", "--cert", SignCert(), "--signature", "@" + fresh}), "");
  // The three are answer, fresh and link. A fourth name would be a temporary file left behind by
  // one of the successful calls.
  EXPECT_EQ(FilesIn(out.Path("")).size(), 3u);
  EXPECT_EQ(Answer({"sign", "text", "-o", "/dev/null"}), "");
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  // Putting a finished file in place by rename would turn the device into a regular file wherever
  // the user may write to /dev, for instance when the tests run as root.
  EXPECT_TRUE(S_ISCHR(null.st_mode)) << "/dev/null was replaced";
}

// A server that closes half-way through a file answer: the tool fails, the
// old file stays as it was and nothing is left beside it.
TEST_F(Tool, AnAnswerCutOffLeavesTheOldFileAndNothingBesideIt) {
  const TempDir out;
  const std::string input = dir_->Write("cut.sealed", "sealed");
  const std::string target = out.Path("answer");
  std::ofstream(target) << "kept";
  // A body of 3 MiB, so that the half sent is about 1.5 MiB: a good part of the answer has arrived
  // by the time the connection closes, and the tool has something to discard.
  const std::string frame = ResponseFrame(0, std::string(std::size_t{3} << 20, 'p'));
  ScriptedPeer cut;
  std::vector<PeerStep> steps = AcceptOpen();
  // The request is read before anything is sent, so the peer answers in the order a server would,
  // and the close falls in the middle of the answer and not of the request.
  steps.push_back(ReadFrame());
  steps.push_back(Send(frame.substr(0, frame.size() / 2)));
  steps.push_back(Close());
  cut.Script(steps);
  // The peer's reply is scripted and nothing is decrypted, so neither the input nor the key has to
  // match anything. The 20 seconds only keep a tool that hangs from blocking the test.
  const ToolRun failed = RunTool({"--token-file", tokenFile_, "--server", cut.address(),
                                  "decrypt-file", input, "--key", "a2V5", "-o", target},
                                 BaseEnv(), "", std::chrono::seconds(20));
  EXPECT_EQ(failed.status, 3) << failed.err;
  EXPECT_NE(failed.err.find("RC_RECEIVE"), std::string::npos) << failed.err;
  EXPECT_EQ(FilesIn(out.Path("")), std::vector<std::string>{"answer"});
  EXPECT_EQ(ReadFile(target), "kept");
}

// Each argument in single quotes for the shell that `script` starts.
std::string ShellWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    // The space goes before each word, the first included, so the result can be appended directly
    // to a command; a caller that needs no space in front cuts it off with substr(1).
    line += " '";
    // Nothing can be escaped inside single quotes, so a quote ends the string, adds an escaped
    // quote and opens a new string: it's becomes 'it'\''s'.
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += "'";
  }
  return line;
}

TEST_F(Tool, StandardErrorShowsABarOnlyOnATerminalAndTheTimingOnlyWhenAsked) {
  const std::string key = Answer({"random", "16"});
  // 5 shifted left by 20 is 5242880 bytes, exactly the 5.0 MiB that the timing line and the bar
  // must name.
  const std::string big = dir_->Write("big", std::string(std::size_t{5} << 20, 'b'));
  const std::vector<std::string> encrypt = {"encrypt-file",       big, "--key", key, "-o",
                                            dir_->Path("big.enc")};
  for (const char* flag : {"", "--quiet"}) {
    std::vector<std::string> args = encrypt;
    // The empty flag stands for a call without any. It is left out of the arguments, since passing
    // it on would give the tool an empty word as its first argument.
    if (*flag != '\0') args.insert(args.begin(), flag);
    const ToolRun run = Run(args);
    EXPECT_EQ(run.status, 0) << flag;
    EXPECT_EQ(run.err, "") << flag;
  }

  std::vector<std::string> verbose = encrypt;
  verbose.insert(verbose.begin(), "--verbose");
  const ToolRun timed = Run(verbose);
  EXPECT_EQ(timed.status, 0);
  // The durations vary, so only their form is fixed, while the sizes are literal. regex_match has
  // to cover the whole of standard error, so a bar or another line beside the timing fails the
  // check.
  const std::regex timing(
      "tarsel encrypt-file: connect\\+open [0-9.]+ ms, request sent in [0-9.]+ ms \\(5\\.0 "
      "MiB\\), answer received in [0-9.]+ ms \\(5\\.0 MiB\\)\n");
  EXPECT_TRUE(std::regex_match(timed.err, timing)) << timed.err;
  EXPECT_EQ(Run({"--verbose", "--quiet", "random", "4"}).status, 2);

  // Under a pseudo-terminal the bar is drawn; its last drawing is the whole.
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) for a terminal";
  // The program is named here because script starts a shell command line, not the tool through
  // RunTool; the token file that Run would add must be given as well.
  std::vector<std::string> words = {TARSEL_BINARY, "--token-file", tokenFile_};
  for (const bool quiet : {false, true}) {
    std::vector<std::string> call = words;
    if (quiet) call.push_back("--quiet");
    call.insert(call.end(), encrypt.begin(), encrypt.end());
    // With -q script prints no lines of its own, with -e it returns the status of the command, and
    // -c names that command; the recording goes to /dev/null. The tool's standard output and error
    // share one terminal, so the bar is looked for in run.out.
    const ToolRun run =
        RunProgram("/usr/bin/script", {"-qec", ShellWords(call), "/dev/null"}, BaseEnv());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const bool drawn = run.out.find("sending [########################] 100% 5.0 MiB of 5.0 MiB") !=
                       std::string::npos;
    // One comparison covers both rounds: the finished bar must be there without --quiet and must
    // be missing with it.
    EXPECT_EQ(drawn, !quiet) << run.out;
    EXPECT_EQ(run.out.find("receiving [########################] 100%") != std::string::npos,
              !quiet)
        << run.out;
  }
}

TEST_F(Tool, DerIsNotWrittenToATerminalUnlessForced) {
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) for a terminal";
  // No -o is given, so the DER would go to standard output, which is the pseudo-terminal here.
  const std::vector<std::string> call = {TARSEL_BINARY, "--token-file", tokenFile_,
                                         "server-cert", "root",         "--der"};
  const ToolRun refused =
      RunProgram("/usr/bin/script", {"-qec", ShellWords(call), "/dev/null"}, BaseEnv());
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_NE(refused.out.find("--force"), std::string::npos) << refused.out;
  std::vector<std::string> forced = call;
  forced.push_back("--force");
  const ToolRun written =
      RunProgram("/usr/bin/script", {"-qec", ShellWords(forced), "/dev/null"}, BaseEnv());
  EXPECT_EQ(written.status, 0) << written.out;
  // 30 82 is a SEQUENCE whose length takes two more bytes, as for a certificate of several hundred
  // bytes. Position 0 shows that no message comes first. Only this start is compared, since a
  // terminal normally turns a newline byte into CR LF and would alter the rest.
  EXPECT_EQ(written.out.compare(0, 2, "\x30\x82"), 0) << "a DER certificate begins SEQUENCE";
}

// Where two sources are present, one holds a wrong token, so the status tells which was used. A
// good file with a wrong variable gives 0, and a wrong file with a good variable gives 4: the file
// wins, and there is no falling back to the environment after a refusal.
TEST_F(Tool, TheTokenComesFromItsFileOrTheEnvironmentOnly) {
  const std::string wrongFile = dir_->Write("wrong-token", "not the token\n");
  Env fromEnv = BaseEnv();
  fromEnv["TARSEL_TOKEN"] = server_->Token();
  Env wrongEnv = BaseEnv();
  wrongEnv["TARSEL_TOKEN"] = "not the token";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    int status;
    const char* err;
    // The default lets most rows leave the input out; only the two that read the token from
    // standard input set it.
    std::string input = {};
  };
  const Case cases[] = {
      {"file", {"--token-file", tokenFile_, "random", "4"}, BaseEnv(), 0, ""},
      {"standard input",
       {"--token-file", "-", "random", "4"},
       wrongEnv,
       0,
       "",
       server_->Token() + "\n"},
      {"standard input taken twice",
       {"--token-file", "-", "sign", "-"},
       BaseEnv(),
       2,
       "standard input is already",
       server_->Token() + "\n"},
      {"environment", {"random", "4"}, fromEnv, 0, ""},
      {"the file wins", {"--token-file", tokenFile_, "random", "4"}, wrongEnv, 0, ""},
      {"wrong file", {"--token-file", wrongFile, "random", "4"}, fromEnv, 4, "应用令牌不正确"},
      {"wrong environment", {"random", "4"}, wrongEnv, 4, "应用令牌不正确"},
      {"none", {"random", "4"}, BaseEnv(), 2, "no token"},
      {"not on the command line",
       {"--token", server_->Token(), "random", "4"},
       fromEnv,
       2,
       "--token"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // RunTool is called directly because Run would put --token-file in front and hide the other
    // sources. The row with --token has a good token in its environment, so its status 2 can only
    // come from the option.
    const ToolRun run = RunTool(row.args, row.env, row.input);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
  }
}

TEST_F(Tool, KeysComeFromFilesStandardInputOrTheEnvironment) {
  // One ciphertext is opened with the same key from each source in turn. A wrong or untrimmed key
  // could not give back the text secret, so the output proves that the key arrived intact.
  const std::string key = Answer({"random", "16"});
  const std::string sealed = Answer({"encrypt", "secret", "--key", key});
  // An editor's or echo's final line end is no part of the key.
  const std::string keyFile = dir_->Write("key", key + "\n");
  struct Case {
    const char* name;
    std::vector<std::string> keyArgs;
    Env env;
    std::string input;
    int status;
  };
  // The last two rows get 2, misuse: a variable that is named but unset and a call with no key at
  // all must stop with an error, not go on with an empty key.
  const Case cases[] = {
      {"file", {"--key", "@" + keyFile}, {}, "", 0},
      {"standard input", {"--key", "-"}, {}, key + "\n", 0},
      {"TARSEL_KEY", {}, {{"TARSEL_KEY", key}}, "", 0},
      {"a named variable", {"--key", "env:SEALING_KEY"}, {{"SEALING_KEY", key}}, "", 0},
      {"an unset variable", {"--key", "env:SEALING_KEY"}, {}, "", 2},
      {"none", {}, {}, "", 2},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"decrypt", sealed};
    args.insert(args.end(), row.keyArgs.begin(), row.keyArgs.end());
    const ToolRun run = Run(args, row.input, row.env);
    EXPECT_EQ(run.status, row.status) << run.err;
    if (row.status == 0) {
      EXPECT_EQ(run.out, "secret");
    }
  }
}

// The plaintext of `encrypt-file -` never lands in $TMPDIR, neither when the
// call ends nor when a signal stops it while it waits for the server.
TEST_F(Tool, StandardInputLeavesNoPlaintextBehind) {
  // An empty directory used for nothing but TMPDIR. The outputs go to dir_, so the temporary file
  // that -o makes beside its target does not appear in this list.
  const TempDir tmp;
  const std::string key = Answer({"random", "16"});
  const std::string plain(64 * 1024, 'p');
  const ToolRun done = Run({"encrypt-file", "-", "--key", key, "-o", dir_->Path("sealed")}, plain,
                           {{"TMPDIR", tmp.Path("")}});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(Answer({"decrypt-file", dir_->Path("sealed"), "--key", key}), plain);

  ScriptedPeer silent;
  Env env = BaseEnv();
  env["TMPDIR"] = tmp.Path("");
  // As with the output file above, the 30 second timeout cannot expire before RunTool stops the
  // tool at 1500 ms, so this covers the removal on a signal and not the normal end.
  const ToolRun stopped =
      RunTool({"--token-file", tokenFile_, "--server", silent.address(), "--timeout", "30",
               "encrypt-file", "-", "--key", key, "-o", dir_->Path("never")},
              env, plain, std::chrono::milliseconds(1500));
  EXPECT_EQ(stopped.status, -1) << "the tool was to wait for the silent server";
  // One look at the end covers both runs, because a file left by the first would still be there.
  EXPECT_EQ(FilesIn(tmp.Path("")), std::vector<std::string>());
}

// The tool and the server read one token file by one rule: spaces an editor
// left at the end of the line are no part of the token for either.
TEST(TokenFile, TrailingSpacesAreTrimmedAlikeByTheToolAndTheServer) {
  ServerOptions options;
  // The hook runs when the data directory already holds the token but before the server reads it,
  // so the server starts from the changed file.
  options.beforeServe = [](const std::string& dataDir) {
    const std::string path = dataDir + "/app-token";
    std::ifstream in(path);
    std::string token;
    std::getline(in, token);
    // The file is read to its end and closed before the same path is opened again with trunc.
    // getline has dropped the line end, so the new line is the token, two spaces and a newline.
    in.close();
    std::ofstream(path, std::ios::trunc) << token << "  \n";
  };
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  // Success needs both sides to trim: if just one kept the spaces, the two tokens would differ and
  // the call would be refused.
  const ToolRun run = RunTool({"--token-file", server.DataDir() + "/app-token", "random", "4"},
                              {{"HOME", server.DataDir()}, {"TARSEL_SERVER", server.Address()}});
  EXPECT_EQ(run.status, 0) << run.err;
}

// With only --server tls://..., the token and the root CA both come from
// tarsel-server's default data directory; --ca-file replaces that root.
TEST(TlsServer, TrustsTheDefaultDirectorysRootOrTheCaFileGiven) {
  ServerOptions options;
  options.tls = true;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  TempDir home;
  // The link makes the server's data directory appear as tarsel-server under XDG_DATA_HOME, which
  // is where the tool looks by default. The first call gives neither a token nor a CA file, so it
  // succeeds only if both are found through this link.
  ASSERT_EQ(::symlink(server.DataDir().c_str(), home.Path("tarsel-server").c_str()), 0);
  const Env env = {{"XDG_DATA_HOME", home.Path("")}, {"LC_ALL", "C.UTF-8"}};
  const std::string tls = server.TlsAddress();

  const ToolRun served = RunTool({"--server", tls, "random", "4"}, env);
  EXPECT_EQ(served.status, 0) << served.err;

  // A failed TLS open says which check failed and what to give instead.
  const std::string notPem = home.Write("root.der", std::string("\x30\x82\x01\x0a", 4));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err;  // parts of standard error
  };
  // The statuses separate two kinds of failure: 3 when the connection was tried and the TLS open
  // failed, 2 when the CA file given is missing or holds no certificate and the command line has
  // to be corrected.
  const Case cases[] = {
      // A leaf is no anchor: the chain to it cannot be built.
      {"untrusted",
       {"--server", tls, "--ca-file", server.DataDir() + "/tls.pem", "random", "4"},
       3,
       {"error 102 (RC_CONNECT) from the library: the server's certificate is not trusted - "
        "服务器证书不受信任; give the CA that issued it with --ca-file FILE or TARSEL_CA_FILE"}},
      {"not TLS",
       {"--server", "tls://" + server.PlainAddress(), "random", "4"},
       3,
       {"the TLS handshake failed", "a plain listener is HOST:PORT without tls://"}},
      {"CA file missing",
       {"--server", tls, "--ca-file", home.Path("none.pem"), "random", "4"},
       2,
       {home.Path("none.pem")}},
      {"CA file not PEM",
       {"--server", tls, "--ca-file", notPem, "random", "4"},
       2,
       {"the CA file " + notPem + " holds no PEM certificate"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ToolRun run = RunTool(row.args, env);
    EXPECT_EQ(run.status, row.status) << run.err;
    for (const std::string& part : row.err) {
      EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }
    // The server did answer in these TLS failures, so a general text about an unreachable host
    // would send the user looking in the wrong place.
    EXPECT_EQ(run.err.find("could not be reached"), std::string::npos) << run.err;
  }
  // The sentence that standard error gives in one line is split under --json: the cause goes into
  // meaning and the remedy into hint, so that a program can show them separately.
  const ToolRun json = RunTool(
      {"--json", "--server", tls, "--ca-file", server.DataDir() + "/tls.pem", "random", "4"}, env);
  const auto line = nlohmann::json::parse(json.out);
  EXPECT_EQ(line["meaning"], "the server's certificate is not trusted");
  EXPECT_EQ(line["hint"], "give the CA that issued it with --ca-file FILE or TARSEL_CA_FILE");
}

// The server's TLS certificate replaced by one from its own root that is
// expired or names another host: the tool says which, and what to check.
TEST(TlsServer, AnExpiredOrMisnamedCertificateIsNamed) {
  struct Case {
    const char* name;
    const char* altName;
    const char* days;
    std::string said;
  };
  // Each row spoils one property only. A validity of -1 days ends before it is used while the
  // address is right, and the other certificate is valid for 30 days but made out to a different
  // name.
  const Case cases[] = {
      {"expired", "IP:127.0.0.1", "-1",
       "the server's certificate has expired or is not yet valid - 服务器证书已过期或尚未生效; "
       "check this machine's clock, or renew the server's certificate"},
      {"another host", "DNS:other.example", "30",
       "the server's certificate is for another host - 服务器证书与主机不符; --server must name "
       "the host as the certificate does"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ServerOptions options;
    options.tls = true;
    options.beforeServe = [&row](const std::string& dir) {
      // The request reuses the server's key and is signed by the server's own root, so key and
      // chain still fit and only the date or the name can fail. Without -copy_extensions, openssl
      // x509 would drop the subjectAltName and extendedKeyUsage that the request carries.
      const std::string reissue = "openssl req -new -key " + dir +
                                  "/tls.key -subj /CN=tls -addext subjectAltName=" + row.altName +
                                  " -addext extendedKeyUsage=serverAuth | openssl x509 -req -CA " +
                                  dir + "/root-ca.pem -CAkey " + dir + "/root-ca.key -days " +
                                  row.days + " -copy_extensions copy -out " + dir + "/tls.pem";
      const ToolRun made = RunProgram("/bin/bash", {"-c", reissue});
      // ASSERT leaves only this lambda, not the test, which then goes on to start the server; the
      // failure is recorded all the same.
      ASSERT_EQ(made.status, 0) << made.err;
    };
    ServerProcess server(options);
    ASSERT_TRUE(server.Started()) << server.Failure();
    const ToolRun run =
        RunTool({"--server", server.TlsAddress(), "--token-file", server.DataDir() + "/app-token",
                 "--ca-file", server.DataDir() + "/root-ca.pem", "random", "4"},
                {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace tarsel::testing

namespace tarsel::testing {
namespace {

// The completion script run as bash runs it: COMP_WORDS split at @, : and =
// as bash splits them, COMP_LINE and COMP_POINT, in a directory with
// hello.sig, other and sub/. Replies replace what readline replaces: the
// text after the word's last break character, an @ there included.
TEST(ToolCompletion, OffersWhatGoesWhereTheCursorIsAcrossBashWordBreaks) {
  const TempDir cwd;
  cwd.Write("hello.sig", "");
  cwd.Write("other", "");
  // A directory among the files, so that the replies can show it with a slash at its end.
  ASSERT_EQ(::mkdir(cwd.Path("sub").c_str(), 0700), 0);
  // The cursor is taken to stand at the end of the line: COMP_CWORD is the index of the last piece
  // and COMP_POINT the length of the line. For "tarsel ver" these are 1 and 10. A line that ends
  // in a space needs an empty last piece, as bash would supply.
  const auto complete = [&cwd](const std::string& line, const std::vector<std::string>& pieces) {
    const std::string words = ShellWords(pieces);
    // substr(1) removes the space that ShellWords writes first, as an assignment allows none after
    // its equals sign. The replies are sorted and joined by spaces, so their order does not
    // matter. With no replies printf still prints one empty line, which is why an empty
    // expectation is compared with a lone newline.
    const std::string script =
        "cd" + ShellWords({cwd.Path("")}) +
        " && source <(" TARSEL_BINARY " --bash-completion) && COMP_WORDS=(" + words +
        ") COMP_CWORD=" + std::to_string(pieces.size() - 1) +
        " COMP_LINE=" + ShellWords({line}).substr(1) +
        " COMP_POINT=" + std::to_string(line.size()) +
        " && _tarsel && printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd' '";
    return RunProgram("/bin/bash", {"-c", script}).out;
  };
  struct Case {
    std::string line;
    std::vector<std::string> pieces;  // COMP_WORDS as bash sets them
    std::string replies;
  };
  // Break characters that stand together form one piece: --key=@hel is split into --key, =@ and
  // hel. Only hel and the @ before it are replaced, so the reply is @hello.sig, without the
  // option's name or the equals sign.
  const Case cases[] = {
      {"tarsel ver", {"tarsel", "ver"}, "verify verify-file"},
      {"tarsel --json ts-r", {"tarsel", "--json", "ts-r"}, "ts-request ts-response"},
      {"tarsel verify x --sig", {"tarsel", "verify", "x", "--sig"}, "--signature"},
      {"tarsel ts-response --d", {"tarsel", "ts-response", "--d"}, "--der"},
      // @FILE keeps its @.
      {"tarsel sign @hello.s", {"tarsel", "sign", "@", "hello.s"}, "@hello.sig"},
      {"tarsel sign @", {"tarsel", "sign", "@"}, "@hello.sig @other @sub/"},
      {"tarsel encrypt x --key=@hel",
       {"tarsel", "encrypt", "x", "--key", "=@", "hel"},
       "@hello.sig"},
      // An option's value is not the command, even split at its colon.
      {"tarsel --server 127.0.0.1:9000 ver",
       {"tarsel", "--server", "127.0.0.1", ":", "9000", "ver"},
       "verify verify-file"},
      {"tarsel --server 127.0.0.1:90", {"tarsel", "--server", "127.0.0.1", ":", "90"}, ""},
      // Paths where a path goes; after = only the value is replaced.
      {"tarsel --token-file hel", {"tarsel", "--token-file", "hel"}, "hello.sig"},
      {"tarsel --ca-file=hel", {"tarsel", "--ca-file", "=", "hel"}, "hello.sig"},
      {"tarsel sign-file h", {"tarsel", "sign-file", "h"}, "hello.sig"},
      {"tarsel sign x -o o", {"tarsel", "sign", "x", "-o", "o"}, "other"},
      // Names where a name goes, and no file names for a text or a number.
      {"tarsel server-cert ", {"tarsel", "server-cert", ""}, "encrypt root sign tsa"},
      {"tarsel cert-info x --type subject-c",
       {"tarsel", "cert-info", "x", "--type", "subject-c"},
       "subject-c subject-cn"},
      {"tarsel set-sign-method SM", {"tarsel", "set-sign-method", "SM"}, "SM3withSM2"},
      {"tarsel --text-encoding=g", {"tarsel", "--text-encoding", "=", "g"}, "gbk"},
      {"tarsel --sign-method SHA256withRSA sign h",
       {"tarsel", "--sign-method", "SHA256withRSA", "sign", "h"},
       ""},
      {"tarsel random ", {"tarsel", "random", ""}, ""},
  };
  for (const Case& row : cases) {
    // Only standard output is returned, so an error in the script shows up here as a missing or
    // different reply.
    EXPECT_EQ(complete(row.line, row.pieces), row.replies + "\n") << row.line;
  }
}

}  // namespace
}  // namespace tarsel::testing
