// The main window's service buttons against the stand-in systemd: Install, Start and Stop, and
// the buttons following the service's state.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "interface/ServiceManager.h"
#include "tests/interface/interface_fixture.h"
#include "tests/interface/service_control_env.h"

namespace halvyn::testing {
namespace {

// The exact texts, with the double space, that a successful Start and Stop report.
const char* const kStarted = "Service  Halvyn Started Succesfully";
const char* const kStopped = "Service  Halvyn Stopped Succesfully";

// Whether Install, Start and Stop are enabled; operator<< makes failed comparisons readable.
struct Buttons {
  bool install, start, stop;
  bool operator==(const Buttons&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Buttons& b) {
  return out << "install " << b.install << ", start " << b.start << ", stop " << b.stop;
}

// True when any text holds part as a substring.
bool contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts)
    if (text.find(part) != std::string::npos) return true;
  return false;
}

// Counts the call lines that begin with the method and a space.
int callsOf(const QString& method) { return int(systemd().calls().filter(method + ' ').size()); }

class ServiceWindowTest : public InterfaceTest {
 protected:
  void SetUp() override {
    InterfaceTest::SetUp();
    qputenv("HALVYN_SYSTEMD_BUS", systemd().address().toUtf8());
    systemd().reset();
    completeSite();
  }
  void TearDown() override {
    // Puts the service program folders back to "" and /usr/bin so one test's folders do not carry
    // into the next.
    setServiceProgramFolder("");
    setInstalledServiceProgramFolder("/usr/bin");
    InterfaceTest::TearDown();
  }

  Buttons buttons() const {
    return {form->btnInstall->isEnabled(), form->btnStart->isEnabled(), form->btnStop->isEnabled()};
  }
  // Calls a member handler of the form through guarded under the given name; the tests then read
  // any failure from sink.errors.
  void run(const char* step, void (TForm1::*handler)()) {
    form->guarded(step, [this, handler] { (form.get()->*handler)(); });
  }

  // Waits are recorded, not slept, so each poll of a start or stop adds 5000 to durations.
  RecordedSleeps sleeps;
};

// The button table: what a complete start-up (FormCreate, FormShow with SetButtons) shows.
struct ButtonCase {
  const char* what;
  std::optional<QVariantMap> unit;  // Halvyn.service as systemd has it; none: not installed
  Buttons expected;
};

class ButtonTableTest : public ServiceWindowTest,
                        public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonTableTest, ButtonsFollowTheService) {
  const ButtonCase& c = GetParam();
  if (c.unit) systemd().addUnit("Halvyn.service", *c.unit);
  start();
  EXPECT_EQ(buttons(), c.expected);
  // The streamed front() is only evaluated when the check fails, that is, when errors is not
  // empty.
  EXPECT_TRUE(sink.errors.empty()) << sink.errors.front();
}

// Not installed offers only Install. Stopped, failed and activating offer only Start, and active
// offers only Stop. An ActiveState the window does not sort, such as "maintenance", falls back to
// Install alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonTableTest,
    ::testing::Values(
        ButtonCase{"not_installed", std::nullopt, {true, false, false}},
        ButtonCase{"stopped", QVariantMap{}, {false, true, false}},
        ButtonCase{"failed", QVariantMap{{"ActiveState", "failed"}}, {false, true, false}},
        ButtonCase{"starting", QVariantMap{{"ActiveState", "activating"}}, {false, true, false}},
        ButtonCase{"running", QVariantMap{{"ActiveState", "active"}}, {false, false, true}},
        ButtonCase{
            "state_unreadable", QVariantMap{{"ActiveState", "maintenance"}}, {true, false, false}}),
    [](const auto& info) { return std::string(info.param.what); });

// With incomplete settings the window keeps its designed buttons (Start and Stop on) and never
// looks for the service: no LoadUnit and no ListUnits call.
TEST_F(ServiceWindowTest, IncompleteSettingsKeepTheDesignedButtons) {
  systemd().addUnit("Halvyn.service");
  machineFile()->writeString("Paths", "IPADDRESS", "");
  start();
  EXPECT_EQ(buttons(), (Buttons{false, true, true}));
  EXPECT_EQ(callsOf("LoadUnit") + int(systemd().calls().count("ListUnits")), 0);
}

