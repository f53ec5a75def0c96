#include <exception>
#include <system_error>

#include "common/exception_log.h"
#include "service/event_log.h"
#include "service/scm_service_host.h"

namespace halvyn {

namespace {

// How long the service control manager should wait before it expects the next check point.
constexpr DWORD kStartWaitHintMs = 30000;
constexpr DWORD kStopWaitHintMs = 30000;
// The check point moves this often while a pending state lasts.
constexpr DWORD kHeartbeatMs = 2000;

}  // namespace

WindowsServiceHost::WindowsServiceHost(SERVICE_STATUS_HANDLE status) : status_handle_(status) {
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  heartbeat_stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake_ || !heartbeat_stop_)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  startHeartbeat(SERVICE_START_PENDING, kStartWaitHintMs);
}

WindowsServiceHost::~WindowsServiceHost() {
  stopHeartbeat();
  CloseHandle(heartbeat_stop_);
  CloseHandle(wake_);
}

void WindowsServiceHost::report(DWORD state, DWORD wait_hint_ms) {
  if (!status_handle_) return;
  std::lock_guard<std::mutex> lock(status_mutex_);
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status_.dwCurrentState = state;
  status_.dwWaitHint = wait_hint_ms;
  status_.dwCheckPoint = pending ? status_.dwCheckPoint + 1 : 0;
  status_.dwControlsAccepted =
      state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_STOPPED
          ? 0
          : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE;
  SetServiceStatus(status_handle_, &status_);
}

// While a pending state lasts, the check point moves on, so the service control manager sees
// progress during a long start-up pass or the last cycle before a stop.
void WindowsServiceHost::startHeartbeat(DWORD state, DWORD wait_hint_ms) {
  std::lock_guard<std::mutex> lock(heartbeat_mutex_);
  stopHeartbeatLocked();
  report(state, wait_hint_ms);
  if (!status_handle_) return;
  ResetEvent(heartbeat_stop_);
  heartbeat_ = std::thread([this, state, wait_hint_ms] {
    while (WaitForSingleObject(heartbeat_stop_, kHeartbeatMs) == WAIT_TIMEOUT)
      report(state, wait_hint_ms);
  });
}

void WindowsServiceHost::stopHeartbeat() {
  std::lock_guard<std::mutex> lock(heartbeat_mutex_);
  stopHeartbeatLocked();
}

void WindowsServiceHost::stopHeartbeatLocked() {
  if (!heartbeat_.joinable()) return;
  SetEvent(heartbeat_stop_);
  heartbeat_.join();
}

DWORD WindowsServiceHost::control(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      requestStopFromOutside();
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
      paused_ = true;
      report(SERVICE_PAUSED);
      SetEvent(wake_);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      paused_ = false;
      report(started_ ? SERVICE_RUNNING : SERVICE_START_PENDING, started_ ? 0 : kStartWaitHintMs);
      SetEvent(wake_);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      report(status_.dwCurrentState, status_.dwWaitHint);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WindowsServiceHost::requestStopFromOutside() {
  if (stop_requested_.exchange(true)) return;
  // A running cycle is finished first: the manager hears that the stop is under way.
  if (in_handler_) startHeartbeat(SERVICE_STOP_PENDING, kStopWaitHintMs);
  SetEvent(wake_);
}

void WindowsServiceHost::reportStopped(int exit_code) {
  stopHeartbeat();
  if (!status_handle_) return;
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_.dwCurrentState = SERVICE_STOPPED;
  status_.dwControlsAccepted = 0;
  status_.dwCheckPoint = 0;
  status_.dwWaitHint = 0;
  status_.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status_.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code);
  SetServiceStatus(status_handle_, &status_);
}

// An error that no step of the module handled is logged, and the loop goes on.
void WindowsServiceHost::fireGuarded(Timer& t) {
  in_handler_ = true;
  try {
    fire(t);
  } catch (const std::exception& e) {
    ExceptionLog::write("HalvynService", e.what());
    writeEventLogError(std::string("HalvynService: ") + e.what());
  }
  in_handler_ = false;
}

int WindowsServiceHost::run() {
  while (!stop_code_ && !stop_requested_) {
    Timer* next = paused_ ? nullptr : nextDue();
    DWORD wait = INFINITE;
    if (next) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(next->due - Clock::now());
      wait = static_cast<DWORD>(std::max<std::int64_t>(0, left.count()));
    }
    if (WaitForSingleObject(wake_, wait) == WAIT_OBJECT_0) continue;
    if (!next || !next->enabled || paused_ || stop_requested_ || next->due > Clock::now()) continue;
    fireGuarded(*next);
    // The start-up pass has run once Timer2 is off: the service counts as running from then.
    if (!started_ && !stop_code_ && !enabled(TimerId::Timer2)) {
      started_ = true;
      stopHeartbeat();
      if (!stop_requested_) report(paused_ ? SERVICE_PAUSED : SERVICE_RUNNING);
    }
  }
  return stop_code_.value_or(0);
}

}  // namespace halvyn
