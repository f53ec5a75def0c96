#include "common/host_environment.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/file_system.h"
#include "common/host_name.h"

namespace halvyn {

namespace {

constexpr size_t kMaxComputerName = 260;

std::string& homeOverride() {
  static std::string dir;
  return dir;
}

// An absolute form of a folder given by the user, without a trailing '/'.
std::string absoluteFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  std::string s = (ec ? std::filesystem::path(dir) : p.lexically_normal()).string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Cuts UTF-8 text to at most n characters.
std::string firstCharacters(const std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) return s.substr(0, i);
  }
  return s;
}

}  // namespace

void setHomeFolderOverride(const std::string& dir) {
  homeOverride() = dir.empty() ? std::string() : absoluteFolder(dir);
}

std::string executableFolder() {
  const std::string exe = files::executablePath();
  if (exe.empty()) return absoluteFolder(".");
  return std::filesystem::path(exe).parent_path().string();
}

std::string homeFolder() {
  if (!homeOverride().empty()) return homeOverride();
  const char* env = std::getenv("HALVYN_HOME");
  if (env != nullptr && *env != '\0') return absoluteFolder(env);
  return defaultHomeFor(executableFolder());
}

std::string defaultHomeFor(const std::string& executable_folder) {
  // The packaged programs live in /usr/bin, which holds no settings: their home is the
  // service's state folder.
  return executable_folder == "/usr/bin" ? kPackagedHomeFolder : executable_folder;
}

std::string pathsIniPath() { return homeFolder() + "/paths.ini"; }

std::string computerName() {
  std::string name;
  const char* env = std::getenv("HALVYN_COMPUTERNAME");
  if (env != nullptr && *env != '\0') {
    name = env;
  } else {
    name = hostName();
    name = name.substr(0, name.find('.'));
  }
  return firstCharacters(name, kMaxComputerName);
}

}  // namespace halvyn
