/*
 * Runs the single-threaded service loop. run() asks nextDue() for the earliest timer, then waits
 * in ppoll on the signalfd until that timer's due time or the next watchdog ping. It fires the
 * timer only if the timer is still enabled and due. The signal mask set by the constructor must
 * stay in force while run() waits, since only blocked signals are delivered to the signalfd.
 */
#include "service/posix_service_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace halvyn {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

PosixServiceHost::PosixServiceHost() {
  const sigset_t set = stopSignals();
  if (sigprocmask(SIG_BLOCK, &set, &previous_mask_) != 0)
    throw std::system_error(errno, std::generic_category(), "block stop signals");
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    const int error = errno;
    // Restores the mask before throwing, since the destructor does not run for a constructor that
    // throws.
    sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
    throw std::system_error(error, std::generic_category(), "signalfd");
  }
}

PosixServiceHost::~PosixServiceHost() {
  if (signal_fd_ >= 0) close(signal_fd_);
  sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
}

bool PosixServiceHost::waitForSignal(std::optional<Clock::time_point> deadline) {
  for (;;) {
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline) {
      // A deadline already past becomes a zero timeout, so ppoll returns at once.
      const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &ts;
    }
    pollfd pfd{signal_fd_, POLLIN, 0};
    const int rc = ppoll(&pfd, 1, timeout, nullptr);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) throw std::system_error(errno, std::generic_category(), "ppoll");
    if (rc == 0) return false;
    signalfd_siginfo info{};
    // A failed or short read goes round the loop again instead of counting as a stop.
    if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return true;
  }
}

void PosixServiceHost::keepAlive() {
  const auto period = notifier_.watchdogPeriod();
  if (!period) return;
  // Frequent callers (every page of a long cycle) ping a few times a period, not each time.
  const auto now = Clock::now();
  // With a 20 s watchdog period, a ping goes out at most every 5 s.
  if (now - last_ping_ < *period / 4) return;
  last_ping_ = now;
  notifier_.watchdog();
}

std::optional<PosixServiceHost::Clock::time_point> PosixServiceHost::wakeUp(
    const Timer* next) const {
  std::optional<Clock::time_point> at;
  if (next) at = next->due;
  if (const auto period = notifier_.watchdogPeriod()) {
    const auto ping = last_ping_ + *period;
    if (!at || ping < *at) at = ping;
  }
  return at;
}

int PosixServiceHost::run() {
  keepAlive();
  while (!stop_code_) {
    Timer* next = nextDue();
    if (waitForSignal(wakeUp(next))) {
      requestStop(0);
      break;
    }
    keepAlive();
    // Waking for a watchdog ping, before the timer is due, only loops back to recompute.
    if (!next || !next->enabled || next->due > Clock::now()) continue;
    fire(*next);
    keepAlive();
  }
  notifier_.stopping();
  return *stop_code_;
}

}  // namespace halvyn
