// Service control of the main window: locating the service "Halvyn" at the end of a complete
// start-up, the three service buttons and their state.
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <exception>

#include "common/exception_log.h"
#include "common/host_environment.h"
#include "interface/Dialogs.h"
#include "interface/MainUnit.h"
#include "interface/ServiceManager.h"

namespace halvyn {

namespace {

const char* const kServiceName = "Halvyn";
const char* const kServiceProgram = "HalvynService";

std::string& programFolderOverride() {
  static std::string folder;
  return folder;
}

std::string& installedFolder() {
  static std::string folder = "/usr/bin";
  return folder;
}

// The service program beside this one, else the installed one (the package's /usr/bin).
QString serviceProgram() {
  for (const std::string& folder : {serviceProgramFolder(), installedFolder()}) {
    const QString program = QString::fromStdString(folder + '/' + kServiceProgram);
    if (QFileInfo(program).isExecutable()) return program;
  }
  return QString::fromStdString(serviceProgramFolder() + '/' + kServiceProgram);
}

// Start and Stop need the service the last complete start-up located.
TServiceInfo& located(TServiceInfo* info) {
  if (!info)
    throw EServiceError(
        "Service Halvyn not found: install it, or complete the settings and Save first");
  return *info;
}

}  // namespace

std::string serviceProgramFolder() {
  return programFolderOverride().empty() ? executableFolder() : programFolderOverride();
}

void setServiceProgramFolder(const std::string& folder) { programFolderOverride() = folder; }

void setInstalledServiceProgramFolder(const std::string& folder) { installedFolder() = folder; }

void ServiceManagerDeleter::operator()(TServiceManager* manager) const { delete manager; }

void TForm1::locateService() {
  ourServiceInfo = nullptr;
  manager_error_.clear();
  ServiceManager.reset();
  ServiceManager.reset(new TServiceManager);
  try {
    ServiceManager->SetActive(true);
  } catch (const std::exception& e) {
    // No service manager here: the state line says so, a service button raises it.
    ExceptionLog::write("locateService", e.what());
    manager_error_ = e.what();
    btnInstall->setEnabled(true);
    return;
  }
  try {
    ourServiceInfo = ServiceManager->FindService(kServiceName);
  } catch (const std::exception& e) {
    // Not installed (yet): Install is offered.
    ExceptionLog::write("locateService", e.what());
    ourServiceInfo = nullptr;
    btnInstall->setEnabled(true);
  }
}

void TForm1::SetButtons() {
  lblServiceState->setText(serviceStateText());
  try {
    if (!ourServiceInfo) throw EServiceError("Service Halvyn not found");
    const TServiceState state = ourServiceInfo->State();
    btnStart->setEnabled(state != ssRunning);
    btnStop->setEnabled(state == ssRunning);
    return;
  } catch (const std::exception& e) {
    if (ourServiceInfo) ExceptionLog::write("SetButtons", e.what());
  }
  // No service, or its state unreadable: only Install is offered.
  btnStart->setEnabled(false);
  btnStop->setEnabled(false);
  btnInstall->setEnabled(true);
}

QString TForm1::serviceStateText() const {
  QString state;
  if (!manager_error_.empty())
    state = QStringLiteral("no service manager");
  else if (!ourServiceInfo)
    state = QStringLiteral("not installed");
  else if (ourServiceInfo->ActiveState() == QLatin1String("failed"))
    state = QStringLiteral("failed (journalctl -u Halvyn)");
  else if (ourServiceInfo->Status().dwCurrentState == 4)  // running
    state = QStringLiteral("running");
  else if (ourServiceInfo->ActiveState() == QLatin1String("activating"))
    state = QStringLiteral("starting");
  else if (ourServiceInfo->ActiveState() == QLatin1String("deactivating"))
    state = QStringLiteral("stopping");
  else
    state = QStringLiteral("stopped");
  const QString sync =
      last_sync_.empty() ? QStringLiteral("never") : QString::fromStdString(last_sync_);
  return QStringLiteral("State: %1   Last sync: %2").arg(state, sync);
}

void TForm1::refreshServiceState() {
  if (!isVisible() || HostedConnectionString.empty()) return;
  guarded("refreshServiceState", [this] {
    try {
      if (ourServiceInfo && manager_error_.empty())
        ourServiceInfo->QueryStatus();
      else
        locateService();  // installed or a manager answering since the last look
    } catch (const std::exception& e) {
      // The manager stopped answering (or timed out): say so until it answers again.
      ExceptionLog::write("refreshServiceState", e.what());
      ourServiceInfo = nullptr;
      manager_error_ = e.what();
    }
    SetButtons();
  });
}

void TForm1::btnInstallClick() {
  if (!manager_error_.empty()) throw EServiceError(QString::fromStdString(manager_error_));
  WaitCursor hourglass;
  const QString program = serviceProgram();
  const QString folder = QFileInfo(program).absolutePath();
  // Detached: the installer's outcome is not awaited; only a failed launch is reported.
  if (!QProcess::startDetached(program, {QStringLiteral("/install")}, folder)) {
    dialogs().showMessage(this,
                          QStringLiteral("Unable to find the service executable to install!"));
    return;
  }
  btnInstall->setEnabled(false);
  btnStart->setEnabled(true);
  btnStop->setEnabled(false);
}

void TForm1::btnStartClick() {
  btnStart->setEnabled(false);
  Button1Click();  // Save: stores the settings and locates the service afresh
  btnStart->setEnabled(false);
  WaitCursor hourglass;
  if (!manager_error_.empty()) throw EServiceError(QString::fromStdString(manager_error_));
  TServiceInfo& service = located(ourServiceInfo);
  try {
    service.ServiceStart(true);
  } catch (const std::exception& e) {
    // Why the service itself failed is in the journal, not in the manager's answer.
    throw EServiceError(QString::fromStdString(e.what()) +
                        QStringLiteral(" (the service's own messages: journalctl -u Halvyn)"));
  }
  dialogs().showMessage(this, QStringLiteral("Service  Halvyn Started Succesfully"));
  btnStop->setEnabled(true);
  btnStart->setEnabled(false);
}

void TForm1::btnStopClick() {
  btnStop->setEnabled(false);
  WaitCursor hourglass;
  if (!manager_error_.empty()) throw EServiceError(QString::fromStdString(manager_error_));
  located(ourServiceInfo).ServiceStop(true);
  dialogs().showMessage(this, QStringLiteral("Service  Halvyn Stopped Succesfully"));
  btnStop->setEnabled(false);
  btnStart->setEnabled(true);
}

}  // namespace halvyn
