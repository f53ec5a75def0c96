#pragma once

#include <memory>
#include <optional>
#include <string>

namespace halvyn {

// The machine-wide store of the local-server settings (SERVER, DATABASENAME, LOGIN, PASSWORD,
// WinAuth, IPADDRESS, PortNo, lastpolled, Reports, Custom, Images). On Linux it is the file
// /etc/pelluro/paths.conf (section [Paths]), created with mode 0600; HALVYN_MACHINE_SETTINGS
// names another file. A platform with a registry implements this interface over its key.
class MachineSettings {
 public:
  virtual ~MachineSettings() = default;
  // Reads a value (names without regard to case); nothing when absent.
  virtual std::optional<std::string> read(const std::string& name) const = 0;
  // Saves the value at once. Throws std::runtime_error when the store cannot be written.
  virtual void write(const std::string& name, const std::string& value) = 0;
};

// Opens (creating when missing, with its folder) the machine settings store for reading and
// writing. Returns nullptr when it cannot be opened or created for writing: the programs then
// work in "file mode" from paths.ini [Paths]; when the file exists but cannot be used, the
// exception log says so. A file with lines it does not understand is still used, with the
// values it could read; the exception log names the lines.
std::unique_ptr<MachineSettings> openMachineSettings();

// The machine settings file's path: HALVYN_MACHINE_SETTINGS, else /etc/pelluro/paths.conf.
std::string machineSettingsPath();

// lastpolled is a binary value of 8 bytes: an OLE date (days since 30 December 1899) as a
// little-endian IEEE double. The file keeps the bytes as 16 hex digits, in byte order.
std::string lastpolledHex(double ole_days);
// Nothing when the text is not 16 hex digits.
std::optional<double> lastpolledFromHex(const std::string& hex);

}  // namespace halvyn
