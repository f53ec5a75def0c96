#pragma once

// A small object layer over systemd's service manager (org.freedesktop.systemd1 on D-Bus):
// TServiceManager is one connection to the manager with the list of its service units,
// TServiceInfo one service of that list with its last known status and the operations on it.
//
// How systemd maps onto the service model the window works with:
// - a service's key name is its unit name without ".service", its display name the unit's
//   Description;
// - State comes from the unit's ActiveState (active and reloading: running; activating: start
//   pending; deactivating: stop pending; inactive and failed: stopped);
// - Accepts holds saStop and saShutdown while the unit runs or starts and systemd lets it be
//   stopped (CanStop); systemd cannot pause a service, so saPauseContinue is never accepted;
// - StartType comes from the unit file state (enabled: automatic; disabled, static and the
//   like: manual; masked: disabled), BinaryPath from the service's ExecStart;
// - the "service handle" is the unit's object path, obtained by LoadUnit per operation.
//
// Progress while waiting: systemd reports no check point, so QueryStatus advances the check
// point itself whenever the unit's ActiveState or SubState differs from the previous read, or
// the unit still has a job queued or running. Every systemd job ends (its unit's start or stop
// time-out bounds it), so a service is waited for while systemd works on it, and a wait fails
// with "Service did not react within timeframe given" once the unit sits in the same state
// with no job for one wait hint. systemd gives no wait hint: the wait is 5,000 ms per poll.
//
// Which bus: the system bus, unless HALVYN_SYSTEMD_BUS says "session" or gives a D-Bus address
// (tests run a stand-in systemd on a private bus that way).
//
// Every operation blocks the calling thread, sleeps of WaitForState included. Errors are
// EServiceError exceptions; those from systemd carry its D-Bus error message.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvyn {

// An error of the service layer; what() is the text the general error handler shows.
class EServiceError : public std::runtime_error {
 public:
  explicit EServiceError(const QString& message);
};

enum TServiceState {
  ssStopped,
  ssStartPending,
  ssStopPending,
  ssRunning,
  ssContinuePending,
  ssPausePending,
  ssPaused
};

enum TServiceAccept { saStop, saPauseContinue, saShutdown };

// A set of TServiceAccept values.
class TServiceAccepts {
 public:
  TServiceAccepts() = default;
  TServiceAccepts(std::initializer_list<TServiceAccept> values);
  bool contains(TServiceAccept value) const { return (bits_ & bit(value)) != 0; }
  void insert(TServiceAccept value) { bits_ |= bit(value); }
  bool operator==(const TServiceAccepts&) const = default;

 private:
  static unsigned bit(TServiceAccept value) { return 1u << static_cast<unsigned>(value); }
  unsigned bits_ = 0;
};

enum TServiceStartup { ssAutomatic, ssManual, ssDisabled };

// The status record of a service, as the Windows service model keeps it: the current state
// holds the codes 1 (stopped) to 7 (paused), the accepted controls the bits 1 (stop),
// 2 (pause and continue) and 4 (shutdown).
struct TServiceStatus {
  uint32_t dwServiceType = 0;
  uint32_t dwCurrentState = 0;
  uint32_t dwControlsAccepted = 0;
  uint32_t dwWin32ExitCode = 0;
  uint32_t dwServiceSpecificExitCode = 0;
  uint32_t dwCheckPoint = 0;
  uint32_t dwWaitHint = 0;
};

class TServiceManager;
class SystemdBus;  // the connection to systemd's manager (ServiceManager.cpp)

class TServiceInfo {
 public:
  // An entry of `manager`'s list at `index`, with the status the listing gave.
  TServiceInfo(TServiceManager* manager, int index, QString serviceName, QString displayName,
               QString activeState, QString subState, bool canStop, uint32_t jobId);
  ~TServiceInfo();
  TServiceInfo(const TServiceInfo&) = delete;
  TServiceInfo& operator=(const TServiceInfo&) = delete;

  TServiceManager* ServiceManager() const { return FServiceManager; }
  const QString& ServiceName() const { return FServiceName; }
  const QString& DisplayName() const { return FDisplayName; }
  int Index() const { return FIndex; }

  // The last known state and accepted controls (re-read first when Live).
  TServiceState State();
  TServiceAccepts Accepts();
  // Brings the service into `value` (stopped, running or paused), waiting for each step.
  void SetState(TServiceState value);
  bool Live() const { return FLive; }
  void SetLive(bool value) { FLive = value; }

