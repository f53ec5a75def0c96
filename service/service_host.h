#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/db/date_time.h"

namespace halvyn {

// The platform seam of the service: the two timers, the clock and stop requests. The real host
// (posix_service_host.h) runs a single-threaded loop; tests use a manual host and step time.
// A timer fires its handler on the loop's thread; a disabled timer never fires; enabling a
// timer restarts its countdown from now.
class ServiceHost {
 public:
  enum class TimerId { Timer1, Timer2 };
  virtual ~ServiceHost() = default;

  virtual void setHandler(TimerId id, std::function<void()> handler) = 0;
  virtual void setInterval(TimerId id, std::chrono::milliseconds interval) = 0;
  virtual std::chrono::milliseconds interval(TimerId id) const = 0;
  virtual void setEnabled(TimerId id, bool enabled) = 0;
  virtual bool enabled(TimerId id) const = 0;

  // Local wall-clock time (for the sync stamps).
  virtual db::DateTime now() const = 0;

  // Asks the loop to end (the service stops) with an exit status.
  virtual void requestStop(int exit_code) = 0;

  // What the service manager is told. A host without a manager to tell ignores them.
  // The start-up pass is over: the service is running (or idle), `status` says which.
  virtual void reportReady(const std::string& status) { (void)status; }
  // A one-line status the manager shows (the last cycle's summary).
  virtual void reportStatus(const std::string& status) { (void)status; }
  // Work is still moving: resets the manager's watchdog during long work.
  virtual void keepAlive() {}
};

}  // namespace halvyn
