/*
 * Drives timers on a simulated millisecond count. The wall clock is an OLE date anchored at one
 * elapsed value, and advance() moves elapsed to each due timer before firing it.
 */
#include "service/manual_service_host.h"

namespace halvyn {

ManualServiceHost::ManualServiceHost() { setClock(db::DateTime{2026, 1, 5, 8, 0, 0, 0}); }

db::DateTime ManualServiceHost::now() const {
  const auto ms = (elapsed_ - clock_base_elapsed_).count();
  // OLE dates count days, so 86,400,000 ms is one day: 90 minutes elapsed adds 0.0625.
  return db::DateTime::fromOle(clock_base_ole_ + static_cast<double>(ms) / 86400000.0);
}

void ManualServiceHost::setClock(const db::DateTime& wall) {
  clock_base_ole_ = wall.toOle();
  clock_base_elapsed_ = elapsed_;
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
    Timer* next = nextDue(end);
    if (!next) break;
    if (next->due > elapsed_) elapsed_ = next->due;
    fire(*next);
    ++fired;
  }
  // After a stop, the clock stays at the last fired timer instead of reaching end.
  if (end > elapsed_ && !stopRequested()) elapsed_ = end;
  return fired;
}

}  // namespace halvyn
