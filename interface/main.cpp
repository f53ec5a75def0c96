// HalvynInterface: the settings window of the sync service.
#include <QTimer>
#include <cstring>
#include <iostream>

#include "common/host_environment.h"
#include "interface/Dialogs.h"
#include "interface/Login.h"
#include "interface/MainUnit.h"

namespace {

struct CommandLine {
  bool ok = true;
  std::string grab;  // --grab FILE: render the window into a PNG and end
};

constexpr const char* kUsage =
    "Usage: HalvynInterface [--home DIR] [--grab FILE.png]\n"
    "  --home DIR   the home folder (paths.ini, ExcMagic.Log); default: the program's folder\n"
    "               (/var/lib/halvyn for the installed program)\n"
    "  --grab FILE  show the window, refresh both views, save a picture of it and end\n";

CommandLine readCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--home") == 0 && has_value) {
      halvyn::setHomeFolderOverride(argv[++i]);
    } else if (std::strcmp(argv[i], "--grab") == 0 && has_value) {
      line.grab = argv[++i];
    } else {
      line.ok = false;
    }
  }
  return line;
}

// For --grab: nothing waits for a person; messages and errors go to stderr and the login
// dialog is left unconfirmed.
class ConsoleSink : public halvyn::DialogSink {
 public:
  void showMessage(QWidget*, const QString& text) override {
    std::cerr << text.toStdString() << "\n";
  }
  void showApplicationError(QWidget*, const QString& text) override {
    std::cerr << "Application Error! " << text.toStdString() << "\n";
  }
  bool execLogin(halvyn::TfmLogin&) override { return false; }
};

}  // namespace

// --help and --version answer before the application connects to a display, so they work
// over ssh and in scripts.
static void answerWithoutDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      std::exit(0);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "HalvynInterface " << HALVYN_VERSION << "\n";
      std::exit(0);
    }
  }
}

int main(int argc, char** argv) {
  answerWithoutDisplay(argc, argv);
  halvyn::HalvynApplication app(argc, argv);
  const CommandLine line = readCommandLine(argc, argv);
  if (!line.ok) {
    std::cerr << kUsage;
    return 2;
  }
  ConsoleSink console;
  if (!line.grab.empty()) halvyn::setDialogSink(&console);

  halvyn::TForm1 form;
  form.guarded("FormCreate", [&form] { form.FormCreate(); });
  if (form.terminated()) return 0;
  form.createDataModule();
  form.show();
  if (!line.grab.empty()) {
    QTimer::singleShot(0, &form, [&form, &line] {
      form.btnWebRefresh->click();
      const bool saved = form.grab().save(QString::fromStdString(line.grab));
      if (!saved) std::cerr << "Cannot write " << line.grab << "\n";
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
