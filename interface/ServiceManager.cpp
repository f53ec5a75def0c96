/*
 * Presents systemd's services through a Windows-style service manager model. TServiceManager opens
 * a SystemdBus, chosen by the HALVYN_SYSTEMD_BUS environment variable, checks that systemd's
 * manager answers on it, and lists TServiceInfo entries from the loaded units and then from the
 * installed unit files. Each TServiceInfo maps a unit's ActiveState, CanStop and pending job onto
 * a status record that uses Windows' state and accepted-control codes. Before each query or
 * operation it fetches the unit's object path as its handle, and it drops that handle afterwards.
 * Start, stop and start-type changes go to the manager with interactive authorisation allowed, and
 * waits poll the status, pausing through the manager's Sleep between reads. The manager must be
 * made active with SetActive(true) before services are listed or queried; until then every bus
 * call throws EServiceError.
 */
#include "interface/ServiceManager.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSysInfo>
#include <thread>

namespace halvyn {

namespace {

const char* const kService = "org.freedesktop.systemd1";
const char* const kManagerPath = "/org/freedesktop/systemd1";
const char* const kManagerInterface = "org.freedesktop.systemd1.Manager";
const char* const kUnitInterface = "org.freedesktop.systemd1.Unit";
const char* const kServiceInterface = "org.freedesktop.systemd1.Service";
const char* const kPropertiesInterface = "org.freedesktop.DBus.Properties";
const char* const kUnitSuffix = ".service";
// Unset or "system" selects the system bus and "session" the session bus; any other value is taken
// as a D-Bus address.
const char* const kBusVariable = "HALVYN_SYSTEMD_BUS";

// Windows' codes, kept so the status record reads as the service model defines it.
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
// State() subtracts one from these codes to get a TServiceState, so kStopped (1) becomes value 0
// and kPaused (7) value 6.
constexpr uint32_t kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4;
constexpr uint32_t kContinuePending = 5, kPausePending = 6, kPaused = 7;
constexpr uint32_t kAcceptStop = 1, kAcceptPauseContinue = 2, kAcceptShutdown = 4;
// Time-out for calls that may wait while polkit asks the user, that is, Call with interactive set.
constexpr int kCallTimeoutMs = 25000;
// Reads answer in milliseconds; a manager that hangs must not hold the window (its state line
// re-reads every few seconds) for D-Bus's full time-out.
constexpr int kReadTimeoutMs = 3000;
// Pause between status reads in WaitForState when the status has no wait hint, and applyUnitStatus
// always sets the hint to zero.
constexpr std::chrono::milliseconds kDefaultWaitHint{5000};

// systemd's ActiveState as a current-state code; 0 for a state it does not know.
uint32_t stateCode(const QString& activeState) {
  // Only these six ActiveState values are mapped: reloading counts as running and failed as
  // stopped. None of them yields kContinuePending, kPausePending or kPaused.
  if (activeState == "active" || activeState == "reloading") return kRunning;
  if (activeState == "activating") return kStartPending;
  if (activeState == "deactivating") return kStopPending;
  if (activeState == "inactive" || activeState == "failed") return kStopped;
  return 0;
}

// Cuts the suffix by its length alone, so it expects a name that isServiceUnit accepted:
// "sshd.service" gives "sshd".
QString keyName(const QString& unit) { return unit.left(unit.size() - int(strlen(kUnitSuffix))); }

bool isServiceUnit(const QString& unit) {
  // Template units ("name@.service") are not services one can start by that name.
  return unit.endsWith(kUnitSuffix) && !unit.endsWith("@.service");
}

// Upper case of the ASCII letters only, as the lookup by name compares.
QString asciiUpper(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (c >= 'a' && c <= 'z') c = QChar(c.unicode() - 'a' + 'A');
  return out;
}

// Reads a (uo) job reference; 0 when the unit has no job.
uint32_t jobIdOf(const QVariant& value) {
  if (!value.canConvert<QDBusArgument>()) return 0;
  const QDBusArgument arg = value.value<QDBusArgument>();
  uint32_t id = 0;
  QDBusObjectPath path;
  arg.beginStructure();
  arg >> id >> path;
  arg.endStructure();
  return id;
}

// A command line word quoted when it holds a blank or a quote.
QString quotedWord(const QString& word) {
  // A word is left bare only when it is non-empty and holds no space, tab or double quote. An
  // empty word becomes "".
  if (!word.isEmpty() && !word.contains(' ') && !word.contains('"') && !word.contains('\t'))
    return word;
  QString escaped = word;
  // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
  // doubled again: a"b becomes "a\"b".
  escaped.replace('\\', "\\\\").replace('"', "\\\"");
  return '"' + escaped + '"';
}

// ExecStart (a(sasbttttuii)) as one command line: the first command's arguments.
QString commandLine(const QVariant& value) {
  // Only the first ExecStart entry's argv is kept, and the path field is not used. The later
  // entries are still read so the array is consumed to its end.
  if (!value.canConvert<QDBusArgument>()) return {};
  const QDBusArgument arg = value.value<QDBusArgument>();
  QStringList words;
  arg.beginArray();
  while (!arg.atEnd()) {
    QString path;
    QStringList argv;
    bool ignoreFailure = false;
    qulonglong t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    uint32_t pid = 0;
    int32_t code = 0, status = 0;
    arg.beginStructure();
    // The fields must be read in the order of the signature, or every later field of the structure
    // reads wrongly.
    arg >> path >> argv >> ignoreFailure >> t1 >> t2 >> t3 >> t4 >> pid >> code >> status;
    arg.endStructure();
    if (words.isEmpty())
      for (const QString& word : argv) words << quotedWord(word);
  }
  arg.endArray();
  return words.join(' ');
}

QStringList stringList(const QVariant& value) {
  // Variants from GetAll may arrive as a QDBusArgument, which needs qdbus_cast; otherwise the
  // value is taken as a plain string list.
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<QStringList>(value);
  return value.toStringList();
}

}  // namespace

// One connection to systemd's manager: the system bus, the session bus, or a bus given by
// address, which gets a connection of its own (Qt shares connections by name) that is closed
// with this object.
class SystemdBus {
 public:
  SystemdBus() {
    const QString choice = qEnvironmentVariable(kBusVariable);
    if (choice.isEmpty() || choice == "system") {
      connection_ = QDBusConnection::systemBus();
      name_ = QStringLiteral("the system bus");
    } else if (choice == "session") {
      connection_ = QDBusConnection::sessionBus();
      name_ = QStringLiteral("the session bus");
    } else {
      name_ = QStringLiteral("the D-Bus bus at ") + choice;
      // The counter gives every address connection its own name. Two SystemdBus objects on the
      // same address therefore never share a connection, and one destructor cannot close the
      // other's.
      static int connections = 0;
      private_name_ = QStringLiteral("halvyn-systemd-%1").arg(++connections);
      connection_ = QDBusConnection::connectToBus(choice, private_name_);
    }
  }
  ~SystemdBus() {
    if (!private_name_.isEmpty()) QDBusConnection::disconnectFromBus(private_name_);
  }
  SystemdBus(const SystemdBus&) = delete;
  SystemdBus& operator=(const SystemdBus&) = delete;

