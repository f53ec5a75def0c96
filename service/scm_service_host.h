#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/timer_table_host.h"

namespace halvyn {

// The Windows host: the service's timers on one thread (the service thread), stop and pause
// requests from the control handler through an event. Under the service control manager it
// reports SERVICE_START_PENDING (with wait hints and a moving check point) until the start-up
// pass has run, SERVICE_RUNNING after; a stop between cycles ends the loop at once, one during
// a cycle reports SERVICE_STOP_PENDING while the cycle finishes. Without a service manager
// (--once, a console run) it reports nothing and Ctrl+C stops it.
class WindowsServiceHost : public TimerTableHost<std::chrono::steady_clock::time_point> {
 public:
  // `status`: the handle from RegisterServiceCtrlHandlerExW, or nullptr in a console.
  explicit WindowsServiceHost(SERVICE_STATUS_HANDLE status = nullptr);
  ~WindowsServiceHost() override;
  WindowsServiceHost(const WindowsServiceHost&) = delete;
  WindowsServiceHost& operator=(const WindowsServiceHost&) = delete;

  db::DateTime now() const override { return db::DateTime::now(); }

  // Runs timers until a stop request; returns the exit status (0 after a stop request).
  int run();

  // From the control handler (any thread). Returns the handler's answer.
  DWORD control(DWORD code);

  // Tells the service control manager the service has stopped with `exit_code` (0: success,
  // else a service-specific exit code). Nothing in a console.
  void reportStopped(int exit_code);

  // For Ctrl+C in a console.
  void requestStopFromOutside();

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point timerNow() const override { return Clock::now(); }

  void report(DWORD state, DWORD wait_hint_ms = 0);
  void startHeartbeat(DWORD state, DWORD wait_hint_ms);
  void stopHeartbeat();
  void stopHeartbeatLocked();  // with heartbeat_mutex_ held
  void fireGuarded(Timer& t);

  SERVICE_STATUS_HANDLE status_handle_;
  HANDLE wake_ = nullptr;  // set on stop, pause and continue requests
  std::mutex status_mutex_;
  SERVICE_STATUS status_{};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> in_handler_{false};
  bool started_ = false;        // the start-up pass has run (SERVICE_RUNNING reported)
  std::mutex heartbeat_mutex_;  // start and stop of the heartbeat come from two threads
  std::thread heartbeat_;
  HANDLE heartbeat_stop_ = nullptr;
};

}  // namespace halvyn
