// The two hosts: the manual one the tests step, and the real loop with its stop signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "service/manual_service_host.h"
#include "service/posix_service_host.h"

namespace halvyn {
namespace {

using namespace std::chrono_literals;
using Timer = ServiceHost::TimerId;

TEST(ManualServiceHost, FiresEnabledTimersInDueOrderAndRestartsTheCountdownOnEnable) {
  ManualServiceHost host;
  std::vector<std::string> fired;
  host.setHandler(Timer::Timer1, [&] { fired.push_back("t1"); });
  host.setHandler(Timer::Timer2, [&] {
    fired.push_back("t2");
    host.setEnabled(Timer::Timer2, false);
  });
  host.setInterval(Timer::Timer1, 5000ms);
  host.setInterval(Timer::Timer2, 3000ms);
  host.setEnabled(Timer::Timer1, true);
  host.setEnabled(Timer::Timer2, true);
  host.advance(4000ms);
  host.setEnabled(Timer::Timer1, true);  // restart: now due at 9 s
  EXPECT_EQ(host.advance(4900ms), 0);
  EXPECT_EQ(host.advance(100ms), 1);
  EXPECT_EQ(fired, (std::vector<std::string>{"t2", "t1"}));
  EXPECT_EQ(host.dueIn(Timer::Timer1), 5000ms);
  EXPECT_FALSE(host.dueIn(Timer::Timer2));
}

TEST(ManualServiceHost, ClockRunsWithAdvance) {
  ManualServiceHost host;
  host.setClock(db::DateTime{2026, 3, 1, 23, 59, 50, 0});
  host.advance(15s);
  EXPECT_EQ(host.now().toIso(), "2026-03-02T00:00:05");
}

// The real loop, with short intervals: a stop signal that arrives while a handler runs takes
// effect once the handler has finished, never in the middle.
TEST(PosixServiceHost, StopDuringACycleWaitsForTheCycle) {
  PosixServiceHost host;
  int cycles = 0;
  bool cycle_finished = false;
  host.setInterval(Timer::Timer1, 1ms);
  host.setHandler(Timer::Timer1, [&] {
    host.setEnabled(Timer::Timer1, false);
    ++cycles;
    raise(SIGTERM);  // to this thread, which blocks it
    usleep(20000);   // the rest of the cycle's work
    cycle_finished = true;
    host.setEnabled(Timer::Timer1, true);
  });
  host.setEnabled(Timer::Timer1, true);
  EXPECT_EQ(host.run(), 0);
  EXPECT_EQ(cycles, 1);
  EXPECT_TRUE(cycle_finished);
}

TEST(PosixServiceHost, StopBetweenCyclesEndsAtOnceAndRequestStopKeepsItsStatus) {
  {
    PosixServiceHost host;
    host.setInterval(Timer::Timer1, std::chrono::hours(1));
    host.setEnabled(Timer::Timer1, true);
    raise(SIGINT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  PosixServiceHost host;
  host.setInterval(Timer::Timer2, 1ms);
  host.setHandler(Timer::Timer2, [&] { host.requestStop(7); });
  host.setEnabled(Timer::Timer2, true);
  EXPECT_EQ(host.run(), 7);
}

}  // namespace
}  // namespace halvyn
