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
  // Reads a value; nothing when absent.
  virtual std::optional<std::string> read(const std::string& name) const = 0;
  virtual void write(const std::string& name, const std::string& value) = 0;
};

// Opens (creating when missing) the machine settings store for reading and writing. Returns
// nullptr when it cannot be opened or created for writing: the programs then work in "file
// mode" from paths.ini [Paths].
std::unique_ptr<MachineSettings> openMachineSettings();

// The machine settings file's path: HALVYN_MACHINE_SETTINGS, else /etc/pelluro/paths.conf.
std::string machineSettingsPath();

}  // namespace halvyn
