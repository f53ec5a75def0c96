/*
 * Lays out the main window from top to bottom: the hosted Outbox grid bound to the data module's
 * DataSource1, the local pending-count grid, the settings and service groups, and the Save and
 * Close bar. Every button click and the first programmatic show run through guarded, so an
 * uncaught error goes to the general error handler with the password texts kept out. Showing the
 * window runs FormShow, which puts the interval into edtime, runs doInitial and starts the service
 * timer. Save writes the settings, stores the encrypted credentials, then reruns FormCreate and
 * doInitial. HostedConnectionString ties these steps together, because doInitial and the timer do
 * nothing while it is empty.
 */
#include "interface/MainUnit.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "common/crypt.h"
#include "common/host_environment.h"
#include "common/ini_file.h"
#include "common/machine_settings.h"
#include "interface/Dialogs.h"

namespace halvyn {

// Cleared by the window's destructor, so a later window starts with it empty.
std::string HostedConnectionString;

namespace {

// A caption strip above a view ("Marlisk", "Local").
QLabel* captionStrip(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFixedHeight(24);
  label->setAlignment(Qt::AlignCenter);
  label->setFrameShape(QFrame::Panel);
  label->setFrameShadow(QFrame::Raised);
  return label;
}

// A strip holding one right-aligned button.
QWidget* buttonStrip(QPushButton* button, QWidget* parent) {
  auto* strip = new QWidget(parent);
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(4, 2, 4, 2);
  row->addStretch();
  row->addWidget(button);
  return strip;
}

// The label is created without a parent; adding it to the grid reparents it to the grid's widget.
QLabel* over(QGridLayout* grid, const QString& caption, int row, int column) {
  auto* label = new QLabel(caption);
  grid->addWidget(label, row, column);
  return label;
}

}  // namespace

// DM is declared after LocalConnection, so the connection already exists when TDM receives it.
TForm1::TForm1(QWidget* parent) : QWidget(parent), DM(std::make_unique<TDM>(LocalConnection)) {
  setWindowTitle(QStringLiteral("Halvyn Interface"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  // Only sets up the Company query here; Button1Click closes and reopens it after each update.
  tbCompany.setConnection(LocalConnection);
  tbCompany.setCommandText("Select * from [Company]");
  buildLayout();
  connectHandlers();
  resize(689, 709);
}

TForm1::~TForm1() { HostedConnectionString.clear(); }

void TForm1::buildLayout() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Equal stretch factors split any extra window height evenly between the two grids, because the
  // settings and button areas have fixed heights.
  column->addWidget(buildHostedView(), 1);
  column->addWidget(buildLocalView(), 1);  // both grids share the height the window gains
  column->addWidget(buildSettings());
  column->addWidget(buildButtonBar());
}

QWidget* TForm1::buildHostedView() {
  auto* area = new QWidget(this);
  area->setMinimumHeight(184);
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(captionStrip(QStringLiteral("Marlisk"), area));
  DBGrid1 = new QTableView(area);
  // The grid shows DataSource1 as doInitial loads it from the Outbox query and is read-only.
  DBGrid1->setModel(&DM->DataSource1);
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrid1->verticalHeader()->setDefaultSectionSize(20);
  DBGrid1->horizontalHeader()->setStretchLastSection(true);
  column->addWidget(DBGrid1, 1);
  btnWebRefresh = new QPushButton(QStringLiteral("Refresh"), area);
  column->addWidget(buttonStrip(btnWebRefresh, area));
  return area;
}

QWidget* TForm1::buildLocalView() {
  auto* area = new QWidget(this);
  area->setMinimumHeight(220);
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(captionStrip(QStringLiteral("Local"), area));
  // One row and two columns. The header captions stay blank until doInitial writes them once a
  // hosted connection exists.
  AdvStringGrid1 = new QTableWidget(1, 2, area);
  AdvStringGrid1->setFont(QFont(QStringLiteral("Tahoma"), 8));
  QFont bold(QStringLiteral("Tahoma"), 8);
  bold.setBold(true);
  AdvStringGrid1->horizontalHeader()->setFont(bold);
  AdvStringGrid1->horizontalHeader()->setFixedHeight(22);
  AdvStringGrid1->setHorizontalHeaderLabels({QString(), QString()});
  AdvStringGrid1->setColumnWidth(0, 334);
  AdvStringGrid1->setColumnWidth(1, 284);
  AdvStringGrid1->horizontalHeader()->setStretchLastSection(true);
  AdvStringGrid1->verticalHeader()->hide();
  AdvStringGrid1->verticalHeader()->setDefaultSectionSize(20);
  AdvStringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Selects whole rows in contiguous runs; the cells are never edited in place.
  AdvStringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
  AdvStringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  AdvStringGrid1->setShowGrid(true);
  AdvStringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  AdvStringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  column->addWidget(AdvStringGrid1, 1);
  btnClientRefresh = new QPushButton(QStringLiteral("Refresh"), area);
  column->addWidget(buttonStrip(btnClientRefresh, area));
  return area;
}

QWidget* TForm1::buildSettings() {
  auto* area = new QWidget(this);
  // The fixed height keeps this area from taking any of the height the grids share.
  area->setFixedHeight(248);
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(8, 6, 8, 2);
  grid->addWidget(buildConnectionGroup(), 0, 0);
  grid->addWidget(buildMarliskGroup(), 0, 1);
  grid->addWidget(buildServiceGroup(), 1, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  return area;
}

QWidget* TForm1::buildConnectionGroup() {
  auto* group = new QGroupBox(QStringLiteral("  Connection Settings  "), this);
  auto* grid = new QGridLayout(group);
  grid->setVerticalSpacing(2);
  over(grid, QStringLiteral("IP Address:"), 0, 0);
  lblPort = over(grid, QStringLiteral("Port"), 0, 1);
  lblPort->setVisible(false);  // shown once a missing port has been reported
  edIpAddress = new QLineEdit(group);
  grid->addWidget(edIpAddress, 1, 0);
  edPort = new QLineEdit(group);
  edPort->setMaximumWidth(70);
  grid->addWidget(edPort, 1, 1);
  over(grid, QStringLiteral("Run Time in seconds:"), 2, 0);
  edtime = new QLineEdit(group);
  // Takes digits only, from 0 upward. btnChangeClick still raises anything below 30 before using
  // it.
  edtime->setValidator(new QIntValidator(0, INT_MAX, edtime));
  edtime->setMaximumWidth(90);
  grid->addWidget(edtime, 3, 0, Qt::AlignLeft);
  btnChange = new QPushButton(QStringLiteral("Change"), group);
  grid->addWidget(btnChange, 3, 1);
  chbSyncCurrentCrib = new QCheckBox(QStringLiteral("Synch Current Crib Only"), group);
  grid->addWidget(chbSyncCurrentCrib, 4, 0);
  edCribs = new QLineEdit(group);
  edCribs->setMaximumWidth(70);
  grid->addWidget(edCribs, 4, 1);
  chbExludeEmpCribs = new QCheckBox(QStringLiteral("Exclude Emp Access Control Cribs"), group);
  grid->addWidget(chbExludeEmpCribs, 5, 0, 1, 2);
  return group;
}

QWidget* TForm1::buildMarliskGroup() {
  auto* group = new QGroupBox(QStringLiteral("  Marlisk  "), this);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(QStringLiteral("DATABASE")), 0, 0);
  edDatabase = new QLineEdit(group);
  grid->addWidget(edDatabase, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("LOGIN")), 1, 0);
  edlogin = new QLineEdit(group);
  grid->addWidget(edlogin, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("PASSWORD")), 2, 0);
  edPassword = new QLineEdit(group);
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // shows '*'
  grid->addWidget(edPassword, 2, 1);
  // The empty fourth row takes the spare height, so the three fields stay at the top of the group.
  grid->setRowStretch(3, 1);
  return group;
}