// No service manager: told in the state line, raised only once a service button is used.
TEST_F(ServiceWindowTest, NoSystemdIsShownAndRaisedOnlyByAButton) {
  const QByteArray saved = qgetenv("HALVYN_SYSTEMD_BUS");
  // An address to a socket that does not exist. Neither start-up nor Save raises a service error,
  // and only the state line tells. The Install click raises it, and the bus is restored right
  // after that click.
  qputenv("HALVYN_SYSTEMD_BUS", "unix:path=/nonexistent/halvyn-bus");
  start();
  EXPECT_TRUE(sink.service_errors.empty()) << sink.service_errors.front();
  EXPECT_TRUE(form->lblServiceState->text().contains("no service manager"));
  EXPECT_EQ(buttons(), (Buttons{true, false, false}));
  run("Button1Click", &TForm1::Button1Click);  // Save locates the service again: still quiet
  EXPECT_TRUE(sink.service_errors.empty()) << sink.service_errors.front();

  form->btnInstall->click();
  qputenv("HALVYN_SYSTEMD_BUS", saved);
  EXPECT_TRUE(contains(sink.service_errors, "no systemd service manager answers"));
}

// The state line: the unit's state, and the last sync time the hosted side holds.
struct StateCase {
  const char* what;
  std::optional<QVariantMap> unit;
  const char* state;
};

class StateLineTest : public ServiceWindowTest, public ::testing::WithParamInterface<StateCase> {};

// The line must begin with "State: " and the expected state, and end with "Last sync: never" when
// the hosted side holds no sync time.
TEST_P(StateLineTest, ShowsTheUnitsState) {
  const StateCase& c = GetParam();
  if (c.unit) systemd().addUnit("Halvyn.service", *c.unit);
  start();
  const QString line = form->lblServiceState->text();
  EXPECT_TRUE(line.startsWith(QStringLiteral("State: ") + c.state)) << line.toStdString();
  EXPECT_TRUE(line.endsWith("Last sync: never")) << line.toStdString();
}