  // Which bus, for messages.
  const QString& name() const { return name_; }

  // Empty when systemd's manager answers, else why not.
  QString probe() {
    if (!connection_.isConnected()) return connection_.lastError().message();
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kManagerPath, kPropertiesInterface, "Get");
    message << QString(kManagerInterface) << QString("Version");
    // The Version property is read only to see that the manager replies; its value is thrown away.
    const QDBusMessage reply = connection_.call(message, QDBus::Block, kReadTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
  }

  // A call to systemd on `path`; its error becomes an EServiceError with systemd's text.
  // `interactive` lets polkit ask the user for authorisation.
  QList<QVariant> Call(const QString& path, const QString& interface, const QString& method,
                       const QList<QVariant>& arguments = {}, bool interactive = false) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    message.setInteractiveAuthorizationAllowed(interactive);
    // Operations may wait for polkit to ask the user; reads do not.
    const QDBusMessage reply =
        connection_.call(message, QDBus::Block, interactive ? kCallTimeoutMs : kReadTimeoutMs);
    // Any reply other than a method return, an error or a time-out alike, throws. The error name
    // is used when the error carries no text.
    if (reply.type() != QDBusMessage::ReplyMessage)
      throw EServiceError(reply.errorMessage().isEmpty() ? reply.errorName()
                                                         : reply.errorMessage());
    return reply.arguments();
  }

