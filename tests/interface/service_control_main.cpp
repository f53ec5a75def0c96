// The service-control tests: a Qt application on the offscreen platform, and one stand-in
// systemd on a private bus for the whole program (each test resets it).
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/interface/service_control_env.h"

namespace halvyn::testing {

namespace {
FakeSystemd* current = nullptr;
}  // namespace

class FakeSystemdEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { current = new FakeSystemd; }
  void TearDown() override {
    delete current;
    current = nullptr;
  }
};

FakeSystemd& systemd() { return *current; }

}  // namespace halvyn::testing

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new halvyn::testing::FakeSystemdEnvironment);
  return RUN_ALL_TESTS();
}
