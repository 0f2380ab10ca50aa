// The C example, run as its users run it, against a started tarsel-server.
#include <gtest/gtest.h>

#include "operation_session.h"
#include "support/server_fixture.h"
#include "tool_process.h"

namespace tarsel::testing {
namespace {

TEST(CExample, SignsVerifiesAndReportsFailuresInUtf8) {
  const ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Failure();
  const TempDir dir;
  // The example takes the path of a token file, not the token itself. This one lies in the data
  // directory of the running server and so holds the token it accepts.
  const std::string token = server.DataDir() + "/app-token";
  const std::string wrongToken = dir.Write("wrong-token", "not the token\n");

  const ToolRun run = RunProgram(EXAMPLE_BINARY, {server.Address(), token, "Invoice 7"});
  EXPECT_EQ(run.status, 0) << run.err;
  // rfind from position 0 can match only at the start, so this must be the first output. A
  // 256-byte signature makes 86 groups of four base64 characters, hence 344.
  EXPECT_EQ(run.out.rfind("signed \"Invoice 7\": 344 characters of base64\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("the signature verifies"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("SOF_VerifySignedData failed: code 52 (server): 验证签名失败"),
            std::string::npos)
      << run.out;

  struct Failure {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  // Status 1 goes with a failed SOF call, whether the server or the library reports it; status 2
  // means the example stopped before any call, over its arguments or an unreadable token file.
  const Failure failures[] = {
      {{server.Address(), wrongToken},
       1,
       "SOF_OpenPKIServer failed: code 3 (server): 应用令牌不正确"},
      {{"127.0.0.1:1", token},
       1,
       "SOF_OpenPKIServer failed: code 102 (library): 应用连接远程主机失败"},
      {{"127.0.0.1", token}, 1, "code 106 (library): 应用调用方法输入参数错误"},
      {{server.Address(), dir.Path("missing")}, 2, "cannot read a token"},
      {{server.Address()}, 2, "usage:"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.err);
    const ToolRun failed = RunProgram(EXAMPLE_BINARY, failure.args);
    EXPECT_EQ(failed.status, failure.status);
    EXPECT_NE(failed.err.find(failure.err), std::string::npos) << failed.err;
  }
}

}  // namespace
}  // namespace tarsel::testing
