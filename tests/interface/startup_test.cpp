/*
 * Drives the main window's start-up through the shared interface fixture and checks what it
 * reports, shows and stores. Most tests first build the site with build() or completeSite(),
 * optionally script the login dialog through sink.login, and then call start(). They then read
 * back the prompt count, notices and errors the sink collected, the window's widgets, and the
 * settings store. That store is machineFile() in machine-settings mode and pathsIni() after
 * useFileMode(). Any store edits must be written before start(), because start-up reads them.
 * RecoveryPrompt runs one scenario against each of the two stores.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <algorithm>
#include <fstream>

#include "common/crypt.h"
#include "common/machine_settings.h"
#include "tests/interface/interface_fixture.h"

namespace halvyn::testing {
namespace {

using Texts = std::vector<std::string>;

// Linear search that is true when the name occurs at least once; an empty list gives false.
bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Only the hosted password is supplied, so the single dialog answer leaves the IP address and port
// empty and produces two notices. The hosted connection string stays unset, yet the boxes still
// show the hosted database, login and password.
TEST_F(InterfaceTest, FirstRunAsksForTheServerThenReportsAddressAndPort) {
  schema::LocalOptions local;
  local.hosted_password = kHostedPassword;
  build(local);
  // The answer fields are, in order, server, database, login, password and Windows authentication.
  // The login is left empty here, which is why LOGIN is expected to be stored empty below.
  sink.login = answer({sqliteFolder(), "Crib", "", "local-pw", /*win_auth=*/true});

  TForm1& window = start();

  EXPECT_EQ(sink.logins, 1);
  EXPECT_EQ(sink.messages, (Texts{"Need to edit IP address!", "Need to edit PortNo!"}));
  EXPECT_TRUE(sink.errors.empty());
  EXPECT_TRUE(window.lblPort->isVisible());
  EXPECT_TRUE(window.missing());
  EXPECT_EQ(HostedConnectionString, "");
  EXPECT_EQ(window.edDatabase->text(), "Hosted");
  EXPECT_EQ(window.edlogin->text(), "halvyn");
  EXPECT_EQ(window.edPassword->text(), kHostedPassword);

  auto stored = machineFile();
  EXPECT_EQ(stored->readString("Paths", "SERVER", "?"), sqliteFolder());
  EXPECT_EQ(stored->readString("Paths", "DATABASENAME", "?"), "Crib");
  // The password is stored scrambled, so the comparison is against Crypt of the typed text and not
  // the text itself.
  EXPECT_EQ(stored->readString("Paths", "PASSWORD", "?"), Crypt("local-pw"));
  EXPECT_EQ(stored->readString("Paths", "WinAuth", "?"), "1");
  // The "?" default tells a key written as empty apart from an absent key, so each of these keys
  // must exist with an empty value.
  for (const char* empty : {"IPADDRESS", "PortNo", "Reports", "Custom", "Images", "LOGIN"})
    EXPECT_EQ(stored->readString("Paths", empty, "?"), "") << empty;
  // The stored lastpolled is hex; the test only requires that it parses, not that it holds a
  // particular time.
  EXPECT_TRUE(lastpolledFromHex(stored->readString("Paths", "lastpolled", "")).has_value());
}

// In machine-settings mode, dismissing the first-run dialog still stores its answers and does not
// end the program. File mode, tested below, does the opposite.
TEST_F(InterfaceTest, MachineSettingsFirstRunIsStoredEvenWithoutOk) {
  build();
  // The sixth field is the OK flag; false stands for a dismissed dialog.
  sink.login = answer({sqliteFolder(), "Crib", "sa", "", false, /*ok=*/false});
  TForm1& window = start();
  EXPECT_FALSE(window.terminated());
  EXPECT_EQ(machineFile()->readString("Paths", "LOGIN", ""), "sa");
  // Settings incomplete: the service buttons keep their designed state.
  EXPECT_FALSE(window.btnInstall->isEnabled());
  EXPECT_TRUE(window.btnStart->isEnabled());
  EXPECT_TRUE(window.btnStop->isEnabled());
}

// This runs twelve cases: each WinAuth spelling, including an absent key (nullptr), in both
// storage modes. Only the exact text "1" turns Windows authentication on, and start-up rewrites
// the key as "1" or "0".
TEST_F(InterfaceTest, OnlyWinAuthOneSelectsWindowsAuthentication) {
  build();
  for (bool files : {false, true}) {
    for (const char* value : std::vector<const char*>{"1", "yes", "true", "0", "", nullptr}) {
      SCOPED_TRACE(std::string(files ? "file mode " : "machine settings ") +
                   (value ? value : "(absent)"));
      if (files)
        useFileMode();
      else
        useMachineSettings();
      // Each mode reads its own file name. The file is truncated and rewritten before every start,
      // so an earlier case leaves nothing behind.
      const std::string path = dir.file(files ? "paths.ini" : "paths.conf");
      std::ofstream(path) << "[Paths]\nSERVER=" << sqliteFolder()
                          << "\nDATABASENAME=Crib\nLOGIN=sa\n"
                          << (value ? std::string("WinAuth=") + value + "\n" : "");
      TForm1& window = start();
      EXPECT_TRUE(sink.errors.empty());
      EXPECT_EQ(window.WinAuth, value && std::string(value) == "1");
      EXPECT_EQ(IniFile(path).readString("Paths", "WinAuth", "?"),
                value && std::string(value) == "1" ? "1" : "0");
    }
  }
}

