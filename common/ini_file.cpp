#include "common/ini_file.h"

// Only the byte-oriented parser is used; no wide-character conversion.
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace halvyn {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool enclosedInQuotes(const std::string& v) {
  return v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\'');
}

std::runtime_error fileError(const std::string& what, const std::string& path, int err) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

// What identifies one version of the file on disk.
struct Signature {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const Signature& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Signature signatureOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Reads the whole file; false with errno set when it exists but cannot be read.
bool readAll(const std::string& path, std::string& data, bool& missing) {
  data.clear();
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return missing;
  }
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  int err = errno;
  ::close(fd);
  errno = err;
  return n == 0;
}

std::vector<int> findMalformedLines(const std::string& data) {
  std::vector<int> lines;
  int number = 0;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    std::string line = trim(data.substr(pos, end - pos));
    ++number;
    bool ok = line.empty() || line[0] == ';' || line[0] == '#' ||
              (line[0] == '[' && line.find(']') != std::string::npos) ||
              (line.find('=') != std::string::npos && line.find('=') > 0);
    if (!ok || line.find('\0') != std::string::npos) lines.push_back(number);
    pos = end < data.size() && data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n'
              ? end + 2
              : end + 1;
  }
  return lines;
}

void writeAll(int fd, const std::string& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fileError("Cannot write", path, errno);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) throw fileError("Cannot write", path, errno);
}

// Rewrites the file in place: the fallback when its folder does not let us create the
// temporary file, but the file itself is writable.
void saveInPlace(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw fileError("Cannot write", path, errno);
  try {
    writeAll(fd, data, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

// Writes a temporary file beside the target and renames it over the target, keeping the old
// file's permissions and owner.
void saveAtomically(const std::string& path, const std::string& data, unsigned new_mode) {
  char resolved[PATH_MAX];
  std::string target = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;

  static std::atomic<unsigned> counter{0};
  std::string temp = target + ".tmp." + std::to_string(::getpid()) + "." +
                     std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  exists ? (old.st_mode & 07777) : new_mode);
  if (fd < 0) {
    if (exists && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      return saveInPlace(target, data);
    }
    throw fileError("Cannot write", path, errno);
  }
  try {
    if (exists) {
      if (::fchmod(fd, old.st_mode & 07777) != 0) throw fileError("Cannot write", path, errno);
      if (::geteuid() == 0) (void)::fchown(fd, old.st_uid, old.st_gid);
    }
    writeAll(fd, data, path);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw fileError("Cannot write", path, err);
  }
}

void checkName(const std::string& text, const char* forbidden, const char* what) {
  if (text.find_first_of(forbidden) != std::string::npos) {
    throw std::invalid_argument(std::string("An INI ") + what + " cannot hold a line break" +
                                (std::strchr(forbidden, '=') ? " or '='" : ""));
  }
}

}  // namespace

struct IniFile::Impl {
  // Not UTF-8 (bytes kept as they are), several lines of one key kept, no multi-line values.
  CSimpleIniA ini{false, true, false};
  Signature signature;
  std::vector<int> malformed;
  std::string read_error;
  unsigned new_file_mode;

  void load(const std::string& path);
  void refresh(const std::string& path) {
    if (!(signatureOf(path) == signature)) load(path);
  }
};

void IniFile::Impl::load(const std::string& path) {
  ini.Reset();
  // Lines without '=' are kept as keys without a value, so a save writes them again.
  ini.SetAllowKeyOnly(true);
  malformed.clear();
  read_error.clear();
  signature = signatureOf(path);
  std::string data;
  bool missing = false;
  if (!readAll(path, data, missing)) {
    read_error = std::strerror(errno);
    return;
  }
  malformed = findMalformedLines(data);
  // The parser stops at a NUL byte; a stray one must not hide the rest of the file.
  for (char& c : data) {
    if (c == '\0') c = ' ';
  }
  if (ini.LoadData(data) < 0) read_error = "the file cannot be parsed";
}

IniFile::IniFile(std::string path, unsigned new_file_mode)
    : path_(std::move(path)), impl_(std::make_unique<Impl>()) {
  impl_->new_file_mode = new_file_mode;
  impl_->load(path_);
}

IniFile::~IniFile() = default;

void IniFile::reload() { impl_->load(path_); }

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  impl_->refresh(path_);
  const char* value = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
  if (value == nullptr) return fallback;
  std::string v = value;
  return enclosedInQuotes(v) ? v.substr(1, v.size() - 2) : v;
}

int IniFile::readInteger(const std::string& section, const std::string& key,
                         int fallback) const {
  std::string text = trim(readString(section, key, std::string()));
  size_t pos = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (pos >= text.size() || text.find_first_not_of("0123456789", pos) != std::string::npos) {
    return fallback;
  }
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return fallback;
  return static_cast<int>(value);
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool fallback) const {
  return readInteger(section, key, fallback ? 1 : 0) != 0;
}

bool IniFile::hasKey(const std::string& section, const std::string& key) const {
  impl_->refresh(path_);
  return impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}

void IniFile::writeString(const std::string& section, const std::string& key,
                          const std::string& value) {
  checkName(section, "\r\n]", "section name");
  checkName(key, "\r\n=", "key");
  checkName(value, "\r\n", "value");
  impl_->refresh(path_);
  if (!impl_->read_error.empty()) {
    throw std::runtime_error("Cannot write " + path_ + ": it could not be read (" +
                             impl_->read_error + ")");
  }
  bool protect = !value.empty() &&
                 (isBlank(value.front()) || isBlank(value.back()) || enclosedInQuotes(value));
  std::string stored = protect ? "\"" + value + "\"" : value;
  impl_->ini.SetValue(section.c_str(), key.c_str(), stored.c_str(), nullptr, true);

  std::string data;
  // Every key is written with its '=', even when its value is empty.
  impl_->ini.SetAllowKeyOnly(false);
  SI_Error rc = impl_->ini.Save(data, false);
  impl_->ini.SetAllowKeyOnly(true);
  try {
    if (rc < 0) throw std::runtime_error("Cannot write " + path_ + ": out of memory");
    saveAtomically(path_, data, impl_->new_file_mode);
  } catch (...) {
    impl_->load(path_);  // what is read stays what is on disk
    throw;
  }
  impl_->signature = signatureOf(path_);
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

std::vector<int> IniFile::malformedLines() const { return impl_->malformed; }

std::string IniFile::readError() const { return impl_->read_error; }

}  // namespace halvyn