// Only the failed state adds the journalctl hint to the state text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateLineTest,
    ::testing::Values(StateCase{"not_installed", std::nullopt, "not installed"},
                      StateCase{"stopped", QVariantMap{}, "stopped"},
                      StateCase{"failed", QVariantMap{{"ActiveState", "failed"}},
                                "failed (journalctl -u Halvyn)"},
                      StateCase{"running", QVariantMap{{"ActiveState", "active"}}, "running"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ServiceWindowTest, StateLineFollowsTheUnitAndShowsTheLastSync) {
  {
    // The CRIB1 row is inserted when the update changes no row. The braces close the hosted
    // connection before start().
    auto web = hosted();
    if (web->execute("UPDATE Control SET LastSyncTime = '2026-12-12 21:40:05' "
                     "WHERE ComputerName = 'CRIB1'") == 0)
      web->execute(
          "INSERT INTO Control (ComputerName, LastSyncTime) "
          "VALUES ('CRIB1', '2026-12-12 21:40:05')");
  }
  systemd().addUnit("Halvyn.service");
  start();
  form->show();
  EXPECT_TRUE(form->lblServiceState->text().contains("Last sync: 2026-12-12 21:40:05"))
      << form->lblServiceState->text().toStdString();
  // The unit changes behind the window's back; refreshServiceState reads it again and also updates
  // the buttons.
  systemd().addUnit("Halvyn.service", {{"ActiveState", "active"}});
  form->refreshServiceState();  // what the window's timer runs every 5 s
  EXPECT_TRUE(form->lblServiceState->text().startsWith("State: running"))
      << form->lblServiceState->text().toStdString();
  EXPECT_EQ(buttons(), (Buttons{false, false, true}));
}

TEST_F(ServiceWindowTest, StartsAndStopsTheService) {
  systemd().addUnit("Halvyn.service");
  // Start reaches running on the third scripted read after one 5000 ms sleep. The stop has no
  // script and ends without sleeping, so durations keeps that single entry.
  systemd().setScript(
      "Halvyn.service", "start",
      {{"activating", "start", true}, {"activating", "start", true}, {"active", "running", false}});
  start();
  ASSERT_EQ(buttons(), (Buttons{false, true, false}));

  form->btnStart->click();
  EXPECT_EQ(sink.messages.back(), kStarted);
  EXPECT_EQ(buttons(), (Buttons{false, false, true}));
  EXPECT_EQ(callsOf("StartUnit"), 1);
  EXPECT_EQ(sleeps.durations, std::vector<long>{5000});

  form->btnStop->click();
  EXPECT_EQ(sink.messages.back(), kStopped);
  EXPECT_EQ(buttons(), (Buttons{false, true, false}));
  EXPECT_EQ(callsOf("StopUnit"), 1);
  EXPECT_TRUE(sink.errors.empty()) << sink.errors.front();
}

TEST_F(ServiceWindowTest, StartingARunningServiceShowsTheErrorAndKeepsStartDisabled) {
  systemd().addUnit("Halvyn.service", {{"ActiveState", "active"}});
  start();
  // Calling the handler directly gets past the disabled Start button; the manager's error is
  // reported and no StartUnit is sent.
  run("btnStartClick", &TForm1::btnStartClick);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_NE(sink.errors[0].find("already running"), std::string::npos) << sink.errors[0];
  EXPECT_EQ(buttons(), (Buttons{false, false, true}));  // Stop as the Save's SetButtons left it
  EXPECT_FALSE(contains(sink.messages, kStarted));
  EXPECT_EQ(callsOf("StartUnit"), 0);
}

TEST_F(ServiceWindowTest, AStopThatDoesNotHappenLeavesStopDisabled) {
  systemd().addUnit("Halvyn.service", {{"ActiveState", "active"}});
  // A stop that never ends times out after one sleep, and then all three buttons are off.
  systemd().setScript("Halvyn.service", "stop", {{"deactivating", "stop-sigterm", false}});
  start();
  form->btnStop->click();
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0], "Service did not react within timeframe given");
  EXPECT_EQ(buttons(), (Buttons{false, false, false}));
  EXPECT_EQ(sleeps.durations, std::vector<long>{5000});
}

TEST_F(ServiceWindowTest, StartOrStopWithoutALocatedServiceSendsNothing) {
  // No unit is added, so the service is never located and both handlers fail without a call; the
  // first error names the service, and the buttons stay on Install.
  start();
  for (auto handler : {&TForm1::btnStartClick, &TForm1::btnStopClick})
    run("service button", handler);
  ASSERT_EQ(sink.errors.size(), 2u);
  EXPECT_NE(sink.errors[0].find("Service Halvyn not found"), std::string::npos);
  EXPECT_EQ(callsOf("StartUnit") + callsOf("StopUnit"), 0);
  EXPECT_EQ(buttons(), (Buttons{true, false, false}));
}

TEST_F(ServiceWindowTest, InstallWithoutTheServiceProgramSaysSo) {
  // Both the program's own folder and the installed folder point to a path that does not exist.
  setServiceProgramFolder(dir.file("no-such-folder"));
  setInstalledServiceProgramFolder(dir.file("no-such-folder"));
  start();
  form->btnInstall->click();
  EXPECT_EQ(sink.messages.back(), "Unable to find the service executable to install!");
  EXPECT_EQ(buttons(), (Buttons{true, false, false}));
}

