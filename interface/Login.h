#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halvyn {

// The server login dialog: asks for the local server, database, login, password and whether
// Windows authentication is used. It checks its fields before it lets OK close it and stores
// nothing; the caller reads the typed
// getters after it ends. A new dialog is made for each use.
// The values the dialog asks for, as the running mode stores them (password in the clear).
struct LoginValues {
  std::string server, database, login, password, ipAddress, portNo;
  bool winAuth = false;
};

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

  // Opens with these values in the boxes (the recovery prompt shows what is stored).
  void showValues(const LoginValues& values);

  // Greys out (disables) the login and password boxes while Windows authentication is ticked;
  // their texts stay as typed.
  void WinAuthClick();
  // The check before any close, first failing rule only: "need server name", "need database
  // name", "need login info" (login empty without Windows authentication). The message goes
  // to the dialog sink; false refuses the close.
  bool FormCloseQuery();

  void accept() override;  // OK: closes confirmed when the check passes
  // System close (Esc): closes unconfirmed without the check, which guards only what OK
  // confirms, so the user can always leave.
  void reject() override;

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
