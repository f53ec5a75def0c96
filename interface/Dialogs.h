#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace halvyn {

class TfmLogin;

// Where the program's message boxes and modal dialogs go. The default shows real modal windows;
// tests install a sink that records the texts and answers the dialogs, so nothing blocks.
class DialogSink {
 public:
  virtual ~DialogSink() = default;
  // A plain message box with an OK button.
  virtual void showMessage(QWidget* parent, const QString& text);
  // The general error handler's dialog: title "Application Error!", error icon, no details.
  virtual void showApplicationError(QWidget* parent, const QString& text);
  // Shows the login dialog modally; true when it ended confirmed (OK).
  virtual bool execLogin(TfmLogin& dialog);
};

// The sink in use (the default one unless another was installed).
DialogSink& dialogs();
// Installs a sink (not owned, must outlive its use); nullptr restores the default.
void setDialogSink(DialogSink* sink);

// Replaces every occurrence of each secret (password box contents, the local password) by
// "****", so an error text that echoes one never shows or logs it. Secrets shorter than three
// characters are left alone: masking them would garble the message without hiding anything.
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);

// Switches on the exception log: the file "ExcMagic.Log" in the home folder, lines under this
// program's name.
void SetupExcMagic();

// The general error handler: writes the text to the exception log under `step` and shows it in
// the "Application Error!" dialog. The caller has already removed secrets from the text.
void applicationError(QWidget* parent, const std::string& step, const std::string& text);

// Runs one event handler. An exception it lets escape goes to the general error handler (text
// cleaned of `secrets`), so the window stays usable. Returns false when that happened.
bool runHandler(QWidget* parent, const std::string& step, const std::function<void()>& handler,
                const std::vector<std::string>& secrets = {});

// The hourglass cursor for as long as the object lives (restored also when an error ends the
// step early).
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// The application object: an exception escaping any event handler ends in the general error
// handler instead of ending the program.
class HalvynApplication : public QApplication {
 public:
  HalvynApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace halvyn
