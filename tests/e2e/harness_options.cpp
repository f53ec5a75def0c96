/*
 * Holds the command-line parsing and top-level error handling shared by the harness programs.
 * Options match by exact name, and any exception from a setter or from the harness run becomes a
 * usage line or an error message with a failing status.
 */
#include "tests/e2e/harness_options.h"

#include <exception>
#include <iostream>
#include <stdexcept>

namespace halvyn::e2e {

bool parseHarnessOptions(int argc, char** argv, const std::vector<HarnessOption>& options,
                         const std::string& usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const HarnessOption* found = nullptr;
    for (const HarnessOption& option : options)
      if (option.name == arg) found = &option;
    try {
      // A value option given as the last argument has nothing to take, so it is rejected like an
      // unknown name. A setter that throws, such as std::stoi on text, reaches the same handler.
      if (!found || (found->takes_value && i + 1 >= argc)) throw std::invalid_argument(arg);
      found->set(found->takes_value ? argv[++i] : "");
    } catch (const std::exception&) {
      std::cerr << "usage: " << usage << "\n";
      return false;
    }
  }
  return true;
}

int runHarness(const std::string& program, const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace halvyn::e2e
