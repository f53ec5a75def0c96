#include "service/manual_service_host.h"

#include <algorithm>

namespace halvyn {

ManualServiceHost::ManualServiceHost() { setClock(db::DateTime{2026, 1, 5, 8, 0, 0, 0}); }

db::DateTime ManualServiceHost::now() const {
  const auto ms = (elapsed_ - clock_base_elapsed_).count();
  return db::DateTime::fromOle(clock_base_ole_ + static_cast<double>(ms) / 86400000.0);
}

void ManualServiceHost::setClock(const db::DateTime& wall) {
  clock_base_ole_ = wall.toOle();
  clock_base_elapsed_ = elapsed_;
}

void ManualServiceHost::setHandler(TimerId id, std::function<void()> handler) {
  timer(id).handler = std::move(handler);
}

void ManualServiceHost::setInterval(TimerId id, std::chrono::milliseconds interval) {
  timer(id).interval = interval;
}

std::chrono::milliseconds ManualServiceHost::interval(TimerId id) const {
  return timer(id).interval;
}

void ManualServiceHost::setEnabled(TimerId id, bool enabled) {
  Timer& t = timer(id);
  t.enabled = enabled;
  if (enabled) t.due = elapsed_ + t.interval;
}

bool ManualServiceHost::enabled(TimerId id) const { return timer(id).enabled; }

void ManualServiceHost::requestStop(int exit_code) {
  if (!stop_code_) stop_code_ = exit_code;
}

std::optional<std::chrono::milliseconds> ManualServiceHost::dueIn(TimerId id) const {
  const Timer& t = timer(id);
  if (!t.enabled) return std::nullopt;
  return t.due > elapsed_ ? t.due - elapsed_ : std::chrono::milliseconds(0);
}

int ManualServiceHost::advance(std::chrono::milliseconds by) {
  const auto end = elapsed_ + by;
  int fired = 0;
  while (!stopRequested()) {
    Timer* next = nullptr;
    for (Timer& t : timers_) {
      if (t.enabled && t.due <= end && (!next || t.due < next->due)) next = &t;
    }
    if (!next) break;
    if (next->due > elapsed_) elapsed_ = next->due;
    // A timer keeps running while its handler runs, as a platform timer does; the handler
    // decides whether to disable it. Re-arm before the call so a handler that leaves it
    // enabled fires again one interval later.
    next->due = elapsed_ + std::max(next->interval, std::chrono::milliseconds(1));
    if (next->handler) next->handler();
    ++fired;
  }
  if (end > elapsed_ && !stopRequested()) elapsed_ = end;
  return fired;
}

}  // namespace halvyn
