#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include <ctime>

namespace tarsel::server {

// A failed notification is not the server's failure: systemd then reports
// the unit itself, by its time-outs.
void NotifyReady(const std::string& status) {
  sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
}

// Newer systemd matches the reload to its request by the monotonic clock;
// older ones ignore the field.
void NotifyReloading() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const unsigned long long micros =
      static_cast<unsigned long long>(now.tv_sec) * 1000000ull + now.tv_nsec / 1000;
  sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu", micros);
}

void NotifyStopping() {
  sd_notify(0, "STOPPING=1");
}

}  // namespace tarsel::server
