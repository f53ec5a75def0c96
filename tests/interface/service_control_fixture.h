#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace halvyn::testing {

// The stand-in systemd (tests/support/fake_systemd.py) on a private D-Bus bus of its own,
// started through dbus-run-session, which waits for it. HALVYN_SYSTEMD_BUS points the service
// layer at that bus while the object lives. The stand-in ends when this object closes its
// standard input (and so also when the test program dies).
class FakeSystemd {
 public:
  // One step of a start or stop: ActiveState, SubState, whether the unit still has a job.
  using Step = std::tuple<QString, QString, bool>;

  FakeSystemd();
  ~FakeSystemd();
  FakeSystemd(const FakeSystemd&) = delete;
  FakeSystemd& operator=(const FakeSystemd&) = delete;

  const QString& address() const { return address_; }
  // A loaded unit ("Halvyn.service") with Unit/Service properties (Description, ActiveState,
  // SubState, CanStop, UnitFileState, ExecStart as a string list, LoadState).
  void addUnit(const QString& unit, const QVariantMap& properties = {});
  // How the unit moves on "start" or "stop": one step per status read.
  void setScript(const QString& unit, const QString& operation, const std::vector<Step>& steps);
  // Unit files are read from this folder (installed units, loaded on demand).
  void setUnitDir(const std::string& folder);
  // The manager calls received so far ("StartUnit Halvyn.service replace", "ListUnits", ...).
  QStringList calls();
  // Forgets every unit, job and call.
  void reset();

 private:
  void control(const QString& method, const QList<QVariant>& arguments);

  QProcess process_;
  QString address_;
  std::unique_ptr<QDBusConnection> bus_;
};

// Records the sleeps of WaitForState (and takes none) while it lives.
class RecordedSleeps {
 public:
  RecordedSleeps();
  ~RecordedSleeps();
  std::vector<long> durations;  // milliseconds
};

}  // namespace halvyn::testing
