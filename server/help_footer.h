// What `tarsel-server --help` says after its commands: the data directory's
// files, the signals, the exit statuses and examples. The man page is made
// from the same text.
#ifndef TARSEL_SERVER_HELP_FOOTER_H
#define TARSEL_SERVER_HELP_FOOTER_H

#include <string>

namespace tarsel::server {

std::string ServerHelpFooter();

}  // namespace tarsel::server

#endif
