/*
 * Implements the recording dialog sink and the interface test fixture. The sink keeps messages and
 * errors instead of showing them and passes each login dialog to a scripted answer. The fixture
 * points the program at a temporary home folder, computer CRIB1 and a service bus that cannot
 * answer. completeSite writes the connection settings to the store of the current mode, so
 * useFileMode or useMachineSettings must come first. start makes a fresh main window and runs its
 * start-up steps in the program's order.
 */
#include "tests/interface/interface_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "common/host_environment.h"

namespace halvyn::testing {

void RecordingSink::showMessage(QWidget*, const QString& text) {
  messages.push_back(text.toStdString());
}

void RecordingSink::showApplicationError(QWidget*, const QString& text) {
  const std::string line = text.toStdString();
  (line.find("systemd") != std::string::npos ? service_errors : errors).push_back(line);
  std::cerr << "Application Error! " << line << "\n";
}

bool RecordingSink::execLogin(TfmLogin& dialog) {
  ++logins;
  // logins counts every call, even an unexpected one, which fails the test and leaves the dialog
  // unconfirmed.
  if (!login) {
    ADD_FAILURE() << "the login dialog was not expected";
    return false;
  }
  return login(dialog);
}

std::function<bool(TfmLogin&)> answer(const LoginAnswer& typed) {
  return [typed](TfmLogin& dialog) {
    dialog.Edit1->setText(QString::fromStdString(typed.server));
    dialog.Edit2->setText(QString::fromStdString(typed.database));
    dialog.Edit3->setText(QString::fromStdString(typed.login));
    dialog.Edit4->setText(QString::fromStdString(typed.password));
    // The box is clicked, not set, so the dialog's own toggle handling runs, and only when its
    // state differs from the script.
    if (dialog.WinAuth->isChecked() != typed.win_auth) dialog.WinAuth->click();
    if (typed.ok)
      dialog.BitBtn1->click();
    else
      dialog.reject();
    return dialog.result() == QDialog::Accepted;
  };
}

void InterfaceTest::SetUp() {
  setDialogSink(&sink);
  setHomeFolderOverride(dir.path());
  setenv("HALVYN_COMPUTERNAME", "CRIB1", 1);
  // No service manager answers: every complete start-up ends with the service control's error.
  setenv("HALVYN_SYSTEMD_BUS", "unix:path=/nonexistent/halvyn-test-bus", 1);
  useMachineSettings();
}

void InterfaceTest::TearDown() {
  // The window goes while the sink is still installed, so anything it reports on destruction is
  // still recorded.
  form.reset();
  setDialogSink(nullptr);
  setHomeFolderOverride("");
}

void InterfaceTest::useMachineSettings() {
  file_mode = false;
  setenv("HALVYN_MACHINE_SETTINGS", dir.file("paths.conf").c_str(), 1);
}

void InterfaceTest::useFileMode() {
  file_mode = true;
  // A plain file where the settings folder should be makes the machine settings path impossible to
  // create, which puts the program in file mode.
  std::ofstream(dir.file("not-a-folder")) << "a file where the settings folder should be\n";
  setenv("HALVYN_MACHINE_SETTINGS", dir.file("not-a-folder/paths.conf").c_str(), 1);
}

void InterfaceTest::completeSite() {
  schema::LocalOptions local;
  local.hosted_password = kHostedPassword;
  build(local);
  const std::pair<const char*, std::string> values[] = {{"SERVER", sqliteFolder()},
                                                        {"DATABASENAME", "Crib"},
                                                        {"WinAuth", "1"},
                                                        {"IPADDRESS", sqliteFolder()},
                                                        {"PortNo", "0"}};
  std::unique_ptr<IniFile> store = file_mode ? pathsIni() : machineFile();
  for (const auto& [name, value] : values) store->writeString("Paths", name, value);
}

std::unique_ptr<IniFile> InterfaceTest::machineFile() const {
  return std::make_unique<IniFile>(dir.file("paths.conf"), 0600);
}

std::unique_ptr<IniFile> InterfaceTest::pathsIni() const {
  return std::make_unique<IniFile>(dir.file("paths.ini"));
}

TForm1& InterfaceTest::createOnly() {
  form.reset();
  form = std::make_unique<TForm1>();
  return *form;
}

TForm1& InterfaceTest::start() {
  TForm1& window = createOnly();
  window.guarded("FormCreate", [&window] { window.FormCreate(); });
  // The data module and the shown window follow only if FormCreate did not terminate the program.
  if (!window.terminated()) {
    window.createDataModule();
    window.show();
  }
  return window;
}

}  // namespace halvyn::testing
