#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "common/db/dataset.h"
#include "interface/DataM.h"

namespace halvyn {

class IniFile;
class MachineSettings;
class TfmLogin;
class TServiceManager;
class TServiceInfo;

// The hosted database's connection string, program-wide: empty at start, set by every complete
// start-up of the main window, kept by an incomplete one, cleared when the window goes.
extern std::string HostedConnectionString;

// Frees a TServiceManager; defined with the service control, where the type is complete.
struct ServiceManagerDeleter {
  void operator()(TServiceManager* manager) const;
};

// The main window: the pending-row views, the settings, the service buttons. Event handlers
// keep the names of the events they answer; an error a handler does not catch goes to the
// general error handler (Dialogs.h) and the window stays usable. Messages and dialogs go
// through the dialog sink.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The start-up sequence: reads every store, asks for the local server at first run,
  // connects, fills the boxes, builds HostedConnectionString and the table lists when the
  // settings are complete, and locates the service. Runs at creation and after every Save.
  void FormCreate();
  // The data module's creation step (after FormCreate, as the program entry does): gives the
  // Outbox view the current HostedConnectionString.
  void createDataModule();
  // TimeInSec into edtime, then doInitial. Runs when the window is shown.
  void FormShow();
  // With a hosted connection string: opens the Outbox view, writes the local grid's header,
  // runs the lower refresh and SetButtons, under the hourglass.
  void doInitial();

  void Button1Click();    // Save
  void btnChangeClick();  // stores the interval as typed; shows and uses at least 30
  void BitBtn1Click();    // Close
  void btnWebRefreshClick();
  void btnClientRefreshClick();
  void ClearGrid();

  // Service control (MainUnit_service.cpp): at the end of a complete start-up, replaces
  // ServiceManager and looks up the service into ourServiceInfo (btnInstall enabled when it
  // is not found); SetButtons shows the service's state in the three buttons.
  void locateService();
  void SetButtons();
  void btnInstallClick();
  void btnStartClick();
  void btnStopClick();
  // The Service group's state line: the unit's state and the last sync time, re-read every
  // few seconds while the window is shown.
  void refreshServiceState();
  QString serviceStateText() const;

  // True when the program must end (a required login dialog was not confirmed).
  bool terminated() const { return terminated_; }
  // Whether the last start-up found a hosted-side setting missing.
  bool missing() const { return missing_; }
  // Runs a handler under the general error handler, keeping the password boxes' contents out
  // of what is shown and logged.
  bool guarded(const std::string& step, const std::function<void()>& handler);

  // State.
  std::unique_ptr<TServiceManager, ServiceManagerDeleter> ServiceManager;
  TServiceInfo* ourServiceInfo = nullptr;
  int TimeInSec = 30;
  std::string ComputerName;
  std::string SERVERNAME, SLOGIN, DATABASENAME;
  bool WinAuth = false;
  std::string IPAddress, PortNo;
  bool TrustServerCertificate = false;  // the hosted certificate is not verified

  // Components.
  db::Connection LocalConnection;
  db::Connection WebConnection;
  db::Dataset tbCompany;
  std::vector<std::string> ListBox1;       // hosted table and view names
  std::vector<std::string> ListBox2;       // local names less the excluded tables
  std::vector<std::string> LBRestructure;  // column names of one local table
  std::unique_ptr<TDM> DM;

  // Controls.
  QTableView* DBGrid1;
  QPushButton* btnWebRefresh;
  QTableWidget* AdvStringGrid1;
  QPushButton* btnClientRefresh;
  QLineEdit* edIpAddress;
  QLabel* lblPort;
  QLineEdit* edPort;
  QLineEdit* edtime;
  QPushButton* btnChange;
  QCheckBox* chbSyncCurrentCrib;
  QLineEdit* edCribs;
  QCheckBox* chbExludeEmpCribs;
  QLineEdit* edDatabase;
  QLineEdit* edlogin;
  QLineEdit* edPassword;
  QPushButton* btnInstall;
  QPushButton* btnStart;
  QPushButton* btnStop;
  QLabel* lblServiceState;
  QTimer* serviceTimer;
  QPushButton* Button1;
  QPushButton* BitBtn1;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Layout (MainUnit.cpp).
  void buildLayout();
  QWidget* buildHostedView();
  QWidget* buildLocalView();
  QWidget* buildSettings();
  QWidget* buildConnectionGroup();
  QWidget* buildMarliskGroup();
  QWidget* buildServiceGroup();
  QWidget* buildButtonBar();
  void connectHandlers();

  // Start-up steps (MainUnit_startup.cpp).
  void readPathsIni();
  void readMachineSettings(MachineSettings& machine, std::string& password);
  bool readFileSettings(IniFile& ini, std::string& password);
  void writePromptToMachine(MachineSettings& machine, const TfmLogin& login);
  static void writePromptToIni(IniFile& ini, const TfmLogin& login);
  void checkAddressAndPort(const std::string& address, const std::string& port);
  void connectLocal(std::string& password);
  bool recoveryPrompt(const std::string& error, const std::string& password);
  void showCompany();
  void checkMarlisk();
  void connectHosted();
  void fillTableLists();
  void message(const QString& text);
  void showError(const std::string& text);
  void endProgram();
  std::vector<std::string> secrets() const;

  // Lower refresh (MainUnit_views.cpp).
  void countPending(const std::string& hosted_name);
  void appendGridRow(const std::string& name, std::size_t count);
  void sortGridByCount();

  // Why no service manager answered at the last start-up (empty when one did); shown in the
  // state line and raised only when a service button is used.
  std::string manager_error_;
  std::string last_sync_;  // hosted Control.LastSyncTime for this computer, read at start-up
  void readLastSync();

  bool missing_ = false;
  bool terminated_ = false;
  std::string local_password_;  // only while the start-up sequence runs
};

}  // namespace halvyn
