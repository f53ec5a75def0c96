#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ini_file.h"
#include "interface/Dialogs.h"
#include "interface/Login.h"
#include "interface/MainUnit.h"
#include "tests/support/schema_fixture.h"

namespace halvyn::testing {

// Records every message and error instead of showing it, and answers the login dialog with a
// script (no script: the dialog was not expected, and the test fails). The tests run without a
// systemd manager, so the service control's error at the end of each complete start-up is
// kept apart from the others.
class RecordingSink : public DialogSink {
 public:
  void showMessage(QWidget*, const QString& text) override;
  void showApplicationError(QWidget*, const QString& text) override;
  bool execLogin(TfmLogin& dialog) override;

  std::vector<std::string> messages;
  std::vector<std::string> errors;
  std::vector<std::string> service_errors;  // texts naming systemd
  std::function<bool(TfmLogin&)> login;
  int logins = 0;
};

// What a user types into the login dialog before pressing OK (or closing it without OK).
struct LoginAnswer {
  std::string server, database, login, password;
  bool win_auth = false;
  bool ok = true;
};
std::function<bool(TfmLogin&)> answer(const LoginAnswer& typed);

// A site in a temporary folder: Crib.db and Hosted.db from the embedded schema, the home folder
// (paths.ini, the exception log), a machine settings file or file mode, computer CRIB1.
class InterfaceTest : public SchemaTest {
 protected:
  static constexpr const char* kHostedPassword = "pw-Hosted-7";

  void SetUp() override;
  void TearDown() override;

  // Machine settings at dir/paths.conf (registry mode), or a path that cannot be created
  // (file mode: paths.ini [Paths]).
  void useMachineSettings();
  void useFileMode();
  // A complete site: both databases, the local server and hosted address stored.
  void completeSite();
  std::string sqliteFolder() const { return "sqlite:" + dir.path(); }

  std::unique_ptr<IniFile> machineFile() const;
  std::unique_ptr<IniFile> pathsIni() const;

  // A new main window, started as the program starts it (FormCreate under the general error
  // handler, the data module, shown).
  TForm1& start();
  TForm1& createOnly();

  RecordingSink sink;
  std::unique_ptr<TForm1> form;
  bool file_mode = false;
};

}  // namespace halvyn::testing