// SERVER=ERROR in paths.ini makes each start show the first-run prompt and then the recovery
// prompt. Because the scripted answer repeats ERROR, the stored server never improves, so two
// starts give four prompts. The other answers are still written.
TEST_F(InterfaceTest, FileModeServerErrorPromptsAtEveryStart) {
  useFileMode();
  build();
  pathsIni()->writeString("Paths", "SERVER", "ERROR");
  sink.login = answer({"ERROR", "Crib", "sa", "pw"});
  start();
  start();
  // At each start the first-run prompt, then the recovery prompt (there is no server ERROR).
  EXPECT_EQ(sink.logins, 4);
  auto ini = pathsIni();
  EXPECT_EQ(ini->readString("Paths", "PASSWORD", ""), Crypt("pw"));
  EXPECT_EQ(ini->readString("Paths", "LOGIN", ""), "sa");
  EXPECT_FALSE(ini->readString("Paths", "lastpolled", "").empty());
}

// In file mode, a first-run dialog without OK terminates the program before SERVER reaches
// paths.ini.
TEST_F(InterfaceTest, FileModeFirstRunWithoutOkEndsTheProgramAndWritesNothing) {
  useFileMode();
  sink.login = answer({"srv", "Crib", "sa", "", false, /*ok=*/false});
  TForm1& window = start();
  EXPECT_TRUE(window.terminated());
  EXPECT_FALSE(pathsIni()->hasKey("Paths", "SERVER"));
}

// After completeSite() nothing is missing, so there are no notices and the port label is hidden.
// The hosted string names the Hosted catalog, the time box shows 30 and both table lists are
// filled. Outbox and TempHst appear only in the upper list, and the web connection stays closed.
TEST_F(InterfaceTest, CompleteStartFillsBoxesListsAndTheHostedString) {
  completeSite();
  // The Station and Sync sections feed the cribs box and the current-crib check box.
  pathsIni()->writeString("Station", "StationNo", "1,2");
  pathsIni()->writeString("Sync", "CurrentCrib", "1");
  TForm1& window = start();

  EXPECT_TRUE(sink.messages.empty());
  EXPECT_TRUE(sink.errors.empty());
  EXPECT_FALSE(window.missing());
  EXPECT_FALSE(window.lblPort->isVisible());
  EXPECT_NE(HostedConnectionString.find("Initial Catalog=Hosted"), std::string::npos);
  EXPECT_EQ(window.edIpAddress->text().toStdString(), sqliteFolder());
  EXPECT_EQ(window.edPort->text(), "0");
  EXPECT_EQ(window.edCribs->text(), "1,2");
  EXPECT_TRUE(window.chbSyncCurrentCrib->isChecked());
  EXPECT_FALSE(window.chbExludeEmpCribs->isChecked());
  EXPECT_EQ(window.edtime->text(), "30");
  EXPECT_TRUE(contains(window.ListBox1, "Outbox"));
  EXPECT_TRUE(contains(window.ListBox2, "Bin"));
  EXPECT_FALSE(contains(window.ListBox2, "Outbox"));
  EXPECT_FALSE(contains(window.ListBox2, "TempHst"));
  EXPECT_FALSE(window.WebConnection.connected());
}

// Blanks one Company credential column at a time, reruns FormCreate on the same form and expects
// exactly that one notice. The hosted string built by the full start must stay unchanged, so a
// missing value does not clear it.
TEST_F(InterfaceTest, EachMissingMarliskValueIsReportedAndKeepsTheHostedString) {
  completeSite();
  start();
  const std::string complete = HostedConnectionString;
  ASSERT_FALSE(complete.empty());
  const std::pair<const char*, const char*> cases[] = {
      {"ASPDataBaseName", "Need to edit Marlisk Database!"},
      {"ASPLoginName", "Need to edit Marlisk Login!"},
      {"ASPPassword", "Need to edit Marlisk Password!"}};
  for (const auto& [column, text] : cases) {
    SCOPED_TRACE(column);
    auto db = local();
    // The original value is saved here and written back at the end of the case, so the next case
    // starts from a complete row.
    const std::string saved = scalar(*db, std::string("select ") + column + " from Company");
    db->execute(std::string("update Company set ") + column + " = ''");
    // Cleared so that only this FormCreate's notices are compared.
    sink.messages.clear();
    form->FormCreate();
    EXPECT_EQ(sink.messages, Texts{text});
    EXPECT_TRUE(form->missing());
    EXPECT_EQ(HostedConnectionString, complete);
    db->execute(std::string("update Company set ") + column + " = ?", {saved});
  }
}

