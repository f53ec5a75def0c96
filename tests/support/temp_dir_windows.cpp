#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace halvyn::testing {

// Under Wine the tests run on the drive that maps the Unix root, so "/tmp/..." names the same
// folder for the program and for the host's ODBC driver, which takes Unix paths.
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = "/tmp/halvyn-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount()) + "-" + std::to_string(counter++);
    if (CreateDirectoryW(std::filesystem::path(path).wstring().c_str(), nullptr)) {
      path_ = path;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace halvyn::testing
