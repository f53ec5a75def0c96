#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halvyn {

// The server login dialog: asks for the local server, database, login, password and whether
// Windows authentication is used. It checks its fields before it lets itself be closed (by OK or
// by the system's close command, Esc here) and stores nothing; the caller reads the typed
// getters after it ends. A new dialog is made for each use.
class TfmLogin : public QDialog {
  Q_OBJECT

 public:
  explicit TfmLogin(QWidget* parent = nullptr);

  // What the caller reads (texts exactly as typed).
  std::string server() const;     // SERVER
  std::string database() const;   // DATABASENAME
  std::string login() const;      // LOGIN
  std::string password() const;   // PASSWORD, in the clear: the caller scrambles it
  std::string ipAddress() const;  // IPADDRESS: the hidden box, always empty
  std::string portNo() const;     // PortNo: the hidden box, always empty
  std::string winAuth() const;    // "1" when Windows authentication is ticked, else "0"

  // Greys out (disables) the login and password boxes while Windows authentication is ticked;
  // their texts stay as typed.
  void WinAuthClick();
  // The check before any close, first failing rule only: "need server name", "need database
  // name", "need login info" (login empty without Windows authentication). The message goes
  // to the dialog sink; false refuses the close.
  bool FormCloseQuery();

  void accept() override;  // OK: closes confirmed when the check passes
  void reject() override;  // system close: closes unconfirmed when the check passes

  QLineEdit* Edit1;  // SERVER
  QLineEdit* Edit2;  // DATABASE
  QLineEdit* Edit3;  // LOGIN
  QLineEdit* Edit4;  // PASSWORD
  QPushButton* BitBtn1;
  QLabel* lblIpAddress;
  QLineEdit* Edit5;  // hidden
  QLabel* lblPort;
  QLineEdit* edPortNo;  // hidden
  QCheckBox* WinAuth;

 private:
  void buildLayout();
};

}  // namespace halvyn