  // A call on the manager object.
  QList<QVariant> Manager(const QString& method, const QList<QVariant>& arguments = {},
                          bool interactive = false) {
    return Call(kManagerPath, kManagerInterface, method, arguments, interactive);
  }

  // All properties of `interface` on the object at `path`.
  QVariantMap Properties(const QString& path, const QString& interface) {
    // GetAll returns a single a{sv} argument, which is converted into a map of property name to
    // value.
    return qdbus_cast<QVariantMap>(
        Call(path, kPropertiesInterface, "GetAll", {interface}).value(0));
  }

 private:
  // An unnamed connection that is not connected; every branch of the constructor replaces it.
  QDBusConnection connection_{QString()};
  QString name_;
  // Set only for a bus given by address; the destructor disconnects by this name.
  QString private_name_;
};

EServiceError::EServiceError(const QString& message) : std::runtime_error(message.toStdString()) {}

TServiceAccepts::TServiceAccepts(std::initializer_list<TServiceAccept> values) {
  for (TServiceAccept v : values) insert(v);
}

// ---------------------------------------------------------------------------------------------
// TServiceManager

namespace {

void realSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

TServiceManager::Sleeper& defaultSleeper() {
  // A process-wide default. Each manager copies it when it is constructed, so a later change
  // affects only managers created afterwards.
  static TServiceManager::Sleeper sleeper = realSleep;
  return sleeper;
}

}  // namespace

void TServiceManager::SetDefaultSleeper(Sleeper sleeper) {
  // An empty sleeper restores the real sleep instead of leaving the default empty.
  defaultSleeper() = sleeper ? std::move(sleeper) : Sleeper(realSleep);
}

TServiceManager::TServiceManager() : sleeper_(defaultSleeper()) {}

TServiceManager::~TServiceManager() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor never throws; nothing is held that outlives the object.
  }
}

void TServiceManager::SetActive(bool value) {
  // Setting the current state again does nothing, so repeated activation does not reconnect.
  if (value == FManager) return;
  if (value) {
    // connectToManager throws before FManager is set, so a failed activation leaves the manager
    // inactive.
    connectToManager();
    FManager = true;
    // FManager is set first because RebuildServicesList refuses to run while the manager is
    // inactive.
    RebuildServicesList();
    return;
  }
  // The service entries go before the bus, and a held lock is dropped, so nothing refers to a
  // closed bus.
  ClearServices();
  if (FLock) UnlockDatabase();
  bus_.reset();
  FManager = false;
}

void TServiceManager::connectToManager() {
  // Only this computer's systemd is reachable over its bus.
  if (!FMachineName.isEmpty() &&
      FMachineName.compare(QSysInfo::machineHostName().section('.', 0, 0), Qt::CaseInsensitive) !=
          0)
    throw EServiceError("The services of another computer (" + FMachineName +
                        ") cannot be managed from here");
  bus_ = std::make_unique<SystemdBus>();
  const QString why = bus_->probe();
  if (why.isEmpty()) return;
  const QString where = bus_->name();
  // The bus is dropped before the throw, so a failed activation holds no connection.
  bus_.reset();
  throw EServiceError(
      "This program controls the service through systemd, but no systemd "
      "service manager answers on " +
      where + " (" + why + ")");
}

void TServiceManager::SetMachineName(const QString& value) {
  if (Active()) throw EServiceError("Cannot change machine name while active");
  FMachineName = value;
}

void TServiceManager::SetAllowLocking(bool value) {
  if (Active()) throw EServiceError("Cannot change allow locking while active");
  FAllowLocking = value;
}

TServiceInfo* TServiceManager::Services(int index) const {
  if (index < 0 || index >= ServiceCount())
    throw EServiceError(QString("Service index out of range (%1)").arg(index));
  return FServices[size_t(index)].get();
}

TServiceInfo* TServiceManager::FindService(const QString& name) const {
  // Compares with ASCII letters folded to upper case; the first match wins, and it throws rather
  // than return null when nothing matches.
  const QString wanted = asciiUpper(name);
  for (const auto& info : FServices)
    if (asciiUpper(info->ServiceName()) == wanted) return info.get();
  throw EServiceError("Service not found");
}