  // The configuration, read once (and on every read when Live).
  bool OwnProcess();
  bool Interactive();
  TServiceStartup StartType();
  void SetStartType(TServiceStartup value);
  QString BinaryPath();
  QString UserName();

  // Services that need this one (the unit's RequiredBy, BoundBy and RequisiteOf).
  int DependentCount();
  TServiceInfo* Dependent(int index);

  // Opens the unit (LoadUnit) unless it is open; `access` is kept for the reader's sake:
  // systemd checks rights per call, not per handle.
  void AcquireHandle(uint32_t access);
  void ReleaseHandle();
  // Reads the unit's current status into the status record.
  void QueryStatus();
  // Start or stop the unit, waiting for it to run or stop when `wait`; true on return.
  bool ServiceStart(bool wait);
  bool ServiceStop(bool wait);
  // systemd has no pause: these fail with "Service cannot be paused" / "... continued".
  void ServicePause(bool wait);
  void ServiceContinue(bool wait);

  const TServiceStatus& Status() const { return FServiceStatus; }
  // systemd's ActiveState as last read ("active", "failed", ...).
  const QString& ActiveState() const { return FActiveState; }

 private:
  friend class TServiceManager;
  void WaitForState(uint32_t state);
  void QueryConfig();
  void SearchDependents();
  void applyUnitStatus(const QString& activeState, const QString& subState, bool canStop,
                       uint32_t jobId);
  QString unitName() const;

  int FIndex;
  TServiceManager* FServiceManager;
  QString FHandle;  // the unit's object path while an operation runs
  TServiceStatus FServiceStatus;
  QString FServiceName;
  QString FDisplayName;
  bool FDependentsSearched = false;
  std::vector<TServiceInfo*> FDependents;
  bool FLive = false;
  bool FConfigQueried = false;
  bool FOwnProcess = false;
  bool FInteractive = false;
  TServiceStartup FStartType = ssManual;
  QString FBinaryPath;
  QString FUserName;
  // What the check point is derived from: the previous read's states and job.
  QString FActiveState;
  QString FSubState;
  uint32_t FJobId = 0;
};

class TServiceManager {
 public:
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  TServiceManager();
  ~TServiceManager();
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  bool Active() const { return FManager; }
  // true: connects to systemd (a clear error when no manager answers) and lists the services;
  // false: forgets the services and releases the lock.
  void SetActive(bool value);
  const QString& MachineName() const { return FMachineName; }
  void SetMachineName(const QString& value);
  bool AllowLocking() const { return FAllowLocking; }
  void SetAllowLocking(bool value);

  int ServiceCount() const { return static_cast<int>(FServices.size()); }
  TServiceInfo* Services(int index) const;
  // The first service whose key name matches without regard to case (ASCII letters);
  // error "Service not found".
  TServiceInfo* FindService(const QString& name) const;

  void RebuildServicesList();
  void ClearServices();
  void DeleteService(int index);
  void LockDatabase();
  void UnlockDatabase();

  // How WaitForState sleeps; tests replace it so that no test waits the wait hint. New
  // managers take the default sleeper (a real sleep unless a test set another).
  void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
  static void SetDefaultSleeper(Sleeper sleeper);
  void Sleep(std::chrono::milliseconds duration) const { sleeper_(duration); }

  // The connection to systemd while active (error "The service manager is not active"
  // otherwise); TServiceInfo's operations go through it.
  SystemdBus& bus() const;

 private:
  void connectToManager();
  void listLoadedUnits(QStringList& seen);
  void listUnitFiles(QStringList& seen);
  bool canStop(const QString& unitPath, const QString& activeState) const;

  bool FManager = false;  // connected to systemd
  bool FLock = false;     // systemd keeps no lock of its own: only the flag is kept
  QString FMachineName;
  std::vector<std::unique_ptr<TServiceInfo>> FServices;
  bool FAllowLocking = false;
  std::unique_ptr<SystemdBus> bus_;
  Sleeper sleeper_;
};

// The folder the main window's Install runs HalvynService from: the program's own folder,
// unless a test names another (empty restores the default).
std::string serviceProgramFolder();
void setServiceProgramFolder(const std::string& folder);
// Where Install looks when the folder above has no service program: the installed one's folder
// (/usr/bin); tests name another.
void setInstalledServiceProgramFolder(const std::string& folder);

}  // namespace halvyn
