/*
 * Registers `audit verify` and runs it: loads the certificates, hands them with the paths to
 * VerifyAuditFiles, and turns the outcome into text and an exit status. The verdict goes to
 * standard output, and what could not be read to standard error.
 */
#include "audit_command.h"

#include <cstdio>

#include "audit/audit_verify.h"
#include "crypto/keys.h"

namespace tarsel::server {
namespace {

// The help text of `verify` spells these numbers out, so both must change together.
constexpr int kExitIntact = 0;
constexpr int kExitTampered = 1;
constexpr int kExitUsage = 2;

std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// `audit` holds only `verify`, the subcommand that runs.
CLI::App* AddAuditVerify(CLI::App& app) {
  CLI::App* audit = app.add_subcommand("audit", "Work with the audit trail's files");
  audit->require_subcommand(1);
  return audit->add_subcommand(
      "verify",
      "Check audit files' hash chain and checkpoint signatures; exit 0 intact, 1 tampered, 2 "
      "usage");
}

}  // namespace

AuditCommand::AuditCommand(CLI::App& app) : Subcommand(AddAuditVerify(app)) {
  Command()
      ->add_option("PATH", paths_, "Audit files, oldest first, each following the one before")
      ->required();
  Command()
      ->add_option("--cert", certificates_,
                   "PEM certificate of the server's signing key; repeat it for a trail across a "
                   "renew (DIR/sign.pem and DIR/retired/sign-SERIAL.pem)")
      ->required();
}

int AuditCommand::Run() const {
  // Owns the certificates until Run returns; `signers` holds plain pointers to them for the
  // verifier.
  std::vector<X509Ptr> certs;
  std::vector<X509*> signers;
  for (const std::string& path : certificates_) {
    CryptoResult<X509Ptr> cert = ReadCertificatePem(path);
    if (!cert.ok()) {
      std::fprintf(stderr, "tarsel-server: %s\n", cert.reason.c_str());
      return kExitUsage;
    }
    // Taken before the next line moves the owner away; the certificate itself stays where it is.
    signers.push_back(cert.value.get());
    certs.push_back(std::move(cert.value));
  }
  CryptoResult<AuditVerification> checked = VerifyAuditFiles(paths_, signers);
  if (!checked.ok()) {
    std::fprintf(stderr, "tarsel-server: %s\n", checked.reason.c_str());
    return kExitUsage;
  }
  const AuditVerification& result = checked.value;
  const std::string counts = Counted(result.lines, "line", "lines") + " and " +
                             Counted(result.checkpoints, "checkpoint", "checkpoints");
  // The counts leave out the line at fault: if the third line of a single file breaks the chain,
  // two lines were checked before it.
  if (!result.intact()) {
    std::printf("tampered: %s\nchecked %s before it\n", result.finding.c_str(), counts.c_str());
    return kExitTampered;
  }
  std::printf("intact: checked %s in %s\n", counts.c_str(),
              Counted(paths_.size(), "file", "files").c_str());
  // A note, not a fault, so the status stays 0: with seven lines and the last checkpoint at the
  // fifth, it speaks of the last 2 lines.
  if (result.unsignedTail > 0) {
    std::printf("the last %s after the last checkpoint: no signature covers them yet\n",
                Counted(result.unsignedTail, "line comes", "lines come").c_str());
  }
  return kExitIntact;
}

}  // namespace tarsel::server