// The recovery prompt shows what is stored and writes the store this mode reads, so the next
// start uses the correction instead of failing the same way; closing it without OK ends the
// program, even with a box emptied.
class RecoveryPrompt : public InterfaceTest {
 protected:
  // Returns the store the current mode reads: paths.ini in file mode, the machine settings
  // otherwise.
  std::unique_ptr<IniFile> store() const { return file_mode ? pathsIni() : machineFile(); }

  // Runs three starts against one store. First, a bad database name brings up the recovery prompt,
  // and its answer fixes the store. Second, the corrected store connects without a prompt. Third,
  // the bad name is set again and the rejected prompt terminates the program.
  void correctsTheStoreInUse() {
    completeSite();
    store()->writeString("Paths", "DATABASENAME", "Missing");
    std::vector<std::string> shown;
    // The handler records the five values the dialog shows, then answers with the shown server and
    // the real database name.
    sink.login = [&shown](TfmLogin& dialog) {
      for (QLineEdit* box : {dialog.Edit1, dialog.Edit2, dialog.Edit5, dialog.edPortNo})
        shown.push_back(box->text().toStdString());
      shown.push_back(dialog.winAuth());
      return answer({dialog.server(), "Crib", "", "", true})(dialog);
    };
    TForm1& window = start();

    ASSERT_EQ(sink.messages.size(), 1u);  // the connect error's own text
    EXPECT_EQ(sink.logins, 1);
    // Edit1 and Edit5 both show the server folder, Edit2 shows the bad name, edPortNo shows the
    // stored port 0 and the authentication flag reads "1".
    EXPECT_EQ(shown, (Texts{sqliteFolder(), "Missing", sqliteFolder(), "0", "1"}));
    // The sequence then stops at the Company row, for the general error handler.
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_NE(sink.errors[0].find("Company"), std::string::npos);
    EXPECT_FALSE(window.terminated());
    EXPECT_EQ(store()->readString("Paths", "DATABASENAME", ""), "Crib");
    EXPECT_EQ(store()->readString("Paths", "IPADDRESS", ""), sqliteFolder());

    // The next start connects: no prompt.
    sink.login = nullptr;
    // Reset so the second start's prompts and notices are counted on their own.
    sink.logins = 0;
    sink.messages.clear();
    start();
    EXPECT_EQ(sink.logins, 0);
    EXPECT_FALSE(form->terminated());

    store()->writeString("Paths", "DATABASENAME", "Missing");
    sink.messages.clear();
    sink.login = [](TfmLogin& dialog) {
      // The server box is emptied before the rejection; the test expects no complaint about the
      // empty box.
      dialog.Edit1->clear();
      dialog.reject();  // Esc
      return dialog.result() == QDialog::Accepted;
    };
    start();
    EXPECT_EQ(sink.messages.size(), 1u) << "only the connect error; Esc is not refused";
    EXPECT_TRUE(form->terminated());
  }
};

TEST_F(RecoveryPrompt, MachineSettingsModeCorrectsTheMachineSettings) { correctsTheStoreInUse(); }

TEST_F(RecoveryPrompt, FileModeCorrectsPathsIni) {
  useFileMode();
  correctsTheStoreInUse();
}

// IPADDRESS points at a folder that does not exist. The test expects two notices, and the upper
// list stays empty.
TEST_F(InterfaceTest, UnreachableHostedDatabaseIsShownAndRetriedOnce) {
  completeSite();
  machineFile()->writeString("Paths", "IPADDRESS", "sqlite:" + dir.file("no-such-folder"));
  TForm1& window = start();
  EXPECT_EQ(sink.messages.size(), 2u);
  EXPECT_TRUE(window.ListBox1.empty());
  // The string is still set, so showing the window opens the Outbox view, which fails too.
  EXPECT_EQ(sink.errors.size(), 1u);
  EXPECT_FALSE(HostedConnectionString.empty());
}

// guarded runs the callable under the window's error handler and returns false when it throws. The
// password inside the exception text must be absent from both the shown error and ExcMagic.Log,
// while the rest of the message is still logged.
TEST_F(InterfaceTest, UncaughtErrorsAreShownAndLoggedWithoutThePassword) {
  completeSite();
  TForm1& window = start();
  const bool ok = window.guarded("btnTest", [] {
    throw std::runtime_error(std::string("Login failed; password ") + kHostedPassword);
  });
  EXPECT_FALSE(ok);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0].find(kHostedPassword), std::string::npos);
  std::ifstream log(dir.file("ExcMagic.Log"));
  // Reads the whole log; the empty braces form the end-of-stream iterator.
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Login failed"), std::string::npos);
  EXPECT_EQ(text.find(kHostedPassword), std::string::npos);
}

}  // namespace
}  // namespace halvyn::testing
