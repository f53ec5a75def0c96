// HalvynInterface: the settings window of the sync service.
#include <cstring>
#include <iostream>

#include "common/host_environment.h"
#include "interface/Dialogs.h"
#include "interface/MainUnit.h"

namespace {

// --home DIR names another home folder (paths.ini, the exception log). False on a bad command
// line.
bool readCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--home") == 0) {
      if (i + 1 >= argc) return false;
      halvyn::setHomeFolderOverride(argv[++i]);
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "HalvynInterface " << HALVYN_VERSION << "\n";
      std::exit(0);
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << "Usage: HalvynInterface [--home DIR]\n";
      std::exit(0);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  halvyn::HalvynApplication app(argc, argv);
  if (!readCommandLine(argc, argv)) {
    std::cerr << "Usage: HalvynInterface [--home DIR]\n";
    return 2;
  }
  halvyn::TForm1 form;
  form.guarded("FormCreate", [&form] { form.FormCreate(); });
  if (form.terminated()) return 0;
  form.createDataModule();
  form.show();
  return app.exec();
}
