#pragma once

#include <functional>
#include <string>
#include <vector>

namespace halvyn::e2e {

// One command-line option of a harness program: a flag, or an option that takes the next
// argument as its value.
struct HarnessOption {
  std::string name;
  bool takes_value = false;
  std::function<void(const std::string& value)> set;
};

// Parses argv against the options; false (with the usage line on standard error) when an
// argument is unknown or a value is missing or not a number where one is needed.
bool parseHarnessOptions(int argc, char** argv, const std::vector<HarnessOption>& options,
                         const std::string& usage);

// Runs the harness: its exit status, or 1 with the error on standard error when it throws.
int runHarness(const std::string& program, const std::function<int()>& run);

}  // namespace halvyn::e2e