void TServiceManager::RebuildServicesList() {
  if (!Active()) throw EServiceError("BuildServicesList only works when active");
  ClearServices();
  // One list is shared by both passes, so a unit that is both loaded and installed appears once,
  // with the live status from ListUnits, since that pass runs first.
  QStringList seen;
  listLoadedUnits(seen);
  listUnitFiles(seen);
}

// The services systemd has loaded, with their live status.
void TServiceManager::listLoadedUnits(QStringList& seen) {
  const QList<QVariant> reply = bus().Manager("ListUnits");
  const QDBusArgument arg = reply.value(0).value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QString name, description, loadState, activeState, subState, following, jobType;
    QDBusObjectPath unitPath, jobPath;
    uint32_t jobId = 0;
    arg.beginStructure();
    // ListUnits returns entries of type (ssssssouos), read field by field in that order.
    arg >> name >> description >> loadState >> activeState >> subState >> following >> unitPath >>
        jobId >> jobType >> jobPath;
    arg.endStructure();
    // Skips non-services and template units, units systemd knows only as not-found, and names
    // already listed.
    if (!isServiceUnit(name) || loadState == "not-found" || seen.contains(name)) continue;
    seen << name;
    // The current count is passed as the index, so each entry's FIndex equals its position in
    // FServices.
    FServices.push_back(std::make_unique<TServiceInfo>(
        this, ServiceCount(), keyName(name), description, activeState, subState,
        canStop(unitPath.path(), activeState), jobId));
  }
  arg.endArray();
}

// Whether a listed unit accepts a stop now: only a running or starting one is asked.
bool TServiceManager::canStop(const QString& unitPath, const QString& activeState) const {
  const uint32_t code = stateCode(activeState);
  // Only running or starting units cost an extra Get on the bus; the others report false without
  // asking.
  if (code != kRunning && code != kStartPending) return false;
  const QList<QVariant> reply = bus().Call(unitPath, kPropertiesInterface, "Get",
                                           {QString(kUnitInterface), QString("CanStop")});
  // Get returns the value wrapped in a variant, which is unwrapped before it is read as a bool.
  return reply.value(0).value<QDBusVariant>().variant().toBool();
}

// Installed services systemd has not loaded (an installed, never started unit among them):
// stopped, and named by their key name until loaded.
void TServiceManager::listUnitFiles(QStringList& seen) {
  const QList<QVariant> reply = bus().Manager("ListUnitFiles");
  const QDBusArgument arg = reply.value(0).value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QString path, fileState;
    arg.beginStructure();
    arg >> path >> fileState;
    arg.endStructure();
    // ListUnitFiles gives full file paths; the last path component is the unit name.
    const QString name = path.section('/', -1);
    if (!isServiceUnit(name) || seen.contains(name)) continue;
    seen << name;
    // These entries have no live status: the key name doubles as the display name, the state is
    // inactive and dead, stop is not accepted and no job is pending.
    FServices.push_back(std::make_unique<TServiceInfo>(
        this, ServiceCount(), keyName(name), keyName(name), "inactive", "dead", false, 0));
  }
  arg.endArray();
}

void TServiceManager::ClearServices() { FServices.clear(); }

void TServiceManager::DeleteService(int) { throw EServiceError("Not implemented"); }

// Locking only sets a flag, and it is refused unless AllowLocking was set before activation.
// SetStartType takes the lock around its changes.
void TServiceManager::LockDatabase() {
  if (!FAllowLocking) throw EServiceError("Locking of the service manager not allowed!");
  FLock = true;
}

void TServiceManager::UnlockDatabase() { FLock = false; }

SystemdBus& TServiceManager::bus() const {
  if (!bus_) throw EServiceError("The service manager is not active");
  return *bus_;
}

// ---------------------------------------------------------------------------------------------
// TServiceInfo

TServiceInfo::TServiceInfo(TServiceManager* manager, int index, QString serviceName,
                           QString displayName, QString activeState, QString subState, bool canStop,
                           uint32_t jobId)
    : FIndex(index),
      FServiceManager(manager),
      FServiceName(std::move(serviceName)),
      FDisplayName(std::move(displayName)) {
  // The first applyUnitStatus usually counts as a move and bumps the checkpoint, so the checkpoint
  // is reset to zero afterwards.
  FServiceStatus.dwServiceType = kServiceWin32OwnProcess;
  applyUnitStatus(activeState, subState, canStop, jobId);
  FServiceStatus.dwCheckPoint = 0;
}

