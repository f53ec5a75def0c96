#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include "service/service_host.h"

namespace halvyn {

// The timer and stop bookkeeping both hosts share. `TimePoint` is the host's own time scale;
// timerNow() reads it. Enabling a timer restarts its countdown from timerNow().
template <typename TimePoint>
class TimerTableHost : public ServiceHost {
 public:
  void setHandler(TimerId id, std::function<void()> handler) override {
    timer(id).handler = std::move(handler);
  }
  void setInterval(TimerId id, std::chrono::milliseconds interval) override {
    timer(id).interval = interval;
  }
  std::chrono::milliseconds interval(TimerId id) const override { return timer(id).interval; }
  void setEnabled(TimerId id, bool enabled) override {
    Timer& t = timer(id);
    t.enabled = enabled;
    if (enabled) t.due = timerNow() + t.interval;
  }
  bool enabled(TimerId id) const override { return timer(id).enabled; }
  // The first request decides the exit status.
  void requestStop(int exit_code) override {
    if (!stop_code_) stop_code_ = exit_code;
  }

 protected:
  struct Timer {
    std::function<void()> handler;
    std::chrono::milliseconds interval{0};
    TimePoint due{};
    bool enabled = false;
  };

  virtual TimePoint timerNow() const = 0;

  Timer& timer(TimerId id) { return timers_[static_cast<int>(id)]; }
  const Timer& timer(TimerId id) const { return timers_[static_cast<int>(id)]; }

  // The enabled timer due first, if any is due by `not_after` (any time when absent).
  Timer* nextDue(std::optional<TimePoint> not_after = std::nullopt) {
    Timer* next = nullptr;
    for (Timer& t : timers_) {
      if (t.enabled && (!not_after || t.due <= *not_after) && (!next || t.due < next->due)) {
        next = &t;
      }
    }
    return next;
  }

  // Runs the timer's handler. A timer keeps running while its handler runs, as a platform
  // timer does; the handler decides whether to disable it. Re-arming before the call makes a
  // handler that leaves it enabled fire again one interval later.
  void fire(Timer& t) {
    t.due = timerNow() + std::max(t.interval, std::chrono::milliseconds(1));
    if (t.handler) t.handler();
  }

  std::optional<int> stop_code_;

 private:
  std::array<Timer, 2> timers_;
};

}  // namespace halvyn
