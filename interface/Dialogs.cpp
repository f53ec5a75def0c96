/*
 * Sends message boxes and the login dialog through a replaceable sink, and turns exceptions from
 * event handlers into a logged error dialog. HalvynApplication::notify wraps every event in
 * runHandler, which catches the exception, removes secrets from its text and calls
 * applicationError.
 */
#include "interface/Dialogs.h"

#include <QMessageBox>
#include <QWidget>
#include <exception>

#include "common/exception_log.h"
#include "common/host_environment.h"
#include "interface/Login.h"

namespace halvyn {
namespace {

DialogSink& defaultSink() {
  static DialogSink sink;
  return sink;
}

// While this is null, dialogs() returns the default sink, which is created on first use.
DialogSink* installed_sink = nullptr;

}  // namespace

void DialogSink::showMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Halvyn Interface"), text, QMessageBox::Ok,
                  parent);
  box.exec();
}

void DialogSink::showApplicationError(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error!"), text,
                  QMessageBox::Ok, parent);
  box.exec();
}

bool DialogSink::execLogin(TfmLogin& dialog) { return dialog.exec() == QDialog::Accepted; }

DialogSink& dialogs() { return installed_sink ? *installed_sink : defaultSink(); }

void setDialogSink(DialogSink* sink) { installed_sink = sink; }

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < 3) continue;
    // The search resumes after the four-character mask, so it never matches inside text it just
    // inserted. The secret "abc" in "xabcabc" gives "x********".
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4))
      text.replace(at, secret.size(), "****");
  }
  return text;
}

void SetupExcMagic() { ExceptionLog::configure("HalvynInterface", homeFolder(), false); }

void applicationError(QWidget* parent, const std::string& step, const std::string& text) {
  ExceptionLog::write(step, text);
  dialogs().showApplicationError(parent, QString::fromStdString(text));
}

bool runHandler(QWidget* parent, const std::string& step, const std::function<void()>& handler,
                const std::vector<std::string>& secrets) {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    applicationError(parent, step, withoutSecrets(e.what(), secrets));
  } catch (...) {
    applicationError(parent, step, "Unknown error");
  }
  return false;
}

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

HalvynApplication::HalvynApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool HalvynApplication::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  // The active window, which may be null, becomes the parent of the error dialog.
  runHandler(activeWindow(), "HalvynInterface",
             [&] { result = QApplication::notify(receiver, event); });
  // If the handler threw, result stays false, so the event is reported as not handled.
  return result;
}

}  // namespace halvyn
