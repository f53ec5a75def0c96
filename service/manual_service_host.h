#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "service/timer_table_host.h"

namespace halvyn {

// A host whose time only moves when told to: tests and the soak program step it. advance()
// fires each enabled timer whose countdown runs out, one at a time and in order of due time,
// exactly as the real loop would (a handler that disables its own timer is never re-entered).
class ManualServiceHost : public TimerTableHost<std::chrono::milliseconds> {
 public:
  ManualServiceHost();

  db::DateTime now() const override;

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

  // What the service told its manager: the status given with readiness (empty until then),
  // the latest status line, and how many keep-alive pings came.
  void reportReady(const std::string& status) override { ready_status_ = status; }
  void reportStatus(const std::string& status) override { status_ = status; }
  void keepAlive() override { ++keep_alives_; }
  const std::string& readyStatus() const { return ready_status_; }
  const std::string& status() const { return status_; }
  int keepAlives() const { return keep_alives_; }
  int stopCode() const { return stop_code_.value_or(0); }

 private:
  // Timers are due on the elapsed_ scale.
  std::chrono::milliseconds timerNow() const override { return elapsed_; }

  std::string ready_status_, status_;
  int keep_alives_ = 0;
  std::chrono::milliseconds elapsed_{0};
  double clock_base_ole_ = 0;  // wall clock at clock_base_elapsed_
  std::chrono::milliseconds clock_base_elapsed_{0};
};

}  // namespace halvyn
