// TServiceManager and TServiceInfo against the stand-in systemd.
#include <gtest/gtest.h>

#include <QStringList>
#include <fstream>
#include <memory>

#include "interface/ServiceManager.h"
#include "tests/interface/service_control_env.h"
#include "tests/support/temp_dir.h"

namespace halvyn::testing {
namespace {

using Step = FakeSystemd::Step;

// insert overwrites any ActiveState or SubState the caller put in extra.
QVariantMap running(QVariantMap extra = {}) {
  extra.insert("ActiveState", "active");
  extra.insert("SubState", "running");
  return extra;
}

// Needs the whole call line, such as "StartUnit Halvyn.service replace".
bool received(const QString& call) { return systemd().calls().contains(call); }

// Requires a space after the method, so "Stop" does not match a "StopUnit ..." line.
bool receivedAny(const QString& method) {
  for (const QString& call : systemd().calls())
    if (call.startsWith(method + ' ')) return true;
  return false;
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { systemd().reset(); }

  // SetActive(true) makes the manager read the unit list, which FindService needs.
  std::unique_ptr<TServiceManager> activeManager() {
    auto manager = std::make_unique<TServiceManager>();
    manager->SetActive(true);
    return manager;
  }

  // Declared in the fixture so each test records its waits; durations stays empty when a wait
  // never polls.
  RecordedSleeps sleeps;
};

// Three services count: HALVYN, cron and the unit file Installed.service. The socket is not a
// service and the template getty@ is never listed. Names drop ".service" and are found in any
// letter case, but a name given with the suffix is not found.
TEST_F(ServiceManagerTest, ListsLoadedAndInstalledServicesAndFindsThemInAnyLetterCase) {
  systemd().addUnit("HALVYN.service", running({{"Description", "Halvyn sync"}}));
  systemd().addUnit("cron.service", {{"Description", "Regular background jobs"}});
  systemd().addUnit("halvyn.socket");  // not a service
  TempDir units;
  std::ofstream(units.file("Installed.service")) << "[Unit]\nDescription=Installed\n";
  std::ofstream(units.file("getty@.service")) << "[Unit]\nDescription=Template\n";
  systemd().setUnitDir(units.path());

  auto manager = activeManager();
  ASSERT_EQ(manager->ServiceCount(), 3);
  TServiceInfo* halvyn = manager->FindService("Halvyn");
  EXPECT_EQ(halvyn->ServiceName(), "HALVYN");
  EXPECT_EQ(halvyn->DisplayName(), "Halvyn sync");
  EXPECT_EQ(halvyn->State(), ssRunning);
  // A running unit with no CanStop given accepts stop and shutdown, while the unit that is only
  // installed accepts nothing.
  EXPECT_EQ(halvyn->Accepts(), TServiceAccepts({saStop, saShutdown}));
  // Index and Services lead back to the same TServiceInfo.
  EXPECT_EQ(manager->Services(halvyn->Index()), halvyn);

  TServiceInfo* installed = manager->FindService("INSTALLED");
  EXPECT_EQ(installed->State(), ssStopped);
  EXPECT_EQ(installed->Accepts(), TServiceAccepts());
  // cron has no ActiveState, so it reads as stopped.
  EXPECT_EQ(manager->FindService("cron")->State(), ssStopped);

  EXPECT_EQ(errorOf([&] { manager->FindService("getty@"); }), "Service not found");
  EXPECT_EQ(errorOf([&] { manager->FindService("Halvyn.service"); }), "Service not found");
}

TEST_F(ServiceManagerTest, StartsAndStopsWithWaiting) {
  systemd().addUnit("Halvyn.service");
  auto manager = activeManager();
  TServiceInfo* halvyn = manager->FindService("Halvyn");

  EXPECT_TRUE(halvyn->ServiceStart(true));
  EXPECT_EQ(halvyn->State(), ssRunning);
  EXPECT_TRUE(received("StartUnit Halvyn.service replace"));

  EXPECT_TRUE(halvyn->ServiceStop(true));
  EXPECT_EQ(halvyn->State(), ssStopped);
  EXPECT_TRUE(received("StopUnit Halvyn.service replace"));
  EXPECT_TRUE(sleeps.durations.empty());
}

// How long a start or stop is waited for: each poll is one status read of the stand-in.
struct WaitCase {
  const char* what;
  bool stop;  // a stop of a running unit, else a start of a stopped one
  std::vector<Step> steps;
  bool reaches;
  // Each poll is one recorded sleep of 5000 ms.
  size_t polls;  // sleeps of the wait hint before the wait ends
};

class WaitForStateTest : public ServiceManagerTest,
                         public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitForStateTest, WaitsWhileTheUnitMovesOn) {
  const WaitCase& c = GetParam();
  // A stop starts from a running unit and a start from a unit with default properties.
  systemd().addUnit("Halvyn.service", c.stop ? running() : QVariantMap());
  systemd().setScript("Halvyn.service", c.stop ? "stop" : "start", c.steps);
  auto manager = activeManager();
  TServiceInfo* halvyn = manager->FindService("Halvyn");

  const std::string error = errorOf([&] {
    if (c.stop)
      halvyn->ServiceStop(true);
    else
      halvyn->ServiceStart(true);
  });

  EXPECT_EQ(error, c.reaches ? "" : "Service did not react within timeframe given");
  // The wait must take exactly polls sleeps, each of the 5000 ms hint.
  EXPECT_EQ(sleeps.durations, std::vector<long>(c.polls, 5000));
  if (c.reaches) {
    EXPECT_EQ(halvyn->State(), c.stop ? ssStopped : ssRunning);
  }
}

// The wait ends well before the scripted steps run out. The first case reaches running on the
// fourth read after two sleeps, and the stop case reaches dead on the fifth read after three. A
// unit stuck in one state with no job, a failed state, or a stop that never ends each time out
// after one sleep.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForStateTest,
    ::testing::Values(
        WaitCase{"a start job systemd keeps running",
                 false,
                 {{"activating", "start", true},
                  {"activating", "start", true},
                  {"activating", "start", true},
                  {"active", "running", false}},
                 true,
                 2},
        WaitCase{"sub-states moving on without a job",
                 false,
                 {{"activating", "start-pre", false},
                  {"activating", "start", false},
                  {"activating", "start-post", false},
                  {"active", "running", false}},
                 true,
                 2},
        WaitCase{"a unit that sits in one state with no job",
                 false,
                 {{"activating", "auto-restart", false}},
                 false,
                 1},
        WaitCase{"a unit that fails while starting",
                 false,
                 {{"activating", "start", true}, {"failed", "failed", false}},
                 false,
                 1},
        WaitCase{"a stop that lets a running cycle finish",
                 true,
                 {{"deactivating", "stop-sigterm", true},
                  {"deactivating", "stop-sigterm", true},
                  {"deactivating", "stop-sigterm", true},
                  {"deactivating", "stop-sigterm", true},
                  {"inactive", "dead", false}},
                 true,
                 3},
        WaitCase{
            "a stop that never ends", true, {{"deactivating", "stop-sigterm", false}}, false, 1}),
    [](const auto& info) {
      // Test names allow only letters, digits and '_', so "sub-states moving on" becomes
      // "sub_states_moving_on".
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST_F(ServiceManagerTest, StopIsRefusedWithoutSendingAnythingWhenTheServiceCannotStop) {
  systemd().addUnit("Halvyn.service", running({{"CanStop", false}}));
  systemd().addUnit("Stopped.service");
  auto manager = activeManager();

  EXPECT_EQ(errorOf([&] { manager->FindService("Halvyn")->ServiceStop(true); }),
            "Service cannot be Stopped");
  EXPECT_EQ(errorOf([&] { manager->FindService("Stopped")->ServiceStop(true); }),
            "Service cannot be Stopped");
  EXPECT_FALSE(receivedAny("StopUnit"));
}

TEST_F(ServiceManagerTest, StartingARunningServiceIsAnError) {
  systemd().addUnit("Halvyn.service", running());
  auto manager = activeManager();
  const std::string error = errorOf([&] { manager->FindService("Halvyn")->ServiceStart(true); });
  EXPECT_NE(error.find("already running"), std::string::npos) << error;
  EXPECT_FALSE(receivedAny("StartUnit"));
}

TEST_F(ServiceManagerTest, SystemdErrorsArePassedOn) {
  systemd().addUnit("Halvyn.service");
  auto manager = activeManager();
  TServiceInfo* halvyn = manager->FindService("Halvyn");
  systemd().reset();  // the unit went away since the listing
  EXPECT_EQ(errorOf([&] { halvyn->ServiceStart(false); }), "Unit Halvyn.service not found.");
}

TEST_F(ServiceManagerTest, NoSystemdManagerIsAClearError) {
  // Restored right after SetActive, so only this manager meets the unreachable bus.
  const QByteArray saved = qgetenv("HALVYN_SYSTEMD_BUS");
  qputenv("HALVYN_SYSTEMD_BUS", "unix:path=/nonexistent/halvyn-bus");
  TServiceManager manager;
  const std::string error = errorOf([&] { manager.SetActive(true); });
  qputenv("HALVYN_SYSTEMD_BUS", saved);
  EXPECT_NE(error.find("no systemd service manager answers"), std::string::npos) << error;
  // A failed activation leaves the manager inactive.
  EXPECT_FALSE(manager.Active());
}

TEST_F(ServiceManagerTest, ConfigurationComesFromTheUnitFileAndExecStart) {
  // enabled maps to automatic, disabled and static to manual, and masked to disabled.
  const std::vector<std::pair<QString, TServiceStartup>> cases = {{"enabled", ssAutomatic},
                                                                  {"disabled", ssManual},
                                                                  {"static", ssManual},
                                                                  {"masked", ssDisabled}};
  for (const auto& [state, expected] : cases) {
    // Each round adds the unit with the next state, and a new manager reads it.
    systemd().addUnit(
        "Halvyn.service",
        {{"UnitFileState", state},
         {"ExecStart", QStringList{"/opt/halvyn dir/HalvynService", "--home", "/var/lib/halvyn"}}});
    auto manager = activeManager();
    TServiceInfo* halvyn = manager->FindService("Halvyn");
    EXPECT_EQ(halvyn->StartType(), expected) << state.toStdString();
    // The ExecStart items are joined with spaces, and only the item holding a space is quoted.
    EXPECT_EQ(halvyn->BinaryPath(), "\"/opt/halvyn dir/HalvynService\" --home /var/lib/halvyn");
    EXPECT_TRUE(halvyn->OwnProcess());
  }
  // An unknown UnitFileState throws only when StartType is read, not when the list is built.
  systemd().addUnit("Halvyn.service", {{"UnitFileState", "bad"}});
  auto manager = activeManager();
  EXPECT_EQ(errorOf([&] { manager->FindService("Halvyn")->StartType(); }),
            "Service Start Type unknown");
}

TEST_F(ServiceManagerTest, DependentsAreTheServicesThatRequireTheUnit) {
  // Only Reports.service counts as a dependent: multi-user.target is not a service, and the
  // dependent is the same object FindService returns.
  systemd().addUnit("Halvyn.service",
                    {{"RequiredBy", QStringList{"Reports.service", "multi-user.target"}}});
  systemd().addUnit("Reports.service");
  auto manager = activeManager();
  TServiceInfo* halvyn = manager->FindService("Halvyn");
  ASSERT_EQ(halvyn->DependentCount(), 1);
  EXPECT_EQ(halvyn->Dependent(0), manager->FindService("Reports"));
}

TEST_F(ServiceManagerTest, ChangingTheStartTypeNeedsLockingAndEnablesTheUnit) {
  systemd().addUnit("Halvyn.service", {{"UnitFileState", "disabled"}});
  auto manager = activeManager();
  TServiceInfo* halvyn = manager->FindService("Halvyn");
  // Without AllowLocking the change is refused before any EnableUnitFiles call is sent.
  EXPECT_EQ(errorOf([&] { halvyn->SetStartType(ssAutomatic); }),
            "Locking of the service manager not allowed!");
  EXPECT_FALSE(receivedAny("EnableUnitFiles"));

  // AllowLocking can only change while inactive, so the manager is switched off and on again, and
  // the service must be looked up again after the rebuild.
  manager->SetActive(false);
  manager->SetAllowLocking(true);
  manager->SetActive(true);
  halvyn = manager->FindService("Halvyn");
  halvyn->SetStartType(ssAutomatic);
  EXPECT_TRUE(received("EnableUnitFiles Halvyn.service"));
  EXPECT_TRUE(received("Reload"));
  halvyn->SetLive(true);
  EXPECT_EQ(halvyn->StartType(), ssAutomatic);
}

TEST_F(ServiceManagerTest, GuardsAndWhatSystemdCannotDo) {
  systemd().addUnit("Halvyn.service", running());
  // A manager never activated refuses to rebuild its list, and a machine name other than this
  // computer's makes activation fail.
  TServiceManager inactive;
  EXPECT_EQ(errorOf([&] { inactive.RebuildServicesList(); }),
            "BuildServicesList only works when active");
  inactive.SetMachineName("some-other-computer");
  EXPECT_NE(errorOf([&] { inactive.SetActive(true); }).find("another computer"), std::string::npos);

  auto manager = activeManager();
  // The machine name and locking are fixed while active, and DeleteService throws "Not
  // implemented".
  EXPECT_EQ(errorOf([&] { manager->SetMachineName("x"); }),
            "Cannot change machine name while active");
  EXPECT_EQ(errorOf([&] { manager->SetAllowLocking(true); }),
            "Cannot change allow locking while active");
  EXPECT_EQ(errorOf([&] { manager->DeleteService(0); }), "Not implemented");

  TServiceInfo* halvyn = manager->FindService("Halvyn");
  // Pause, continue and a transitional target state each throw without sending a call.
  EXPECT_EQ(errorOf([&] { halvyn->ServicePause(true); }), "Service cannot be paused");
  EXPECT_EQ(errorOf([&] { halvyn->ServiceContinue(true); }), "Service cannot be continued");
  EXPECT_EQ(errorOf([&] { halvyn->SetState(ssStartPending); }),
            "Cannot set a transitional state in TServiceInfo.");
  EXPECT_EQ(halvyn->State(), ssRunning);  // nothing was sent
  EXPECT_FALSE(receivedAny("StopUnit"));
}

TEST_F(ServiceManagerTest, SettingTheStateStartsOrStopsAsNeeded) {
  systemd().addUnit("Halvyn.service");
  auto manager = activeManager();
  TServiceInfo* halvyn = manager->FindService("Halvyn");
  // SetState sends a start or a stop only when the state differs, so three calls make one
  // StartUnit and one StopUnit.
  halvyn->SetState(ssRunning);
  EXPECT_EQ(halvyn->State(), ssRunning);
  halvyn->SetState(ssRunning);  // already there: nothing sent
  halvyn->SetState(ssStopped);
  EXPECT_EQ(halvyn->State(), ssStopped);
  EXPECT_EQ(systemd().calls().filter("StartUnit").size(), 1);
  EXPECT_EQ(systemd().calls().filter("StopUnit").size(), 1);
}

}  // namespace
}  // namespace halvyn::testing
