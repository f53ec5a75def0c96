#pragma once

#include <signal.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include "service/service_host.h"

namespace halvyn {

// The real host: one thread, one loop. Timers count on the monotonic clock; SIGTERM and SIGINT
// arrive through a signalfd and are only looked at between handlers, so a running cycle is
// never interrupted: a stop that comes during a cycle ends the loop right after it.
class PosixServiceHost : public ServiceHost {
 public:
  // Blocks SIGTERM and SIGINT for the calling thread and opens the signalfd that receives them;
  // the destructor restores the signal mask. Throws std::system_error when that fails.
  PosixServiceHost();
  ~PosixServiceHost() override;
  PosixServiceHost(const PosixServiceHost&) = delete;
  PosixServiceHost& operator=(const PosixServiceHost&) = delete;

  void setHandler(TimerId id, std::function<void()> handler) override;
  void setInterval(TimerId id, std::chrono::milliseconds interval) override;
  std::chrono::milliseconds interval(TimerId id) const override;
  void setEnabled(TimerId id, bool enabled) override;
  bool enabled(TimerId id) const override;
  db::DateTime now() const override { return db::DateTime::now(); }
  void requestStop(int exit_code) override;

  // Runs timers until a stop signal or requestStop(); returns the exit status (0 after a
  // signal). Runs forever when nothing is armed and no stop comes (as an idle service does).
  int run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::function<void()> handler;
    std::chrono::milliseconds interval{0};
    Clock::time_point due{};
    bool enabled = false;
  };
  Timer& timer(TimerId id) { return timers_[static_cast<int>(id)]; }
  const Timer& timer(TimerId id) const { return timers_[static_cast<int>(id)]; }
  Timer* nextDue();
  // Waits until `deadline` (forever when absent) or a signal; true when a stop signal came.
  bool waitForSignal(std::optional<Clock::time_point> deadline);

  std::array<Timer, 2> timers_;
  int signal_fd_ = -1;
  sigset_t previous_mask_{};
  std::optional<int> stop_code_;
};

}  // namespace halvyn
