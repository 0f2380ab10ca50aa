/*
 * Binds the renew subcommand's options to a directory and a request, then hands both to
 * RenewCertificate. The constructor only registers the options; the values are there once the
 * command line has been parsed, so Run must come after that. Run maps the result to an exit code,
 * with failures on standard error and success on standard output.
 */
#include "renew_command.h"

#include <cstdio>

#include "exit_codes.h"

namespace tarsel::server {

RenewCommand::RenewCommand(CLI::App& app)
    : Subcommand(app.add_subcommand(
          "renew",
          "Issue a serving certificate anew from the data directory's root CA; the old one is "
          "kept in DIR/retired/, and a running server serves the new one after SIGHUP")) {
  Command()->add_option("DIR", dir_, "The data directory")->required();
  Command()
      ->add_option("--cert", request_.name, "Which certificate: sign, encrypt, tsa or tls")
      ->required()
      ->check(CLI::IsMember({"sign", "encrypt", "tsa", "tls"}));
  // The default shown in the help is the value validDays holds at this moment. Parsing rejects 0
  // and 36501, so Run sees 1 to 36500.
  Command()
      ->add_option("--days", request_.validDays, "Days the new certificate is valid")
      ->capture_default_str()
      ->check(CLI::Range(1L, 36500L));
  Command()->add_flag("--new-key", request_.newKey,
                      "Also a new key of the same type, in a file (refused for a key in a "
                      "PKCS#11 token); the old key is kept in DIR/retired/");
}

int RenewCommand::Run() const {
  TextResult renewed = RenewCertificate(dir_, request_);
  if (!renewed.ok()) {
    std::fprintf(stderr, "tarsel-server: %s\n", renewed.reason.c_str());
    return kExitFailure;
  }
  std::printf(
      "renewed %s for %ld days%s; the old files are in %s/%s; SIGHUP makes a running "
      "server serve it\n",
      renewed.value.c_str(), request_.validDays, request_.newKey ? " with a new key" : "",
      dir_.c_str(), kRetiredDir);
  return kExitOk;
}

}  // namespace tarsel::server
