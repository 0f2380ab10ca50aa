/*
 * Starts a child with fork and execve, joined to the caller by three pipes for its standard input,
 * output and error. One poll loop then sends the input, gathers both outputs into the ToolRun and
 * applies the time limits. The loop ends when both outputs reach end of file or the deadline
 * passes; only then is the child reaped and its status read.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tarsel::testing {
namespace {

constexpr auto kLongestRun = std::chrono::seconds(60);

struct Pipe {
  int fds[2] = {-1, -1};
  // Close-on-exec makes execve drop the child's copies of the pipe ends; the dup2 copies on 0, 1
  // and 2 lack the flag and stay open. A child still holding the write end of its own input would
  // never see it end.
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() { Close(fds[0]); }
  void CloseWrite() { Close(fds[1]); }
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& input,
                   std::chrono::milliseconds stopAfter) {
  // A tool that exits before reading its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  ToolRun run;
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText = {"PATH=/usr/bin:/bin"};
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> argv;
  std::vector<char*> envp;
  // These pointers lead into argvText and envText, so neither vector may change from here until
  // execve.
  for (std::string& arg : argvText) argv.push_back(arg.data());
  for (std::string& entry : envText) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  Pipe in;
  Pipe out;
  Pipe err;
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    ::dup2(in.fds[0], STDIN_FILENO);
    ::dup2(out.fds[1], STDOUT_FILENO);
    ::dup2(err.fds[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  // Standard input is written while the outputs are read, so that neither
  // side waits on a full pipe.
  std::size_t written = 0;
  if (input.empty()) in.CloseWrite();
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + kLongestRun;
  bool stopped = false;
  while ((out.fds[0] >= 0 || err.fds[0] >= 0) && std::chrono::steady_clock::now() < deadline) {
    if (!stopped && stopAfter.count() > 0 &&
        std::chrono::steady_clock::now() > started + stopAfter) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
    // poll skips a descriptor of -1 and leaves its revents 0, so closed ends can keep their slots.
    // The 100 ms limit brings a quiet run back to the time checks.
    pollfd fds[3] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}, {in.fds[1], POLLOUT, 0}};
    if (::poll(fds, 3, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char bytes[4096];
      const ssize_t count = ::read(fds[i].fd, bytes, sizeof bytes);
      if (count > 0) {
        (i == 0 ? run.out : run.err).append(bytes, static_cast<std::size_t>(count));
      } else {
        (i == 0 ? out : err).CloseRead();
      }
    }
    if (fds[2].revents != 0) {
      const ssize_t count = ::write(in.fds[1], input.data() + written, input.size() - written);
      if (count > 0) written += static_cast<std::size_t>(count);
      if (count <= 0 || written == input.size()) in.CloseWrite();
    }
  }
  in.CloseWrite();
  int status = 0;
  // An output still open here means that the deadline ended the loop.
  if (out.fds[0] >= 0 || err.fds[0] >= 0) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // Death by a signal gives -1; a program that could not be executed gives 127.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace tarsel::testing
