// The machine settings in the registry: values as the programs read and write them, the 32-bit
// view, lastpolled as REG_BINARY, and file mode when the key cannot be created.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/machine_settings.h"

namespace halvyn {
namespace {

const std::string kTestRoot = "Software\\HalvynTest";

// Points the store at a key of this test's own and removes it afterwards.
class RegistrySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = kTestRoot + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key_.c_str());
    _putenv_s("HALVYN_MACHINE_SETTINGS", key_.c_str());
  }
  void TearDown() override {
    _putenv_s("HALVYN_MACHINE_SETTINGS", "");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestRoot.c_str());
    HKEY view = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &view) ==
        ERROR_SUCCESS) {
      RegDeleteTreeA(view, "HalvynTest");
      RegCloseKey(view);
    }
  }

  // The raw value in the 32-bit view: its type and bytes; type 0 when absent.
  std::pair<DWORD, std::string> raw(const std::string& name) const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS)
      return {0, {}};
    DWORD type = 0;
    char data[256] = {};
    DWORD size = sizeof data;
    const LSTATUS rc =
        RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return {0, {}};
    return {type, std::string(data, size)};
  }

  std::string key_;
};

TEST_F(RegistrySettingsTest, ValuesComeBackAsWrittenInThe32BitView) {
  auto settings = openMachineSettings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(machineSettingsPath(), "HKEY_LOCAL_MACHINE\\" + key_);
  EXPECT_EQ(settings->read("SERVER"), std::nullopt);

  settings->write("SERVER", "CRIB-SQL\\SQLEXPRESS");
  settings->write("DATABASENAME", "Werkzeugausgabe \xC3\xBC\xE2\x82\xAC");  // not ASCII
  settings->write("IPADDRESS", "");
  EXPECT_EQ(settings->read("server"), "CRIB-SQL\\SQLEXPRESS");  // names without regard to case
  EXPECT_EQ(settings->read("DATABASENAME"), "Werkzeugausgabe \xC3\xBC\xE2\x82\xAC");
  EXPECT_EQ(settings->read("IPADDRESS"), "");  // empty, yet present

  EXPECT_EQ(raw("SERVER").first, static_cast<DWORD>(REG_SZ));
  // Another process (the other program) sees the same values.
  EXPECT_EQ(openMachineSettings()->read("SERVER"), "CRIB-SQL\\SQLEXPRESS");
}

TEST_F(RegistrySettingsTest, LastpolledIsAnEightByteBinaryValue) {
  auto settings = openMachineSettings();
  ASSERT_NE(settings, nullptr);
  const std::string hex = lastpolledHex(46027.5);
  settings->write("lastpolled", hex);
  const auto [type, bytes] = raw("lastpolled");
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  ASSERT_EQ(bytes.size(), 8u);
  double stored = 0;
  std::memcpy(&stored, bytes.data(), sizeof stored);
  EXPECT_EQ(stored, 46027.5);
  EXPECT_EQ(settings->read("lastpolled"), hex);
  EXPECT_THROW(settings->write("lastpolled", "yesterday"), std::runtime_error);
}

TEST_F(RegistrySettingsTest, AValueOfAnotherTypeIsAnError) {
  auto settings = openMachineSettings();
  ASSERT_NE(settings, nullptr);
  const DWORD port = 1433;
  HKEY view = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &view),
      ERROR_SUCCESS);
  RegSetValueExA(view, "PortNo", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
  RegCloseKey(view);
  EXPECT_THROW(settings->read("PortNo"), std::runtime_error);
}

// A key that cannot be created (here: below a volatile key, which holds only volatile keys)
// leaves the programs in file mode.
TEST_F(RegistrySettingsTest, FileModeWhenTheKeyCannotBeCreated) {
  HKEY volatile_key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &volatile_key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(volatile_key);
  const std::string below = key_ + "\\Paths";
  _putenv_s("HALVYN_MACHINE_SETTINGS", below.c_str());
  EXPECT_EQ(openMachineSettings(), nullptr);
}

}  // namespace
}  // namespace halvyn
