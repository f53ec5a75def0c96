/*
 * Checks that the settings window's Save handler (Button1Click) and its Change button write what
 * was typed to the right stores. The fixture adds a second Company row so that a database update
 * has to reach every row. typeSettings fills every settings field, and expectStored checks all
 * stores. Its address store is the machine file in machine settings mode and paths ini in file
 * mode. Each test builds the window with start(), calls a handler through guarded, then reads
 * sink.errors.
 */
#include <gtest/gtest.h>

#include "common/crypt.h"
#include "tests/interface/interface_fixture.h"

namespace halvyn::testing {
namespace {

class SaveTest : public InterfaceTest {
 protected:
  // A second Company row, so "every row" is seen.
  void addCompanyRow() { local()->execute("insert into Company (CompanyName) values ('Branch')"); }

  // The port is "0" and the address is the SQLite folder. The password holds a non-ASCII letter,
  // so its path through Crypt and the database is checked beyond plain ASCII.
  void typeSettings(TForm1& window) {
    window.edIpAddress->setText(QString::fromStdString(sqliteFolder()));
    window.edPort->setText("0");
    window.edDatabase->setText("Hosted");
    window.edlogin->setText("new-login");
    window.edPassword->setText("new pässword");
    window.edCribs->setText("3,4");
    window.chbSyncCurrentCrib->setChecked(true);
    window.chbExludeEmpCribs->setChecked(true);
  }

  // Only the address and port are read from the given store; the crib flag, the exclusion flag and
  // the station list are always read from paths ini, and the ticked boxes must read "1". The
  // Company query must return exactly two identical rows, each the Crypt of database, login and
  // password joined by "|", which shows every row was updated.
  void expectStored(IniFile& address_store) {
    EXPECT_EQ(address_store.readString("Paths", "IPADDRESS", "?"), sqliteFolder());
    EXPECT_EQ(address_store.readString("Paths", "PortNo", "?"), "0");
    auto ini = pathsIni();
    EXPECT_EQ(ini->readString("Sync", "CurrentCrib", ""), "1");
    EXPECT_EQ(ini->readString("Emp", "ExcludeCrib", ""), "1");
    EXPECT_EQ(ini->readString("Station", "StationNo", ""), "3,4");
    auto db = local();
    EXPECT_EQ(rows(*db, "select ASPDataBaseName, ASPLoginName, ASPPassword from Company"),
              std::vector<std::string>(
                  2, Crypt("Hosted") + "|" + Crypt("new-login") + "|" + Crypt("new pässword")));
  }
};

TEST_F(SaveTest, MachineSettingsModeStoresEverythingAndCompletesTheStart) {
  completeSite();
  // An empty IPADDRESS leaves the site incomplete, so start() stops with missing() true and no
  // hosted connection string, as the asserts require.
  machineFile()->writeString("Paths", "IPADDRESS", "");
  addCompanyRow();
  TForm1& window = start();
  ASSERT_TRUE(window.missing());
  ASSERT_EQ(HostedConnectionString, "");

  typeSettings(window);
  // Cleared so the later emptiness check only sees messages raised by Save.
  sink.messages.clear();
  window.guarded("Button1Click", [&] { window.Button1Click(); });
  ASSERT_TRUE(sink.errors.empty());

  expectStored(*machineFile());
  // In machine settings mode the address must not also land in paths ini.
  EXPECT_FALSE(pathsIni()->hasKey("Paths", "IPADDRESS"));
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_FALSE(window.missing());
  // After a successful Save the hosted string is built from the new login, and the window finishes
  // its start, filling ListBox1.
  EXPECT_NE(HostedConnectionString.find("User ID=new-login"), std::string::npos);
  EXPECT_FALSE(window.ListBox1.empty());
}

TEST_F(SaveTest, FileModeStoresTheAddressInPathsIni) {
  // File mode moves the address and port into paths ini, so expectStored reads them from there.
  useFileMode();
  completeSite();
  addCompanyRow();
  TForm1& window = start();
  typeSettings(window);
  window.guarded("Button1Click", [&] { window.Button1Click(); });
  ASSERT_TRUE(sink.errors.empty());
  expectStored(*pathsIni());
}

TEST_F(SaveTest, AnEmptiedLoginIsStoredAndReportedAndKeepsTheHostedString) {
  completeSite();
  addCompanyRow();
  TForm1& window = start();
  // Kept to show that an empty login leaves the earlier hosted string untouched.
  const std::string complete = HostedConnectionString;
  window.edlogin->clear();
  window.guarded("Button1Click", [&] { window.Button1Click(); });
  ASSERT_TRUE(sink.errors.empty());
  EXPECT_EQ(sink.messages, std::vector<std::string>{"Need to edit Marlisk Login!"});
  EXPECT_EQ(HostedConnectionString, complete);
  auto db = local();
  // The empty login is still written, as "" on both Company rows.
  EXPECT_EQ(rows(*db, "select ASPLoginName from Company"), std::vector<std::string>(2, ""));
}

TEST_F(SaveTest, ChangeStoresTheIntervalAsTypedAndShowsAtLeastThirty) {
  completeSite();
  // A stored interval of 5 is below the minimum, so the field shows 30.
  pathsIni()->writeString("Halvyn", "Time", "5");
  TForm1& window = start();
  EXPECT_EQ(window.edtime->text(), "30");

  window.edtime->setText("10");
  window.btnChange->click();
  // The typed 10 is stored unchanged, while the field and TimeInSec are raised to 30; the later 45
  // is above the minimum and is used as typed.
  EXPECT_EQ(pathsIni()->readString("Halvyn", "Time", ""), "10");
  EXPECT_EQ(window.edtime->text(), "30");
  EXPECT_EQ(window.TimeInSec, 30);

  window.edtime->setText("45");
  window.btnChange->click();
  EXPECT_EQ(pathsIni()->readString("Halvyn", "Time", ""), "45");
  EXPECT_EQ(window.TimeInSec, 45);
}

}  // namespace
}  // namespace halvyn::testing
