// Files on disk through the POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/file_system.h"

namespace halvyn::files {
namespace {

std::runtime_error fileError(const std::string& path, int err) {
  return std::runtime_error("Cannot write " + path + ": " + std::strerror(err));
}

void writeAll(int fd, const std::string& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fileError(path, errno);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) throw fileError(path, errno);
}

// Rewrites the file in place: the fallback when its folder does not let us create the
// temporary file, but the file itself is writable.
void saveInPlace(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw fileError(path, errno);
  try {
    writeAll(fd, data, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

// Opens a log for appending. Never through a symbolic link (the service runs as root and would
// append to whatever the link names); created readable by its owner only.
int openLog(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

Signature signatureOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true,
          {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
           static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec),
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec)}};
}

std::string readAll(const std::string& path, std::string& data) {
  data.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::string() : std::strerror(errno);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  std::string error = n < 0 ? std::strerror(errno) : "";
  ::close(fd);
  return error;
}

// Writes a temporary file beside the target and renames it over the target, keeping the old
// file's permissions and owner.
void saveAtomically(const std::string& path, const std::string& data, unsigned new_mode) {
  char resolved[PATH_MAX];
  std::string target = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;

  static std::atomic<unsigned> counter{0};
  std::string temp =
      target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  exists ? (old.st_mode & 07777) : new_mode);
  if (fd < 0) {
    if (exists && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      return saveInPlace(target, data);
    }
    throw fileError(path, errno);
  }
  try {
    if (exists) {
      if (::fchmod(fd, old.st_mode & 07777) != 0) throw fileError(path, errno);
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
    throw fileError(path, err);
  }
}

bool appendLine(const std::string& path, const std::string& line, std::uint64_t rotate_bytes) {
  int fd = openLog(path);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) >= rotate_bytes) {
    ::close(fd);
    // Another program sharing the log may have moved it already; then this opens its new one.
    ::rename(path.c_str(), (path + ".1").c_str());
    fd = openLog(path);
    if (fd < 0) return false;
  }
  ssize_t written = ::write(fd, line.data(), line.size());
  bool ok = written == static_cast<ssize_t>(line.size());
  return ::close(fd) == 0 && ok;
}

std::string executablePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace halvyn::files
