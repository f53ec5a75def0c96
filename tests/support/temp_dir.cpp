/*
 * Creates a unique folder under /tmp with mkdtemp, which fills in XXXXXX in place. The destructor
 * removes the folder and its contents, ignoring errors.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace halvyn::testing {

TempDir::TempDir() {
  char pattern[] = "/tmp/halvyn-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace halvyn::testing
