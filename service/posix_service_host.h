#pragma once

#include <signal.h>

#include <chrono>
#include <optional>

#include "service/systemd_notify.h"
#include "service/timer_table_host.h"

namespace halvyn {

// The real host: one thread, one loop. Timers count on the monotonic clock; SIGTERM and SIGINT
// arrive through a signalfd and are only looked at between handlers, so a running cycle is
// never interrupted: a stop that comes during a cycle ends the loop right after it.
// Under systemd (NOTIFY_SOCKET) it reports readiness, status and stopping, and pings the
// watchdog while it waits and around every handler.
class PosixServiceHost : public TimerTableHost<std::chrono::steady_clock::time_point> {
 public:
  // Blocks SIGTERM and SIGINT for the calling thread and opens the signalfd that receives them;
  // the destructor restores the signal mask. Throws std::system_error when that fails.
  PosixServiceHost();
  ~PosixServiceHost() override;
  PosixServiceHost(const PosixServiceHost&) = delete;
  PosixServiceHost& operator=(const PosixServiceHost&) = delete;

  db::DateTime now() const override { return db::DateTime::now(); }
  void reportReady(const std::string& status) override { notifier_.ready(status); }
  void reportStatus(const std::string& status) override { notifier_.status(status); }
  void keepAlive() override;

  // Runs timers until a stop signal or requestStop(); returns the exit status (0 after a
  // signal). Runs forever when nothing is armed and no stop comes (as an idle service does).
  int run();

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point timerNow() const override { return Clock::now(); }
  // Waits until `deadline` (forever when absent) or a signal; true when a stop signal came.
  bool waitForSignal(std::optional<Clock::time_point> deadline);

  // The earlier of the timer's deadline and the next watchdog ping.
  std::optional<Clock::time_point> wakeUp(const Timer* next) const;

  SystemdNotifier notifier_;
  Clock::time_point last_ping_{};
  int signal_fd_ = -1;
  sigset_t previous_mask_{};
};

}  // namespace halvyn