TServiceInfo::~TServiceInfo() { ReleaseHandle(); }

QString TServiceInfo::unitName() const { return FServiceName + kUnitSuffix; }

void TServiceInfo::applyUnitStatus(const QString& activeState, const QString& subState,
                                   bool canStop, uint32_t jobId) {
  // The checkpoint advances when the state or substate changed or a job is pending, and
  // WaitForState reads an unchanged checkpoint as no progress. A unit that is "activating" with
  // job 12 advances on every read; a stuck unit with no job and the same states does not.
  const bool moved = activeState != FActiveState || subState != FSubState || jobId != 0;
  FActiveState = activeState;
  FSubState = subState;
  FJobId = jobId;
  const uint32_t code = stateCode(activeState);
  FServiceStatus.dwCurrentState = code;
  // Stop and shutdown are accepted only when systemd reports CanStop and the unit is running or
  // starting.
  FServiceStatus.dwControlsAccepted =
      canStop && (code == kRunning || code == kStartPending) ? kAcceptStop | kAcceptShutdown : 0;
  FServiceStatus.dwWin32ExitCode = 0;
  FServiceStatus.dwWaitHint = 0;  // systemd gives none
  if (moved) ++FServiceStatus.dwCheckPoint;
}

void TServiceInfo::AcquireHandle(uint32_t) {
  // The handle is the unit's object path. LoadUnit loads the unit if needed, so a known but
  // unloaded unit still gets a path. The access argument is not used.
  if (!FHandle.isEmpty()) return;
  const QList<QVariant> reply = FServiceManager->bus().Manager("LoadUnit", {unitName()});
  FHandle = reply.value(0).value<QDBusObjectPath>().path();
}

void TServiceInfo::ReleaseHandle() { FHandle.clear(); }

void TServiceInfo::QueryStatus() {
  // A handle is acquired only when none is held and only that one is released, on error as well,
  // so a handle the caller holds survives.
  const bool opened = FHandle.isEmpty();
  if (opened) AcquireHandle(0);
  try {
    const QVariantMap unit = FServiceManager->bus().Properties(FHandle, kUnitInterface);
    applyUnitStatus(unit.value("ActiveState").toString(), unit.value("SubState").toString(),
                    unit.value("CanStop").toBool(), jobIdOf(unit.value("Job")));
  } catch (...) {
    if (opened) ReleaseHandle();
    throw;
  }
  if (opened) ReleaseHandle();
}

TServiceState TServiceInfo::State() {
  // With FLive set each call re-reads the status; otherwise the last stored status is used.
  if (FLive) QueryStatus();
  const uint32_t code = FServiceStatus.dwCurrentState;
  // A state code of 0, from an ActiveState that stateCode does not know, throws here.
  if (code < kStopped || code > kPaused) throw EServiceError("Service State unknown");
  return static_cast<TServiceState>(code - 1);
}

TServiceAccepts TServiceInfo::Accepts() {
  if (FLive) QueryStatus();
  TServiceAccepts accepts;
  const uint32_t bits = FServiceStatus.dwControlsAccepted;
  if (bits & kAcceptStop) accepts.insert(saStop);
  if (bits & kAcceptPauseContinue) accepts.insert(saPauseContinue);
  if (bits & kAcceptShutdown) accepts.insert(saShutdown);
  return accepts;
}

namespace {
// Releases a service's handle however an operation ends.
struct HandleScope {
  TServiceInfo& info;
  ~HandleScope() { info.ReleaseHandle(); }
};
}  // namespace

bool TServiceInfo::ServiceStart(bool wait) {
  HandleScope scope{*this};
  AcquireHandle(0);
  // systemd takes a start of a running unit as done; the service model reports it instead.
  QueryStatus();
  if (FServiceStatus.dwCurrentState == kRunning)
    throw EServiceError("An instance of the service is already running (" + unitName() + ")");
  // The "replace" job mode lets this start replace a conflicting queued job. Interactive
  // authorisation lets polkit prompt the user.
  FServiceManager->bus().Manager("StartUnit", {unitName(), QString("replace")}, true);
  if (wait) WaitForState(kRunning);
  return true;
}

