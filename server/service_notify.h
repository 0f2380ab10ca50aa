// Tells a service manager such as systemd what the server is doing, through
// the socket named in NOTIFY_SOCKET; without that variable every call does
// nothing, so the server behaves the same outside a unit.
#ifndef TARSEL_SERVER_SERVICE_NOTIFY_H
#define TARSEL_SERVER_SERVICE_NOTIFY_H

#include <string>

namespace tarsel::server {

// Listening and serving; `status` is shown beside the unit's state.
void NotifyReady(const std::string& status);
// A reload has begun; NotifyReady follows when it ends, failed or not.
void NotifyReloading();
void NotifyStopping();

}  // namespace tarsel::server

#endif
