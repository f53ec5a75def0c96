/*
 * Keeps the machine settings in the [Paths] section of an owner-only INI file. openMachineSettings
 * first checks that the file can be opened for writing, creating it and its folder if needed, and
 * then loads it through IniFile. If either step fails it returns nullptr, and it logs only when an
 * existing file is the cause. Lines the file did not understand are logged, and the other values
 * are used.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/exception_log.h"
#include "common/ini_file.h"
#include "common/machine_settings.h"

namespace halvyn {

namespace {

constexpr const char* kSection = "Paths";
constexpr unsigned kOwnerOnly = 0600;

class FileMachineSettings : public MachineSettings {
 public:
  explicit FileMachineSettings(const std::string& path) : ini_(path, kOwnerOnly) {}

  std::optional<std::string> read(const std::string& name) const override {
    // hasKey tells an absent name apart from an empty value, which readString alone would return
    // as the same fallback.
    if (!ini_.hasKey(kSection, name)) return std::nullopt;
    return ini_.readString(kSection, name, std::string());
  }

  void write(const std::string& name, const std::string& value) override {
    ini_.writeString(kSection, name, value);
  }

  const IniFile& ini() const { return ini_; }

 private:
  IniFile ini_;
};

// Opens the file for writing, creating it (owner-only) and its folder when missing. Returns the
// error when it cannot.
std::optional<int> openForWriting(const std::string& path) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.value();
  }
  // O_EXCL shows whether this call created the file. An existing file is then reopened without
  // O_EXCL, and its mode is kept.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  // The umask may have cleared bits of the open mode, so fchmod sets exactly owner read/write on a
  // new file.
  if (created) (void)::fchmod(fd, kOwnerOnly);
  ::close(fd);
  return std::nullopt;
}

// A settings file that exists but cannot be used leaves both programs in file mode; without a
// line in the log an administrator would wonder why the values in it are ignored.
void logUnusable(const std::string& path, const std::string& why) {
  ExceptionLog::write("Machine settings", path + " cannot be opened for writing (" + why +
                                              "); the settings come from paths.ini [Paths]");
}

void logMalformedLines(const FileMachineSettings& settings) {
  std::vector<int> lines = settings.ini().malformedLines();
  if (lines.empty()) return;
  std::string list;
  for (int line : lines) list += (list.empty() ? "" : ", ") + std::to_string(line);
  ExceptionLog::write("Machine settings",
                      settings.ini().path() + ": line(s) " + list +
                          " not understood and ignored; the other values are used");
}

}  // namespace

std::string machineSettingsPath() {
  const char* env = std::getenv("HALVYN_MACHINE_SETTINGS");
  return (env != nullptr && *env != '\0') ? std::string(env) : "/etc/pelluro/paths.conf";
}

std::unique_ptr<MachineSettings> openMachineSettings() {
  std::string path = machineSettingsPath();
  if (std::optional<int> error = openForWriting(path)) {
    std::error_code ec;
    // A missing file that cannot be created is not logged; only an existing, unwritable one is.
    if (std::filesystem::exists(path, ec)) logUnusable(path, std::strerror(*error));
    return nullptr;
  }
  auto settings = std::make_unique<FileMachineSettings>(path);
  // The file can be written but its contents could not be read, so writing through it would lose
  // them.
  if (!settings->ini().readError().empty()) {
    logUnusable(path, settings->ini().readError());
    return nullptr;
  }
  logMalformedLines(*settings);
  return settings;
}

}  // namespace halvyn