bool TServiceInfo::ServiceStop(bool wait) {
  HandleScope scope{*this};
  AcquireHandle(0);
  // Accepts() re-reads the status only when FLive is set; otherwise the stored status decides.
  if (!Accepts().contains(saStop)) throw EServiceError("Service cannot be Stopped");
  FServiceManager->bus().Manager("StopUnit", {unitName(), QString("replace")}, true);
  if (wait) WaitForState(kStopped);
  return true;
}

void TServiceInfo::ServicePause(bool wait) {
  HandleScope scope{*this};
  if (!Accepts().contains(saPauseContinue)) throw EServiceError("Service cannot be paused");
  if (wait) WaitForState(kPaused);
}

void TServiceInfo::ServiceContinue(bool wait) {
  HandleScope scope{*this};
  if (!Accepts().contains(saPauseContinue)) throw EServiceError("Service cannot be continued");
  if (wait) WaitForState(kRunning);
}

void TServiceInfo::WaitForState(uint32_t state) {
  // Waits sleep, re-read the status, and return once the target state is reached. Example: a
  // starting unit with a job pending moves its checkpoint from 3 to 4 across one sleep, so the
  // wait goes on; once the job is gone and the state stays the same, the unchanged checkpoint
  // throws.
  QueryStatus();
  while (FServiceStatus.dwCurrentState != state) {
    const uint32_t checkPoint = FServiceStatus.dwCheckPoint;
    const auto hint = FServiceStatus.dwWaitHint
                          ? std::chrono::milliseconds(FServiceStatus.dwWaitHint)
                          : kDefaultWaitHint;
    FServiceManager->Sleep(hint);
    QueryStatus();
    if (FServiceStatus.dwCurrentState == state) return;
    if (FServiceStatus.dwCheckPoint == checkPoint)
      throw EServiceError("Service did not react within timeframe given");
  }
}

void TServiceInfo::SetState(TServiceState value) {
  // A pending transition is first waited out to its end state, so the choice below starts from a
  // settled state.
  if (!FLive) QueryStatus();
  switch (FServiceStatus.dwCurrentState) {
    case kStartPending:
    case kContinuePending:
      WaitForState(kRunning);
      break;
    case kStopPending:
      WaitForState(kStopped);
      break;
    case kPausePending:
      WaitForState(kPaused);
      break;
    default:
      break;
  }
  const uint32_t now = FServiceStatus.dwCurrentState;
  switch (value) {
    case ssStopped:
      if (now != kStopped) ServiceStop(true);
      return;
    case ssRunning:
      // A stopped unit is started and a paused one continued. A running unit is left as it is.
      if (now == kStopped)
        ServiceStart(true);
      else if (now == kPaused)
        ServiceContinue(true);
      return;
    case ssPaused:
      // A unit started only to be paused is stopped again if the pause fails, then the error is
      // rethrown, so the unit does not stay running.
      if (now == kStopped) {
        ServiceStart(true);
        try {
          ServicePause(true);
        } catch (...) {
          ServiceStop(true);
          throw;
        }
      } else if (now == kRunning) {
        ServicePause(true);
      }
      return;
    default:
      throw EServiceError("Cannot set a transitional state in TServiceInfo.");
  }
}

void TServiceInfo::QueryConfig() {
  HandleScope scope{*this};
  AcquireHandle(0);
  const QVariantMap unit = FServiceManager->bus().Properties(FHandle, kUnitInterface);
  // A unit systemd cannot find throws instead of reporting a start type.
  if (unit.value("LoadState").toString() == "not-found")
    throw EServiceError("Unit " + unitName() + " not found.");
  const QString fileState = unit.value("UnitFileState").toString();
  // Enabled maps to automatic, masked to disabled, and the listed states whose unit does not start
  // at boot to manual. Any other UnitFileState throws.
  if (fileState == "enabled" || fileState == "enabled-runtime")
    FStartType = ssAutomatic;
  else if (fileState == "masked" || fileState == "masked-runtime")
    FStartType = ssDisabled;
  else if (fileState == "disabled" || fileState == "static" || fileState == "indirect" ||
           fileState == "linked" || fileState == "linked-runtime" || fileState == "generated" ||
           fileState == "transient" || fileState == "alias")
    FStartType = ssManual;
  else
    throw EServiceError("Service Start Type unknown");
  const QVariantMap service = FServiceManager->bus().Properties(FHandle, kServiceInterface);
  FOwnProcess = true;  // every systemd service runs in processes of its own
  FInteractive = false;
  FBinaryPath = commandLine(service.value("ExecStart"));
  FUserName = service.value("User").toString();
  // Once set, the config getters use the stored values unless FLive asks for a fresh read on every
  // call.
  FConfigQueried = true;
}

