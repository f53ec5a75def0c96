#include <cstring>
#include <iostream>
#include <string>

namespace {

void printHelp() {
  std::cout << "Usage: HalvynService [--once] [--home DIR] [/install | /uninstall] [--help] "
               "[--version]\n";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printHelp();
      return 0;
    }
    if (arg == "--version") {
      std::cout << "HalvynService " << HALVYN_VERSION << "\n";
      return 0;
    }
  }
  printHelp();
  return 2;
}
