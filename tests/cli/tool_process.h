// Runs a program as a user would: arguments, an environment of the test's
// choosing, bytes on standard input; collects what it wrote.
#ifndef TARSEL_TESTS_CLI_TOOL_PROCESS_H
#define TARSEL_TESTS_CLI_TOOL_PROCESS_H

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tarsel::testing {

struct ToolRun {
  int status = -1;  // the exit status; -1 when killed or not run
  std::string out;
  std::string err;
};

// The environment holds PATH and `env` only, so that nothing of the user's
// own (TARSEL_TOKEN, HOME's token file) leaks in. The run is stopped after
// 60 seconds, or with SIGTERM after `stopAfter` when that is above zero.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {},
                   const std::string& input = {},
                   std::chrono::milliseconds stopAfter = std::chrono::milliseconds(0));

// The tarsel program of this build.
inline ToolRun RunTool(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {},
                       const std::string& input = {},
                       std::chrono::milliseconds stopAfter = std::chrono::milliseconds(0)) {
  return RunProgram(TARSEL_BINARY, args, env, input, stopAfter);
}

}  // namespace tarsel::testing

#endif
