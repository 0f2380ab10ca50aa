// What tarsel-server's exit status says, for supervisors that act on it:
// systemd's RestartPreventExitStatus= stops on the codes a restart cannot
// mend. The man page's EXIT STATUS section is read from this table.
#ifndef TARSEL_SERVER_EXIT_CODES_H
#define TARSEL_SERVER_EXIT_CODES_H

namespace tarsel::server {

struct ExitCode {
  int status;
  const char* meaning;
};

// Every status tarsel-server exits with, in the man page's order.
inline constexpr ExitCode kExitCodes[] = {
    {0,
     "success: serve stopped by SIGINT or SIGTERM, check found nothing wrong, init made the "
     "directory; also --help and --version"},
    {1,
     "a failure of the system or of the moment, which a later start may not meet: a listener "
     "that cannot be bound (an address in use), the event loops; what init, renew or app "
     "refuse or cannot write"},
    {2,
     "usage or configuration: an unknown flag or subcommand, a value out of range, a bad line "
     "or an unreadable server.conf, no listener, a --log-file that cannot be opened"},
    {3,
     "the data directory, a key or a certificate: a missing directory or file, a key that is "
     "not its certificate's, an encrypted key without its pass phrase or with a wrong one, an "
     "unreadable --key-pass-file, trusted/ or crl/ entry, or TLS pair; an --audit-log that "
     "cannot be opened or whose last line is not a whole audit line"},
    {4,
     "the PKCS#11 token: its PIN file unreadable or empty, the module that will not load, the "
     "token not found, or the login refused (a wrong or locked PIN)"},
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitDataDirectory = 3;
inline constexpr int kExitToken = 4;

// Each constant is its row's index, so that the table cannot skip or repeat
// one.
static_assert(kExitCodes[kExitFailure].status == kExitFailure);
static_assert(kExitCodes[kExitUsage].status == kExitUsage);
static_assert(kExitCodes[kExitDataDirectory].status == kExitDataDirectory);
static_assert(kExitCodes[kExitToken].status == kExitToken);
static_assert(sizeof kExitCodes / sizeof kExitCodes[0] == kExitToken + 1);

}  // namespace tarsel::server

#endif