// The package installs the service program in /usr/bin, away from a window built elsewhere.
TEST_F(ServiceWindowTest, InstallFindsTheInstalledServiceProgram) {
  // A shell script that writes its first argument to a marker file stands in for the installed
  // service program; owner_all makes it executable.
  const std::string installed = dir.file("usr-bin");
  std::filesystem::create_directory(installed);
  const std::string marker = dir.file("installer-ran");
  std::ofstream(installed + "/HalvynService") << "#!/bin/sh\necho \"$1\" >" << marker << "\n";
  std::filesystem::permissions(installed + "/HalvynService", std::filesystem::perms::owner_all);
  setServiceProgramFolder(dir.file("no-such-folder"));
  setInstalledServiceProgramFolder(installed);
  start();
  form->btnInstall->click();
  // The buttons move to Start as soon as the installer is launched, before it has finished.
  EXPECT_EQ(buttons(), (Buttons{false, true, false}));
  // Waits up to 200 × 20 ms = 4 s for the marker, which must hold "/install".
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(marker);
  std::string argument;
  std::getline(in, argument);
  EXPECT_EQ(argument, "/install");
}

// A start that ends in the failed state points to the service's messages in the journal.
TEST_F(ServiceWindowTest, AFailedStartPointsToTheJournal) {
  systemd().addUnit("Halvyn.service");
  systemd().setScript("Halvyn.service", "start",
                      {{"activating", "start", true}, {"failed", "failed", false}});
  start();
  run("btnStartClick", &TForm1::btnStartClick);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_NE(sink.errors[0].find("journalctl -u Halvyn"), std::string::npos) << sink.errors[0];
  EXPECT_FALSE(contains(sink.messages, kStarted));
}

// Start pressed before the installer has written the unit: the lookup fails again, Install is
// offered again, and the start reports the missing service.
TEST_F(ServiceWindowTest, StartBeforeTheInstallerFinishedReportsTheMissingService) {
  const std::string folder = dir.file("bin");
  std::filesystem::create_directory(folder);
  const std::string installer = folder + "/HalvynService";
  // This installer exits without writing a unit, so the lookup made by the next Start fails.
  std::ofstream(installer) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
  setServiceProgramFolder(folder);
  start();
  form->btnInstall->click();
  ASSERT_EQ(buttons(), (Buttons{false, true, false}));

  form->btnStart->click();
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_NE(sink.errors[0].find("Service Halvyn not found"), std::string::npos);
  EXPECT_EQ(buttons(), (Buttons{true, false, false}));
  EXPECT_EQ(callsOf("StartUnit"), 0);
}

// The whole road with the real service program: Install writes Halvyn.service into the
// stand-in's unit folder, Start (through Save) finds the new unit and starts it, Stop stops it.
TEST_F(ServiceWindowTest, InstallsStartsAndStopsTheRealServiceProgram) {
  const std::string program = HALVYN_SERVICE_PROGRAM_DIR;
  ASSERT_TRUE(std::filesystem::exists(program + "/HalvynService"));
  const std::string units = dir.file("units");
  std::filesystem::create_directory(units);
  setenv("HALVYN_SYSTEMD_DIR", units.c_str(), 1);
  systemd().setUnitDir(units);
  setServiceProgramFolder(program);
  start();
  ASSERT_EQ(buttons(), (Buttons{true, false, false}));

  form->btnInstall->click();
  EXPECT_EQ(buttons(), (Buttons{false, true, false}));
  // The installer runs detached: wait (briefly) for the unit it writes.
  const auto unit = std::filesystem::path(units) / "Halvyn.service";
  // Up to 200 × 50 ms = 10 s; the variable is unset before the assert so it is cleared whether or
  // not the unit appeared.
  for (int i = 0; i < 200 && !std::filesystem::exists(unit); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  unsetenv("HALVYN_SYSTEMD_DIR");
  ASSERT_TRUE(std::filesystem::exists(unit));

  form->btnStart->click();
  EXPECT_EQ(sink.messages.back(), kStarted);
  // The unit the installer wrote runs the program with --home set to the program's own folder.
  EXPECT_EQ(form->ourServiceInfo->BinaryPath().toStdString(),
            program + "/HalvynService --home " + program);
  form->btnStop->click();
  EXPECT_EQ(sink.messages.back(), kStopped);
  EXPECT_EQ(buttons(), (Buttons{false, true, false}));
  EXPECT_TRUE(sink.errors.empty()) << sink.errors.front();
}

}  // namespace
}  // namespace halvyn::testing
