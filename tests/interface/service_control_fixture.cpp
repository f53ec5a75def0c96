#include "tests/interface/service_control_fixture.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <cstdlib>
#include <stdexcept>

#include "interface/ServiceManager.h"

namespace halvyn::testing {

namespace {

// A set, non-empty environment variable wins; otherwise the compile-time HALVYN_SOURCE_DIR is
// used.
QString sourceDir() {
  const char* dir = std::getenv("HALVYN_SOURCE_DIR");
  return QString::fromUtf8(dir && *dir ? dir : HALVYN_SOURCE_DIR);
}

struct ScriptStep {
  QString active, sub;
  bool job = false;
};

// The field order (active, sub, job) must be the same here and in operator>> below.
QDBusArgument& operator<<(QDBusArgument& arg, const ScriptStep& step) {
  arg.beginStructure();
  arg << step.active << step.sub << step.job;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ScriptStep& step) {
  arg.beginStructure();
  arg >> step.active >> step.sub >> step.job;
  arg.endStructure();
  return arg;
}

}  // namespace
}  // namespace halvyn::testing

Q_DECLARE_METATYPE(halvyn::testing::ScriptStep)
Q_DECLARE_METATYPE(QList<halvyn::testing::ScriptStep>)

namespace halvyn::testing {

FakeSystemd::FakeSystemd() {
  // Both types must be registered before setScript wraps a QList<ScriptStep> in a QVariant, or the
  // list cannot be marshalled.
  qDBusRegisterMetaType<ScriptStep>();
  qDBusRegisterMetaType<QList<ScriptStep>>();
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start("dbus-run-session",
                 {"--", "/usr/bin/python3", sourceDir() + "/tests/support/fake_systemd.py"});
  if (!process_.waitForStarted(10000) || !process_.waitForReadyRead(20000))
    throw std::runtime_error("the stand-in systemd did not start");
  // Keeps waiting in 5 s slices until a whole line is buffered, so a partly written address is
  // never read; it gives up when 5 s pass with no new data.
  while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
  }
  address_ = QString::fromUtf8(process_.readLine()).trimmed();
  bus_ = std::make_unique<QDBusConnection>(
      QDBusConnection::connectToBus(address_, QStringLiteral("fake-systemd-control")));
  if (!bus_->isConnected()) throw std::runtime_error("cannot reach the stand-in's bus");
  // Set only once the connection works, so the service layer is never pointed at a dead bus.
  qputenv("HALVYN_SYSTEMD_BUS", address_.toUtf8());
}

FakeSystemd::~FakeSystemd() {
  qunsetenv("HALVYN_SYSTEMD_BUS");
  bus_.reset();
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-systemd-control"));
  process_.closeWriteChannel();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

void FakeSystemd::control(const QString& method, const QList<QVariant>& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.halvyn.Test.Systemd", method);
  call.setArguments(arguments);
  const QDBusMessage reply = bus_->call(call);
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw std::runtime_error(("stand-in " + method + ": " + reply.errorMessage()).toStdString());
}

void FakeSystemd::addUnit(const QString& unit, const QVariantMap& properties) {
  control("AddUnit", {unit, properties});
}

void FakeSystemd::setScript(const QString& unit, const QString& operation,
                            const std::vector<Step>& steps) {
  QList<ScriptStep> list;
  // Each Step tuple is unpacked into a ScriptStep in the same field order.
  for (const auto& [active, sub, job] : steps) list.append({active, sub, job});
  control("SetScript", {unit, operation, QVariant::fromValue(list)});
}

void FakeSystemd::setUnitDir(const std::string& folder) {
  control("SetUnitDir", {QString::fromStdString(folder)});
}

QStringList FakeSystemd::calls() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.halvyn.Test.Systemd", "Calls");
  const QDBusMessage reply = bus_->call(call);
  // Unlike control, errors are not thrown: an error reply has no arguments, so value(0) gives an
  // empty QVariant and an empty list.
  return reply.arguments().value(0).toStringList();
}

void FakeSystemd::reset() { control("Reset", {}); }

RecordedSleeps::RecordedSleeps() {
  // The sleeper only records and never sleeps, so every wait in a test takes no time; the
  // destructor puts back the default by passing nullptr.
  TServiceManager::SetDefaultSleeper(
      [this](std::chrono::milliseconds d) { durations.push_back(long(d.count())); });
}

RecordedSleeps::~RecordedSleeps() { TServiceManager::SetDefaultSleeper(nullptr); }

}  // namespace halvyn::testing
