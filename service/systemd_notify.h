#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace halvyn {

// The service manager's notification protocol (sd_notify): a datagram of "KEY=value" lines to
// the socket named by NOTIFY_SOCKET. Without NOTIFY_SOCKET (not started by systemd) every call
// does nothing.
class SystemdNotifier {
 public:
  // Reads NOTIFY_SOCKET and the watchdog settings (WATCHDOG_USEC, WATCHDOG_PID) once.
  SystemdNotifier();

  void ready(const std::string& status) const;
  void status(const std::string& status) const;
  void stopping() const;
  void watchdog() const;
  // How often the watchdog wants a ping (half its timeout); nothing when no watchdog is set.
  std::optional<std::chrono::microseconds> watchdogPeriod() const { return watchdog_period_; }

 private:
  void send(const std::string& state) const;
  std::optional<std::chrono::microseconds> watchdog_period_;
};

}  // namespace halvyn
