#pragma once

#include <exception>
#include <functional>
#include <string>

#include "tests/interface/service_control_fixture.h"

namespace halvyn::testing {

// The program's stand-in systemd (started before the first test).
FakeSystemd& systemd();

// The text of the exception `action` throws; "" when it throws none.
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace halvyn::testing