bool TServiceInfo::OwnProcess() {
  if (FLive || !FConfigQueried) QueryConfig();
  return FOwnProcess;
}

bool TServiceInfo::Interactive() {
  if (FLive || !FConfigQueried) QueryConfig();
  return FInteractive;
}

TServiceStartup TServiceInfo::StartType() {
  if (FLive || !FConfigQueried) QueryConfig();
  return FStartType;
}

QString TServiceInfo::BinaryPath() {
  if (FLive || !FConfigQueried) QueryConfig();
  return FBinaryPath;
}

QString TServiceInfo::UserName() {
  if (FLive || !FConfigQueried) QueryConfig();
  return FUserName;
}

void TServiceInfo::SetStartType(TServiceStartup value) {
  // The configuration is always read fresh here, so the comparison uses systemd's current start
  // type.
  QueryConfig();
  if (value == FStartType) return;
  // Throws before any change when locking is not allowed. The Unlock guard below releases the lock
  // however the change ends.
  FServiceManager->LockDatabase();
  struct Unlock {
    TServiceManager* manager;
    ~Unlock() { manager->UnlockDatabase(); }
  } unlock{FServiceManager};
  HandleScope scope{*this};
  const QStringList units{unitName()};
  // Leave the current start type first: a masked unit must be unmasked, an enabled one
  // disabled, before the new one is set.
  if (FStartType == ssDisabled)
    FServiceManager->bus().Manager("UnmaskUnitFiles", {units, false}, true);
  if (FStartType == ssAutomatic && value != ssAutomatic)
    FServiceManager->bus().Manager("DisableUnitFiles", {units, false}, true);
  // The false arguments ask for persistent changes rather than runtime-only ones, without force.
  // Masked to automatic runs Unmask, Enable and Reload; automatic to manual runs Disable and
  // Reload.
  if (value == ssAutomatic)
    FServiceManager->bus().Manager("EnableUnitFiles", {units, false, false}, true);
  else if (value == ssDisabled)
    FServiceManager->bus().Manager("MaskUnitFiles", {units, false, false}, true);
  // Makes systemd re-read the unit files after they were changed.
  FServiceManager->bus().Manager("Reload", {}, true);
  // The stored start type changes only when every call above succeeded.
  FStartType = value;
}

void TServiceInfo::SearchDependents() {
  // The list is searched once per entry; later calls return the stored list.
  if (FDependentsSearched) return;
  FDependents.clear();
  HandleScope scope{*this};
  AcquireHandle(0);
  const QVariantMap unit = FServiceManager->bus().Properties(FHandle, kUnitInterface);
  // These properties name the units that depend on this one. Each service among them must be in
  // the manager's list; otherwise FindService throws, the flag stays unset, and the next call
  // searches again.
  for (const char* property : {"RequiredBy", "BoundBy", "RequisiteOf"})
    for (const QString& name : stringList(unit.value(property)))
      if (isServiceUnit(name)) FDependents.push_back(FServiceManager->FindService(keyName(name)));
  FDependentsSearched = true;
}

int TServiceInfo::DependentCount() {
  SearchDependents();
  return static_cast<int>(FDependents.size());
}

TServiceInfo* TServiceInfo::Dependent(int index) {
  SearchDependents();
  if (index < 0 || index >= DependentCount())
    throw EServiceError(QString("Dependent index out of range (%1)").arg(index));
  // The pointers are owned by the manager's list and last until that list is cleared or rebuilt.
  return FDependents[size_t(index)];
}

}  // namespace halvyn