QWidget* TForm1::buildServiceGroup() {
  auto* group = new QGroupBox(QStringLiteral("Service "), this);
  auto* row = new QHBoxLayout(group);
  btnInstall = new QPushButton(QStringLiteral("Install Service"), group);
  btnInstall->setEnabled(false);  // until the service is found missing
  btnStart = new QPushButton(QStringLiteral("Start Service"), group);
  btnStop = new QPushButton(QStringLiteral("Stop Service"), group);
  for (QPushButton* button : {btnInstall, btnStart, btnStop}) row->addWidget(button);
  lblServiceState = new QLabel(group);
  lblServiceState->setObjectName(QStringLiteral("lblServiceState"));
  row->addWidget(lblServiceState, 1);
  // Re-reads only the unit's state from the local service manager, a short local call.
  serviceTimer = new QTimer(group);
  // Every five seconds. FormShow starts it, and refreshServiceState returns at once while the
  // window is hidden or no hosted connection string exists.
  serviceTimer->setInterval(5000);
  connect(serviceTimer, &QTimer::timeout, this, [this] { refreshServiceState(); });
  return group;
}

QWidget* TForm1::buildButtonBar() {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(57);
  auto* row = new QHBoxLayout(bar);
  row->addStretch();
  Button1 = new QPushButton(QStringLiteral("Save"), bar);
  BitBtn1 = new QPushButton(QStringLiteral("Close"), bar);
  row->addWidget(Button1);
  row->addWidget(BitBtn1);
  return bar;
}

