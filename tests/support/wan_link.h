#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/db/connection_seam.h"

namespace halvyn::testing {

// A simulated WAN link at the connection seam, for benchmarks and tests: the connections it
// watches (chosen by target, e.g. the hosted catalogue) are delayed by `delay` per round trip and
// counted. A sign-in costs kLoginRoundTrips round trips of delay (a SQL Server pre-login and
// login), counted as an open, not as round trips.
class WanLink : public db::ConnectionSeam {
 public:
  static constexpr int kLoginRoundTrips = 2;

  using Choice = std::function<bool(const db::ConnectionTarget&)>;
  explicit WanLink(Choice watched, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : watched_(std::move(watched)), delay_(delay) {}

  bool watches(const db::ConnectionTarget& target) override { return watched_(target); }
  void opened() override {
    ++opens_;
    wait(kLoginRoundTrips);
  }
  void roundTrip() override {
    ++round_trips_;
    wait(1);
  }

  void setDelay(std::chrono::milliseconds delay) { delay_ = delay; }
  long opens() const { return opens_; }
  long roundTrips() const { return round_trips_; }
  void resetCounts() {
    opens_ = 0;
    round_trips_ = 0;
  }

  // Watches connections whose catalogue is `catalog` (the hosted database's name).
  static Choice catalog(std::string name) {
    return [name = std::move(name)](const db::ConnectionTarget& t) { return t.catalog == name; };
  }

 private:
  void wait(int trips) const {
    const std::chrono::milliseconds delay = delay_;
    if (delay.count() > 0) std::this_thread::sleep_for(delay * trips);
  }

  Choice watched_;
  std::atomic<std::chrono::milliseconds> delay_;
  std::atomic<long> opens_{0};
  std::atomic<long> round_trips_{0};
};

// Installs a link for one scope and removes it after.
class ScopedWanLink {
 public:
  explicit ScopedWanLink(std::shared_ptr<WanLink> link) : link_(std::move(link)) {
    db::setConnectionSeam(link_);
  }
  ~ScopedWanLink() { db::setConnectionSeam(nullptr); }
  ScopedWanLink(const ScopedWanLink&) = delete;
  ScopedWanLink& operator=(const ScopedWanLink&) = delete;
  WanLink& operator*() const { return *link_; }
  WanLink* operator->() const { return link_.get(); }

 private:
  std::shared_ptr<WanLink> link_;
};

}  // namespace halvyn::testing
