/*
 * Builds a fixed-size modal login dialog from absolutely placed captions and boxes, and lets it
 * close as confirmed only when FormCloseQuery passes. The caller fills the boxes through
 * showValues, shows the dialog, and then reads the plain-text getters. Ticking Windows
 * authentication disables the login and password boxes through WinAuthClick, and the check then
 * stops requiring a login.
 */
#include "interface/Login.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "interface/Dialogs.h"

namespace halvyn {
namespace {

// Puts a 16-pixel caption at top and its 200-wide box just under it, so each field takes 40
// pixels. For example, SERVER at 12 has its box from 28 to 52, and the next caption starts at 56.
QLineEdit* addEdit(QWidget* parent, const QString& caption, int top) {
  auto* label = new QLabel(caption, parent);
  label->setGeometry(40, top, 200, 16);
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(40, top + 16, 200, 24);
  return edit;
}

}  // namespace

// CustomizeWindowHint with only WindowTitleHint keeps a title bar without the default title-bar
// buttons.
TfmLogin::TfmLogin(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(QStringLiteral("Login"));
  setModal(true);
  // The height leaves room under the OK button, which ends at 244 + 25 = 269.
  setFixedSize(283, 287);
  buildLayout();
}

void TfmLogin::buildLayout() {
  Edit1 = addEdit(this, QStringLiteral("SERVER"), 12);
  Edit2 = addEdit(this, QStringLiteral("DATABASE"), 56);
  Edit3 = addEdit(this, QStringLiteral("LOGIN"), 100);
  Edit4 = addEdit(this, QStringLiteral("PASSWORD"), 144);
  Edit4->setEchoMode(QLineEdit::Password);
  Edit4->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // shows '*'

  BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  BitBtn1->setGeometry(104, 244, 75, 25);
  // As the default button, Enter in any box presses OK, which goes through the check in accept.
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &TfmLogin::accept);

  lblIpAddress = new QLabel(QStringLiteral("IP Address"), this);
  Edit5 = new QLineEdit(this);
  lblPort = new QLabel(QStringLiteral("Port"), this);
  edPortNo = new QLineEdit(this);
  // These boxes get no geometry and stay hidden, so ipAddress and portNo return only what
  // showValues put in them.
  for (QWidget* hidden : {static_cast<QWidget*>(lblIpAddress), static_cast<QWidget*>(Edit5),
                          static_cast<QWidget*>(lblPort), static_cast<QWidget*>(edPortNo)})
    hidden->setVisible(false);

  WinAuth = new QCheckBox(QStringLiteral("WINDOWS AUTHENTICATION"), this);
  WinAuth->setLayoutDirection(Qt::RightToLeft);  // caption left of the box
  WinAuth->setGeometry(40, 208, 200, 20);
  // clicked fires only on user clicks, not on setChecked.
  connect(WinAuth, &QCheckBox::clicked, this, &TfmLogin::WinAuthClick);

  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, Edit3);
  setTabOrder(Edit3, Edit4);
  setTabOrder(Edit4, BitBtn1);
  setTabOrder(BitBtn1, WinAuth);
}

std::string TfmLogin::server() const { return Edit1->text().toStdString(); }
std::string TfmLogin::database() const { return Edit2->text().toStdString(); }
std::string TfmLogin::login() const { return Edit3->text().toStdString(); }
std::string TfmLogin::password() const { return Edit4->text().toStdString(); }
std::string TfmLogin::ipAddress() const { return Edit5->text().toStdString(); }
std::string TfmLogin::portNo() const { return edPortNo->text().toStdString(); }
std::string TfmLogin::winAuth() const { return WinAuth->isChecked() ? "1" : "0"; }

// Refills only the Base colour of each box: the dialog's Button colour while disabled, so the
// boxes look grey, and Base again when enabled.
void TfmLogin::WinAuthClick() {
  const bool enabled = !WinAuth->isChecked();
  const QPalette::ColorRole role = enabled ? QPalette::Base : QPalette::Button;
  for (QLineEdit* edit : {Edit3, Edit4}) {
    edit->setEnabled(enabled);
    QPalette colours = edit->palette();
    colours.setColor(QPalette::Base, palette().color(role));
    edit->setPalette(colours);
  }
}

// Stops at the first rule that fails, so empty server and database boxes report only "need server
// name". The password box is never checked.
bool TfmLogin::FormCloseQuery() {
  const char* problem = nullptr;
  if (Edit1->text().isEmpty())
    problem = "need server name";
  else if (Edit2->text().isEmpty())
    problem = "need database name";
  else if (Edit3->text().isEmpty() && !WinAuth->isChecked())
    problem = "need login info";
  if (problem) dialogs().showMessage(this, QString::fromLatin1(problem));
  return problem == nullptr;
}

void TfmLogin::accept() {
  // When the check fails the base accept is not called, so the dialog stays open with the message
  // shown.
  if (FormCloseQuery()) QDialog::accept();
}

// Skips FormCloseQuery, so the user can leave with incomplete fields.
void TfmLogin::reject() { QDialog::reject(); }

void TfmLogin::showValues(const LoginValues& values) {
  Edit1->setText(QString::fromStdString(values.server));
  Edit2->setText(QString::fromStdString(values.database));
  Edit3->setText(QString::fromStdString(values.login));
  Edit4->setText(QString::fromStdString(values.password));
  Edit5->setText(QString::fromStdString(values.ipAddress));
  edPortNo->setText(QString::fromStdString(values.portNo));
  WinAuth->setChecked(values.winAuth);
  // Needed because setChecked does not emit clicked, so the box states and colours would otherwise
  // not follow the loaded tick.
  WinAuthClick();
}

}  // namespace halvyn
