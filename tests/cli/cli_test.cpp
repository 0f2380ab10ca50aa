// The tarsel program against a started tarsel-server: exit statuses, --json,
// standard input, -o FILE and where the token comes from.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>

#include "operation_session.h"
#include "support/server_fixture.h"
#include "tool_process.h"

namespace tarsel::testing {
namespace {

using Env = std::map<std::string, std::string>;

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
    ASSERT_TRUE(server_->Started()) << server_->Failure();
    tokenFile_ = server_->DataDir() + "/app-token";
  }

  // The server from TARSEL_SERVER and a HOME without a token of its own.
  Env BaseEnv() const { return {{"HOME", dir_->Path("")}, {"TARSEL_SERVER", server_->Address()}}; }

  ToolRun Run(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), {"--token-file", tokenFile_});
    return RunTool(args, BaseEnv(), input);
  }

  // The answer of a call that must succeed.
  std::string Answer(const std::vector<std::string>& args, const std::string& input = {}) const {
    const ToolRun run = Run(args, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  const std::string& SignCert() const {
    static const std::string cert = Answer({"server-cert", "sign"});
    return cert;
  }

  static std::unique_ptr<ServerProcess> server_;
  static std::unique_ptr<TempDir> dir_;
  std::string tokenFile_;
};

std::unique_ptr<ServerProcess> Tool::server_;
std::unique_ptr<TempDir> Tool::dir_;

TEST_F(Tool, ExitStatusTellsSuccessFailureAndMisuse) {
  const std::string missing = dir_->Path("missing");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {"success", {"random", "8"}, 0, ""},
      {"server failure", {"validate", "bm90IGEgY2VydA=="}, 1, "from the server: 证书格式错误"},
      {"library failure", {"--server", "127.0.0.1", "random", "8"}, 1, "RC_BAD_ARGUMENT"},
      {"method refused", {"--sign-method", "ROT13", "sign", "x"}, 1, "error 10 from the server"},
      {"unknown subcommand", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {"missing argument", {"sign"}, 2, "DATA is required"},
      {"not a number", {"random", "eight"}, 2, "LENGTH"},
      {"unknown item name",
       {"cert-info", "x", "--type", "shoe-size"},
       2,
       "unknown TYPE 'shoe-size'"},
      {"unreadable @FILE", {"sign", "@" + missing}, 2, missing},
      {"input file missing", {"sign-file", missing}, 2, "is not a readable file"},
      {"standard input twice",
       {"verify", "-", "--cert", "-", "--signature", "s"},
       2,
       "standard input is already"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ToolRun run = Run(row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    if (row.status != 0) {
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST_F(Tool, JsonDescribesAnswersAndFailures) {
  const std::string key = Answer({"random", "16"});
  const std::string sealed = Answer({"encrypt", "-", "--key", key}, std::string("a\0b", 3));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string line;
    // The server's reason after its text is its own: only the start is fixed.
    bool whole = true;
  };
  const Case cases[] = {
      {"text",
       {"get-encrypt-method"},
       0,
       R"({"ok":true,"command":"get-encrypt-method","result":"SM4-CBC"})"},
      // The method options apply to the connection of this one call.
      {"method set first",
       {"--encrypt-method", "AES-128-CBC", "get-encrypt-method"},
       0,
       R"({"ok":true,"command":"get-encrypt-method","result":"AES-128-CBC"})"},
      // A bytes answer comes as base64 too, and also as text when it is UTF-8.
      {"bytes",
       {"decrypt", sealed, "--key", key},
       0,
       R"({"ok":true,"command":"decrypt","result":"a\u0000b","result_base64":"YQBi"})"},
      {"check", {"validate", SignCert()}, 0, R"({"ok":true,"command":"validate"})"},
      {"to a file",
       {"get-sign-method", "-o", dir_->Path("method")},
       0,
       R"({"ok":true,"command":"get-sign-method","output":")" + dir_->Path("method") + "\"}"},
      {"server failure",
       {"set-sign-method", "ROT13"},
       1,
       R"({"ok":false,"command":"set-sign-method","code":10,"origin":"server",)"
       R"("message":"未知的签名算法 (unknown sign method))",
       false},
      {"library failure",
       {"--server", "127.0.0.1:1", "random", "4"},
       1,
       R"({"ok":false,"command":"random","code":102,"origin":"library","name":"RC_CONNECT",)"
       R"("meaning":"the server could not be reached","message":"应用连接远程主机失败"})"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolRun run = Run(args);
    EXPECT_EQ(run.status, row.status) << run.err;
    if (row.whole) {
      EXPECT_EQ(run.out, row.line + "\n");
    } else {
      EXPECT_EQ(run.out.rfind(row.line, 0), 0u) << run.out;
      EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    }
  }
}

TEST_F(Tool, StandardInputAndFilesGiveTheSameBytes) {
  const std::string data("line one\n\0\xFF tail\n", 16);
  const std::string file = dir_->Write("data", data);
  const std::string signature = Answer({"sign", "-"}, data);
  EXPECT_EQ(Answer({"verify", "@" + file, "--cert", SignCert(), "--signature", signature}), "");
  const std::string fileSignature = Answer({"sign-file", "-"}, data);
  EXPECT_EQ(fileSignature, Answer({"sign-file", file}));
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
  const std::string plain = std::string("\0\r\n", 3) + std::string(100000, 'p');
  const std::string input = dir_->Write("plain", plain);
  const std::string sealed = dir_->Path("sealed");
  EXPECT_EQ(Answer({"encrypt-file", input, "--key", key, "-o", sealed}), "");
  EXPECT_EQ(Answer({"decrypt-file", sealed, "--key", key}), plain);
  EXPECT_EQ(Answer({"decrypt-file", "-", "--key", key}, ReadFile(sealed)), plain);

  const std::string signature = dir_->Path("signature");
  EXPECT_EQ(Answer({"sign", "text", "-o", signature}), "");
  EXPECT_EQ(Answer({"verify", "text", "--cert", SignCert(), "--signature", "@" + signature}), "");

  const ToolRun unwritable = Run({"sign", "text", "-o", dir_->Path("no-such-dir/signature")});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
}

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
  };
  const Case cases[] = {
      {"file", {"--token-file", tokenFile_, "random", "4"}, BaseEnv(), 0, ""},
      {"environment", {"random", "4"}, fromEnv, 0, ""},
      {"the file wins", {"--token-file", tokenFile_, "random", "4"}, wrongEnv, 0, ""},
      {"wrong file", {"--token-file", wrongFile, "random", "4"}, fromEnv, 1, "应用令牌不正确"},
      {"wrong environment", {"random", "4"}, wrongEnv, 1, "应用令牌不正确"},
      {"none", {"random", "4"}, BaseEnv(), 2, "no token"},
      {"not on the command line",
       {"--token", server_->Token(), "random", "4"},
       fromEnv,
       2,
       "--token"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ToolRun run = RunTool(row.args, row.env);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
  }
}

// The tool and the server read one token file by one rule: spaces an editor
// left at the end of the line are no part of the token for either.
TEST(TokenFile, TrailingSpacesAreTrimmedAlikeByTheToolAndTheServer) {
  ServerOptions options;
  options.beforeServe = [](const std::string& dataDir) {
    const std::string path = dataDir + "/app-token";
    std::ifstream in(path);
    std::string token;
    std::getline(in, token);
    in.close();
    std::ofstream(path, std::ios::trunc) << token << "  \n";
  };
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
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
  ASSERT_EQ(::symlink(server.DataDir().c_str(), home.Path("tarsel-server").c_str()), 0);
  const Env env = {{"XDG_DATA_HOME", home.Path("")}};
  const std::string tls = server.TlsAddress();

  const ToolRun served = RunTool({"--server", tls, "random", "4"}, env);
  EXPECT_EQ(served.status, 0) << served.err;
  // A leaf is no anchor: the chain to it cannot be built.
  const ToolRun leaf =
      RunTool({"--server", tls, "--ca-file", server.DataDir() + "/tls.pem", "random", "4"}, env);
  EXPECT_EQ(leaf.status, 1);
  EXPECT_NE(leaf.err.find("102"), std::string::npos) << leaf.err;
  const ToolRun missing =
      RunTool({"--server", tls, "--ca-file", home.Path("none.pem"), "random", "4"}, env);
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.pem"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tarsel::testing
