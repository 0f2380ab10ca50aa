// What tarsel's exit status says, and which of the server's refusals are a
// verdict ("no, this does not verify") rather than a request it could not do.
#ifndef TARSEL_CLI_EXIT_STATUS_H
#define TARSEL_CLI_EXIT_STATUS_H

#include "tarsel/client.hpp"

namespace tarsel::cli {

constexpr int kExitOk = 0;
constexpr int kExitNo = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;
constexpr int kExitRefused = 4;

// True for the server's codes that answer a verification or validation with
// "invalid": a signature that does not match, content changed, a certificate
// expired, revoked or untrusted, and so on.
bool IsVerdict(int serverCode);

// The exit status of a failed call.
int ExitStatusOf(const tarsel::Error& error);

// The word --json gives for each exit status.
const char* OutcomeName(int exitStatus);

}  // namespace tarsel::cli

#endif
