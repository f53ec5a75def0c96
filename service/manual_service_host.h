#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include "service/service_host.h"

namespace halvyn {

// A host whose time only moves when told to: tests and the soak program step it. advance()
// fires each enabled timer whose countdown runs out, one at a time and in order of due time,
// exactly as the real loop would (a handler that disables its own timer is never re-entered).
class ManualServiceHost : public ServiceHost {
 public:
  ManualServiceHost();

  void setHandler(TimerId id, std::function<void()> handler) override;
  void setInterval(TimerId id, std::chrono::milliseconds interval) override;
  std::chrono::milliseconds interval(TimerId id) const override;
  void setEnabled(TimerId id, bool enabled) override;
  bool enabled(TimerId id) const override;
  db::DateTime now() const override;
  void requestStop(int exit_code) override;

  // Moves the clock on by `by`, firing every timer that falls due on the way. Returns the
  // number of handlers run. Stops early once a stop was requested.
  int advance(std::chrono::milliseconds by);
  // Time left until the timer fires; nothing when it is disabled.
  std::optional<std::chrono::milliseconds> dueIn(TimerId id) const;
  // Milliseconds since the host was made.
  std::chrono::milliseconds elapsed() const { return elapsed_; }

  // Sets the wall clock to `wall` now; it then runs on with advance().
  void setClock(const db::DateTime& wall);
  bool stopRequested() const { return stop_code_.has_value(); }
  int stopCode() const { return stop_code_.value_or(0); }

 private:
  struct Timer {
    std::function<void()> handler;
    std::chrono::milliseconds interval{0};
    std::chrono::milliseconds due{0};  // on the elapsed_ scale
    bool enabled = false;
  };
  Timer& timer(TimerId id) { return timers_[static_cast<int>(id)]; }
  const Timer& timer(TimerId id) const { return timers_[static_cast<int>(id)]; }

  std::array<Timer, 2> timers_;
  std::chrono::milliseconds elapsed_{0};
  double clock_base_ole_ = 0;  // wall clock at clock_base_elapsed_
  std::chrono::milliseconds clock_base_elapsed_{0};
  std::optional<int> stop_code_;
};

}  // namespace halvyn