void TForm1::connectHandlers() {
  // Wraps each click in guarded under the handler's name, so an exception in any handler is
  // reported without closing the window. step is a string literal, so capturing the pointer keeps
  // it valid.
  auto bind = [this](QPushButton* button, const char* step, void (TForm1::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, step, handler] { guarded(step, [this, handler] { (this->*handler)(); }); });
  };
  bind(btnWebRefresh, "btnWebRefreshClick", &TForm1::btnWebRefreshClick);
  bind(btnClientRefresh, "btnClientRefreshClick", &TForm1::btnClientRefreshClick);
  bind(btnChange, "btnChangeClick", &TForm1::btnChangeClick);
  bind(btnInstall, "btnInstallClick", &TForm1::btnInstallClick);
  bind(btnStart, "btnStartClick", &TForm1::btnStartClick);
  bind(btnStop, "btnStopClick", &TForm1::btnStopClick);
  bind(Button1, "Button1Click", &TForm1::Button1Click);
  bind(BitBtn1, "BitBtn1Click", &TForm1::BitBtn1Click);
}

bool TForm1::guarded(const std::string& step, const std::function<void()>& handler) {
  return runHandler(this, step, handler, secrets());
}

std::vector<std::string> TForm1::secrets() const {
  // The Marlisk password as typed and the local password kept during start-up are the texts kept
  // out of reports.
  return {edPassword->text().toStdString(), local_password_};
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows come from the window system, for example restoring a minimised window, so
  // only a show() call reruns FormShow and doInitial.
  if (!event->spontaneous()) guarded("FormShow", [this] { FormShow(); });
}

void TForm1::createDataModule() { DM->DataModuleCreate(HostedConnectionString); }

void TForm1::FormShow() {
  edtime->setText(QString::number(TimeInSec));
  doInitial();
  serviceTimer->start();
}

void TForm1::doInitial() {
  // Before a complete start-up there is nothing to open or count.
  if (HostedConnectionString.empty()) return;
  WaitCursor hourglass;
  DM->setOutboxConnectionString(HostedConnectionString);
  // doInitial runs again after each Save, so the Outbox query is opened, and the grid loaded from
  // it, only when it is not already open.
  if (!DM->qryASPOutbox.active()) {
    DM->qryASPOutbox.open();
    DM->DataSource1.load(DM->qryASPOutbox);
  }
  // Written here rather than at layout time, so the captions appear only once a hosted connection
  // exists.
  AdvStringGrid1->setHorizontalHeaderLabels(
      {QStringLiteral("Table Name"), QStringLiteral("Number of Records not Synced")});
  btnClientRefreshClick();
  SetButtons();
}

void TForm1::Button1Click() {
  // Address and port go to the machine settings store when one opens; otherwise they go to the
  // ini's Paths section. The crib and station settings are written to the ini in either case.
  IniFile ini(pathsIniPath());
  {
    std::unique_ptr<MachineSettings> machine = openMachineSettings();
    const std::string address = edIpAddress->text().toStdString();
    const std::string port = edPort->text().toStdString();
    if (machine) {
      machine->write("IPADDRESS", address);
      machine->write("PortNo", port);
    } else {
      ini.writeString("Paths", "IPADDRESS", address);
      ini.writeString("Paths", "PortNo", port);
    }
  }
  ini.writeBool("Sync", "CurrentCrib", chbSyncCurrentCrib->isChecked());
  ini.writeBool("Emp", "ExcludeCrib", chbExludeEmpCribs->isChecked());
  ini.writeString("Station", "StationNo", edCribs->text().toStdString());

  db::Dataset& update = DM->qryUpdCompany;
  // Database, login and password are passed through Crypt before they reach the Company table.
  // tbCompany is then reopened so it reads the updated row.
  update.paramByName("ASPDataBaseName").value = Crypt(edDatabase->text().toStdString());
  update.paramByName("ASPLoginName").value = Crypt(edlogin->text().toStdString());
  update.paramByName("ASPPassword").value = Crypt(edPassword->text().toStdString());
  update.execSQL();
  tbCompany.close();
  tbCompany.open();

  // Reruns the whole start-up with the saved values. When it ends terminated, because a required
  // login was not confirmed, doInitial is skipped.
  FormCreate();
  if (!terminated_) doInitial();
}

void TForm1::btnChangeClick() {
  // toInt gives 0 for empty or invalid text. The raw value is stored, and only the interval in use
  // is raised to at least 30. For example, typing 10 stores 10 but shows and uses 30, while 120 is
  // stored and used as 120.
  const int typed = edtime->text().toInt();
  IniFile(pathsIniPath()).writeInteger("Halvyn", "Time", typed);
  TimeInSec = std::max(typed, 30);
  edtime->setText(QString::number(TimeInSec));
}

void TForm1::BitBtn1Click() { close(); }

}  // namespace halvyn
