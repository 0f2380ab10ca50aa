// The exit statuses of tarsel-server, one table that the code and the man
// page read.
#ifndef TARSEL_SERVER_EXIT_CODES_H
#define TARSEL_SERVER_EXIT_CODES_H

namespace tarsel::server {

struct ExitCode {
  int status;
  const char* meaning;
};

// Every status tarsel-server exits with, in the man page's order.
inline constexpr ExitCode kExitCodes[] = {
    {0, "success: a command did its work, or serve stopped on SIGTERM or SIGINT"},
    {1, "refused: the data directory, a file in it or the system does not allow what was asked"},
    {2, "usage: an unknown flag or subcommand, or a value out of range"},
};

inline constexpr int kExitOk = kExitCodes[0].status;
// A refusal for a reason in the data directory or the system.
inline constexpr int kExitRefused = kExitCodes[1].status;
// The server was called wrongly: an unknown flag or a value out of range.
inline constexpr int kExitUsage = kExitCodes[2].status;

}  // namespace tarsel::server

#endif
