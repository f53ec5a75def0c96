/*
 * Sends sd_notify state strings for readiness, status, stopping and watchdog pings. The
 * constructor reads the watchdog timeout once and halves it into the ping period, and watchdog()
 * sends only when that period exists. Status texts are flattened to one line before they are sent.
 */
#include "service/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace halvyn {

namespace {

// A status is one line: the manager shows it as it is.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

SystemdNotifier::SystemdNotifier() {
  std::uint64_t usec = 0;
  // The 0 argument leaves the watchdog environment variables in place. For example, a 30,000,000
  // µs timeout gives a ping period of 15 s; no timeout leaves the period empty.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
    watchdog_period_ = std::chrono::microseconds(usec / 2);
}

// The result of sd_notify is ignored, so a failed notification never stops the service.
void SystemdNotifier::send(const std::string& state) const { sd_notify(0, state.c_str()); }

void SystemdNotifier::ready(const std::string& status) const {
  send("READY=1\nSTATUS=" + oneLine(status));
}

void SystemdNotifier::status(const std::string& status) const { send("STATUS=" + oneLine(status)); }

void SystemdNotifier::stopping() const { send("STOPPING=1\nSTATUS=stopping"); }

void SystemdNotifier::watchdog() const {
  if (watchdog_period_) send("WATCHDOG=1");
}

}  // namespace halvyn
