// The machine settings in the registry: HKEY_LOCAL_MACHINE\Software\Pelluro\Paths, seen through
// the 32-bit view where the site's existing programs keep it.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/exception_log.h"
#include "common/machine_settings.h"
#include "common/win32_text.h"

namespace halvyn {

namespace {

constexpr const char* kDefaultKey = "Software\\Pelluro\\Paths";
constexpr const char* kBinaryValue = "lastpolled";
constexpr REGSAM kView = KEY_WOW64_32KEY;

bool sameName(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

std::string keyPath() {
  const char* env = std::getenv("HALVYN_MACHINE_SETTINGS");
  return (env != nullptr && *env != '\0') ? std::string(env) : kDefaultKey;
}

class RegistryMachineSettings : public MachineSettings {
 public:
  explicit RegistryMachineSettings(HKEY key) : key_(key) {}
  ~RegistryMachineSettings() override { RegCloseKey(key_); }
  RegistryMachineSettings(const RegistryMachineSettings&) = delete;
  RegistryMachineSettings& operator=(const RegistryMachineSettings&) = delete;

  // Strings as they are; lastpolled's 8 bytes as the same 16 hex digits the file keeps. A value
  // of another type is an error, as the settings cannot be read as the programs expect.
  std::optional<std::string> read(const std::string& name) const override {
    const std::wstring wide = win32::toWide(name);
    DWORD type = 0, size = 0;
    LSTATUS rc = RegQueryValueExW(key_, wide.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    std::vector<BYTE> data(size + sizeof(wchar_t));
    if (rc == ERROR_SUCCESS)
      rc = RegQueryValueExW(key_, wide.c_str(), nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) fail("read", name, rc);
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return win32::fromWide(text);
    }
    if (type == REG_BINARY && sameName(name, kBinaryValue) && size == 8) {
      double ole = 0;
      std::memcpy(&ole, data.data(), sizeof ole);
      return lastpolledHex(ole);
    }
    throw std::runtime_error("The registry value " + name + " in " + machineSettingsPath() +
                             " is not of the expected type");
  }

  void write(const std::string& name, const std::string& value) override {
    const std::wstring wide = win32::toWide(name);
    LSTATUS rc;
    if (sameName(name, kBinaryValue)) {
      const std::optional<double> ole = lastpolledFromHex(value);
      if (!ole) throw std::runtime_error("lastpolled must be 16 hex digits");
      rc = RegSetValueExW(key_, wide.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(&*ole),
                          sizeof *ole);
    } else {
      const std::wstring text = win32::toWide(value);
      rc =
          RegSetValueExW(key_, wide.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (rc != ERROR_SUCCESS) fail("write", name, rc);
    RegFlushKey(key_);
  }

 private:
  [[noreturn]] static void fail(const char* what, const std::string& name, LSTATUS rc) {
    throw std::runtime_error("Cannot " + std::string(what) + " " + name + " in " +
                             machineSettingsPath() + ": " + win32::errorText(rc));
  }

  HKEY key_;
};

}  // namespace

std::string machineSettingsPath() { return "HKEY_LOCAL_MACHINE\\" + keyPath(); }

std::unique_ptr<MachineSettings> openMachineSettings() {
  const std::wstring path = win32::toWide(keyPath());
  HKEY key = nullptr;
  const LSTATUS rc =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS | kView, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) return std::make_unique<RegistryMachineSettings>(key);
  // A key that exists but cannot be written leaves both programs in file mode; without a line
  // in the log an administrator would wonder why the values in it are ignored.
  HKEY readable = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | kView, &readable) ==
      ERROR_SUCCESS) {
    RegCloseKey(readable);
    ExceptionLog::write("Machine settings",
                        machineSettingsPath() + " cannot be opened for writing (" +
                            win32::errorText(rc) + "); the settings come from paths.ini [Paths]");
  }
  return nullptr;
}

}  // namespace halvyn
