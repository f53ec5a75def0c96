// The main window's start-up sequence: settings, local connection, hosted credentials, hosted
// connection and the two table lists.
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <stdexcept>

#include "common/connection_templates.h"
#include "common/crypt.h"
#include "common/db/date_time.h"
#include "common/exception_log.h"
#include "common/excluded_tables.h"
#include "common/host_environment.h"
#include "common/ini_file.h"
#include "common/machine_settings.h"
#include "interface/Dialogs.h"
#include "interface/Login.h"
#include "interface/MainUnit.h"

namespace halvyn {
namespace {

struct CompanyCredentials {
  std::string database, login, password;  // descrambled
};

// The first Company row's credentials, descrambled; an empty table reads as three empty values.
CompanyCredentials readCompany(db::Dataset& table) {
  CompanyCredentials company;
  table.first();
  if (table.eof()) return company;
  company.database = DeCrypt(table.fieldByName("ASPDataBaseName").asString());
  company.login = DeCrypt(table.fieldByName("ASPLoginName").asString());
  company.password = DeCrypt(table.fieldByName("ASPPassword").asString());
  return company;
}

// The file-mode form of lastpolled: local date and time as text.
std::string nowAsText() {
  std::string text = db::DateTime::now().toIso();
  std::replace(text.begin(), text.end(), 'T', ' ');
  return text;
}

}  // namespace

void TForm1::FormCreate() {
  struct ForgetPassword {
    std::string& password;
    ~ForgetPassword() { password.clear(); }
  } forget{local_password_};

  SetupExcMagic();
  readPathsIni();
  {
    std::unique_ptr<MachineSettings> machine = openMachineSettings();
    if (machine) {
      readMachineSettings(*machine, local_password_);
    } else {
      IniFile ini(pathsIniPath());
      if (!readFileSettings(ini, local_password_)) return;
    }
  }
  ComputerName = computerName();
  WebConnection.close();
  LocalConnection.close();
  connectLocal(local_password_);
  if (terminated_) return;
  showCompany();
  checkMarlisk();
  if (missing_) return;
  connectHosted();
  if (WebConnection.connected()) {
    fillTableLists();
    readLastSync();
    WebConnection.close();
  }
  locateService();
}

// [Halvyn] Time (never below 30 once read), the crib options and the ODBC driver.
void TForm1::readPathsIni() {
  IniFile ini(pathsIniPath());
  TimeInSec = std::max(ini.readInteger("Halvyn", "Time", 30), 30);
  chbSyncCurrentCrib->setChecked(ini.readBool("Sync", "CurrentCrib", false));
  chbExludeEmpCribs->setChecked(ini.readBool("Emp", "ExcludeCrib", false));
  edCribs->setText(QString::fromStdString(ini.readString("Station", "StationNo", "")));
  const std::string driver = ini.readString("ODBC", "Driver", "");
  if (!driver.empty()) db::Connection::setOdbcDriver(driver);
}

void TForm1::readMachineSettings(MachineSettings& machine, std::string& password) {
  auto read = [&machine](const char* name) { return machine.read(name).value_or(""); };
  if (read("SERVER").empty()) {
    TfmLogin login(isVisible() ? this : nullptr);
    dialogs().execLogin(login);  // stored however it ended
    writePromptToMachine(machine, login);
  }
  SERVERNAME = read("SERVER");
  SLOGIN = read("LOGIN");
  DATABASENAME = read("DATABASENAME");
  password = DeCrypt(read("PASSWORD"));
  WinAuth = read("WinAuth") == "1";
  if (!WinAuth) machine.write("WinAuth", "0");
  missing_ = false;
  checkAddressAndPort(read("IPADDRESS"), read("PortNo"));
  PortNo = read("PortNo");
  IPAddress = read("IPADDRESS");
  TrustServerCertificate = read(kTrustServerCertificate) == "1";
}

// False when the program must end: the first-run prompt was not confirmed.
bool TForm1::readFileSettings(IniFile& ini, std::string& password) {
  SERVERNAME = ini.readString("Paths", "SERVER", "ERROR");
  if (SERVERNAME == "ERROR") {
    TfmLogin login(isVisible() ? this : nullptr);
    if (!dialogs().execLogin(login)) {
      endProgram();
      return false;
    }
    writePromptToIni(ini, login);
  }
  missing_ = false;
  checkAddressAndPort(ini.readString("Paths", "IPADDRESS", ""),
                      ini.readString("Paths", "PortNo", ""));
  SERVERNAME = ini.readString("Paths", "SERVER", "ERROR");
  SLOGIN = ini.readString("Paths", "LOGIN", "ERROR");
  DATABASENAME = ini.readString("Paths", "DATABASENAME", "ERROR");
  password = DeCrypt(ini.readString("Paths", "PASSWORD", "ERROR"));
  WinAuth = ini.readString("Paths", "WinAuth", "0") == "1";
  if (!WinAuth) ini.writeString("Paths", "WinAuth", "0");
  PortNo = ini.readString("Paths", "PortNo", "");
  IPAddress = ini.readString("Paths", "IPADDRESS", "");
  TrustServerCertificate = ini.readString("Paths", kTrustServerCertificate, "") == "1";
  return true;
}

// The password is scrambled before anything is written, so a password that cannot be stored
// leaves the store as it was.
void TForm1::writePromptToMachine(MachineSettings& machine, const TfmLogin& login) {
  const std::string password = Crypt(login.password());
  machine.write("SERVER", login.server());
  machine.write("DATABASENAME", login.database());
  machine.write("LOGIN", login.login());
  machine.write("PASSWORD", password);
  machine.write("IPADDRESS", login.ipAddress());
  machine.write("lastpolled", lastpolledHex(db::DateTime::now().toOle()));
  machine.write("PortNo", login.portNo());
  for (const char* empty : {"Reports", "Custom", "Images"}) machine.write(empty, "");
  machine.write("WinAuth", login.winAuth());
}

void TForm1::writePromptToIni(IniFile& ini, const TfmLogin& login) {
  const std::string password = Crypt(login.password());
  ini.writeString("Paths", "SERVER", login.server());
  ini.writeString("Paths", "DATABASENAME", login.database());
  ini.writeString("Paths", "LOGIN", login.login());
  ini.writeString("Paths", "IPADDRESS", login.ipAddress());
  ini.writeString("Paths", "PASSWORD", password);
  ini.writeString("Paths", "PortNo", login.portNo());
  ini.writeString("Paths", "lastpolled", nowAsText());
  for (const char* empty : {"Reports", "Custom", "Images"}) ini.writeString("Paths", empty, "");
  ini.writeString("Paths", "WinAuth", login.winAuth());
}

void TForm1::checkAddressAndPort(const std::string& address, const std::string& port) {
  if (address.empty()) {
    message(QStringLiteral("Need to edit IP address!"));
    missing_ = true;
  }
  if (port.empty()) {
    message(QStringLiteral("Need to edit PortNo!"));
    lblPort->setVisible(true);
    missing_ = true;
  }
}

// Connects the local database and opens the Company row; a failure of either brings up the
// recovery prompt, and the sequence goes on without the local database.
void TForm1::connectLocal(std::string& password) {
  if (WinAuth) {
    LocalConnection.setConnectionString(
        localConnectionStringWinAuth(DATABASENAME, SERVERNAME, ComputerName));
    SLOGIN.clear();
    password.clear();
  } else {
    LocalConnection.setConnectionString(
        localConnectionStringSqlLogin(password, SLOGIN, DATABASENAME, SERVERNAME, ComputerName));
  }
  tbCompany.close();
  try {
    LocalConnection.open();
  } catch (const std::exception& e) {
    if (!recoveryPrompt(e.what(), password)) return;
  }
  if (!LocalConnection.connected()) return;
  try {
    tbCompany.open();
  } catch (const std::exception& e) {
    recoveryPrompt(e.what(), password);
  }
}

// Shows the error, then asks for the local server with the stored values filled in; what it
// returns goes to the store this mode reads (the machine settings file, else paths.ini [Paths]),
// so the next start uses it. False when the program must end.
bool TForm1::recoveryPrompt(const std::string& error, const std::string& password) {
  showError(error);
  TfmLogin login(isVisible() ? this : nullptr);
  login.showValues({SERVERNAME, DATABASENAME, SLOGIN, password, IPAddress, PortNo, WinAuth});
  if (!dialogs().execLogin(login)) {
    endProgram();
    return false;
  }
  if (std::unique_ptr<MachineSettings> machine = openMachineSettings()) {
    writePromptToMachine(*machine, login);
  } else {
    IniFile ini(pathsIniPath());
    writePromptToIni(ini, login);
  }
  return true;
}

void TForm1::showCompany() {
  if (!tbCompany.active())
    throw std::runtime_error("The Company table cannot be read: the local database is not open");
  const CompanyCredentials company = readCompany(tbCompany);
  edDatabase->setText(QString::fromStdString(company.database));
  edlogin->setText(QString::fromStdString(company.login));
  edPassword->setText(QString::fromStdString(company.password));
  edIpAddress->setText(QString::fromStdString(IPAddress));
  edPort->setText(QString::fromStdString(PortNo));
}

void TForm1::checkMarlisk() {
  const std::pair<QLineEdit*, const char*> checks[] = {
      {edDatabase, "Need to edit Marlisk Database!"},
      {edlogin, "Need to edit Marlisk Login!"},
      {edPassword, "Need to edit Marlisk Password!"}};
  for (const auto& [box, text] : checks) {
    if (!box->text().isEmpty()) continue;
    message(QString::fromLatin1(text));
    missing_ = true;
  }
}

// Builds HostedConnectionString from the stored credentials and connects; a failure is shown
// and retried once with what the boxes hold.
void TForm1::connectHosted() {
  const CompanyCredentials company = readCompany(tbCompany);
  HostedConnectionString =
      hostedConnectionString(company.password, company.login, company.database, IPAddress, PortNo,
                             ComputerName, TrustServerCertificate);
  tbCompany.close();
  WebConnection.setConnectionString(HostedConnectionString);
  try {
    WebConnection.open();
  } catch (const std::exception& first) {
    showError(first.what());
    WebConnection.close();
    HostedConnectionString = hostedConnectionString(
        edPassword->text().toStdString(), edlogin->text().toStdString(),
        edDatabase->text().toStdString(), IPAddress, PortNo, ComputerName, TrustServerCertificate);
    WebConnection.setConnectionString(HostedConnectionString);
    try {
      WebConnection.open();
    } catch (const std::exception& second) {
      showError(second.what());
    }
  }
}

// The hosted side's record of this computer's last sync; a failed read leaves it unknown.
void TForm1::readLastSync() {
  last_sync_.clear();
  try {
    const db::ResultSet rows = WebConnection.query(
        "SELECT LastSyncTime FROM Control WHERE ComputerName = ?", {db::Value(ComputerName)});
    if (!rows.rows.empty() && !rows.rows[0].empty() && !rows.rows[0][0].isNull())
      last_sync_ = rows.rows[0][0].asString();
    if (last_sync_.size() > 10 && last_sync_[10] == 'T') last_sync_[10] = ' ';  // ISO to a reader
  } catch (const std::exception& e) {
    ExceptionLog::write("readLastSync", e.what());
  }
}

void TForm1::fillTableLists() {
  ListBox1 = WebConnection.tableNames();
  ListBox2 = LocalConnection.tableNames();
  removetablenames(ListBox2);
}

void TForm1::message(const QString& text) {
  dialogs().showMessage(isVisible() ? this : nullptr, text);
}

// An error text shown in a message box, without the passwords the window holds; it goes to the
// exception log as well, as every handled error does.
void TForm1::showError(const std::string& text) {
  const std::string clean = withoutSecrets(text, secrets());
  ExceptionLog::write("HalvynInterface: start-up", clean);
  message(QString::fromStdString(clean));
}

void TForm1::endProgram() {
  terminated_ = true;
  close();
  QCoreApplication::exit(0);
}

}  // namespace halvyn
