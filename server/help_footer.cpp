/*
 * Builds the text that follows the command list in the help output, as one string with four
 * blocks: files, signals, exit statuses and examples. The first three go through Entry, which
 * lines up terms and descriptions in two columns, while the examples are only indented. File names
 * come from constants and exit statuses from a table, so those follow the code, but the
 * descriptions are plain text that must be kept true by hand.
 */
#include "help_footer.h"

#include <cstdio>

#include "application_list.h"
#include "data_directory.h"
#include "exit_codes.h"

namespace tarsel::server {
namespace {

// One entry of a block, in CLI11's layout: the term, then the text from
// column 30 (on a line of its own after a long term).
std::string Entry(const std::string& term, const std::string& text) {
  // The two-space indent counts towards the column: SIGHUP gives a lead of 8 characters, padded
  // with 22 spaces.
  const std::string lead = "  " + term;
  // A term of 27 characters still leaves one space before the text; from 28 on there is none, so
  // the text moves to the next line. The text itself is never wrapped.
  if (lead.size() >= 30) return lead + "\n" + std::string(30, ' ') + text + "\n";
  return lead + std::string(30 - lead.size(), ' ') + text + "\n";
}

// DIR is printed literally, as a placeholder for whichever data directory the reader uses.
std::string InDir(const char* name) {
  return std::string("DIR/") + name;
}

// Only the certificate gets the DIR/ prefix, to keep the term short; the key and the .uri file
// that can replace it are in the same directory.
std::string Pair(const char* cert, const char* key, const char* keyUri) {
  return InDir(cert) + ", " + key + " (or " + keyUri + ")";
}

}  // namespace

std::string ServerHelpFooter() {
  std::string text = "Files:\n";
  text += Entry(InDir(kRootCertFile), "The root CA; every certificate below is issued by it");
  text += Entry(InDir(kRootKeyFile),
                "The root CA's key: only init and renew read it, so it may be kept offline while "
                "serving");
  text += Entry(Pair(kSigningCertFile, kSigningKeyFile, kSigningKeyUriFile),
                "The signing pair; a .uri file names a key in a PKCS#11 token (RFC 7512)");
  text += Entry(Pair(kEncryptionCertFile, kEncryptionKeyFile, kEncryptionKeyUriFile),
                "The encryption pair");
  text += Entry(Pair(kTimeStampingCertFile, kTimeStampingKeyFile, kTimeStampingKeyUriFile),
                "The time-stamping pair");
  // Put together without Pair, since the TLS key has no .uri alternative to show.
  text += Entry(InDir(kTlsCertFile) + ", " + kTlsKeyFile, "The TLS listeners' pair");
  text += Entry(InDir(kTokenFile), "The default application's token, which clients open with");
  text += Entry(InDir(kApplicationsFile),
                "The applications (app): each one's families, rate, expiry and tokens' hashes");
  text += Entry(InDir(kConfigFile), "serve's settings, one name = value a line; flags win");
  // The added slash tells the reader that this entry is a directory, as with the two below.
  text += Entry(InDir(kTrustedDir) + "/", "More certificates to trust, PEM or DER");
  text += Entry(InDir(kCrlDir) + "/", "CRLs that validations check, PEM or DER");
  text += Entry(InDir(kRetiredDir) + "/",
                "What renew replaced, NAME-SERIAL.pem and .key; time stamps of a retired "
                "time-stamping certificate still verify");
  // The newline in front leaves a blank line between blocks, since each entry already ends its own
  // line.
  text += "\nSignals:\n";
  text += Entry("SIGHUP",
                "Reload: the key pairs, the TLS pair, trusted/, crl/, applications.json and "
                "app-token are read anew; a set that does not load keeps the old one and the "
                "log says why. The --audit-log file is reopened at its path after a checkpoint");
  text += Entry("SIGTERM, SIGINT",
                "Stop: no new connections, the requests in flight are answered, then exit");
  text += Entry("SIGUSR1", "Reopen the log file (--log-file), as after a rotation");
  text += "\nExit status:\n";
  // A status added to kExitCodes shows up here with no change to this function.
  for (const ExitCode& code : kExitCodes) text += Entry(std::to_string(code.status), code.meaning);
  text += "\nExamples:\n";
  // These skip Entry because a command has no second column; each stays on one line so that it can
  // be copied whole.
  for (const char* example : {
           "tarsel-server init /var/lib/tarsel-server --key-type ec --tls-name pki.example.com",
           "tarsel-server serve --data-dir /var/lib/tarsel-server --listen 127.0.0.1:9000 "
           "--tls-listen 192.0.2.10:9443",
           "tarsel-server renew /var/lib/tarsel-server --cert tls --new-key && systemctl reload "
           "tarsel-server",
           "tarsel-server renew /var/lib/tarsel-server --cert sign --days 10",
       }) {
    text += std::string("  ") + example + "\n";
  }
  return text;
}

}  // namespace tarsel::server
