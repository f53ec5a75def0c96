// Files on disk through the Win32 calls (wide-character paths).
#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "common/file_system.h"
#include "common/win32_text.h"

namespace halvyn::files {
namespace {

// Owns one HANDLE and closes it on destruction; close() reports CloseHandle's result and leaves
// the handle invalid so the destructor does not close it again. Copying is deleted so a handle has
// a single owner.
class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  ~File() {
    if (valid()) CloseHandle(h_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool close() {
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

std::runtime_error fileError(const std::string& path, DWORD err) {
  return std::runtime_error("Cannot write " + path + ": " + win32::errorText(err));
}

void writeAll(const File& file, const std::string& data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD written = 0;
    // WriteFile takes a DWORD count, so each call writes at most 1 MiB; a 3 MiB string takes three
    // calls, each advancing by the bytes reported written.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
    if (!WriteFile(file.get(), data.data() + done, chunk, &written, nullptr))
      throw fileError(path, GetLastError());
    done += written;
  }
  // Flushed so the contents reach the disk before the caller moves the file into place.
  if (!FlushFileBuffers(file.get())) throw fileError(path, GetLastError());
}

// The fallback when the folder refuses the temporary file but the file itself is writable.
void saveInPlace(const std::wstring& wide, const std::string& path, const std::string& data) {
  // TRUNCATE_EXISTING opens only a file that already exists and empties it.
  File file(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw fileError(path, GetLastError());
  writeAll(file, data, path);
}

// Writes the line in one WriteFile call and closes the handle; true only when every byte was
// written and the close succeeded.
bool writeLine(File& file, const std::string& line) {
  DWORD written = 0;
  const bool ok =
      WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
      written == line.size();
  return file.close() && ok;
}

}  // namespace

Signature signatureOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(win32::toWide(path).c_str(), GetFileExInfoStandard, &data)) return {};
  // The identity is the size, the last-write time and the creation time, each joined from two
  // 32-bit halves; the last two slots stay zero.
  auto join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
  return {true,
          {join(data.nFileSizeHigh, data.nFileSizeLow),
           join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime),
           join(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime), 0, 0}};
}

std::string readAll(const std::string& path, std::string& data) {
  data.clear();
  // Shared for reading, writing and deletion so other programs using the file are not blocked
  // while it is read.
  File file(CreateFileW(win32::toWide(path).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? std::string()
                                                                      : win32::errorText(err);
  }
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(file.get(), buf, sizeof buf, &n, nullptr) && n > 0) data.append(buf, n);
  return {};
}

void saveAtomically(const std::string& path, const std::string& data, unsigned /*new_mode*/) {
  // A new file inherits its folder's access rules, which is what Windows programs expect.
  const std::wstring target = win32::toWide(path);
  const bool exists = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  static std::atomic<unsigned> counter{0};
  // The process id plus a per-process counter keep temporary names distinct across programs and
  // calls.
  const std::wstring temp = target + L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." +
                            std::to_wstring(counter++);
  // CREATE_NEW fails rather than reuse an existing file of that name.
  File file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr));
  if (!file.valid()) {
    const DWORD err = GetLastError();
    if (exists && err == ERROR_ACCESS_DENIED) return saveInPlace(target, path, data);
    throw fileError(path, err);
  }
  try {
    writeAll(file, data, path);
  } catch (...) {
    // Closed before deletion, since the file was opened without sharing.
    file.close();
    DeleteFileW(temp.c_str());
    throw;
  }
  file.close();
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = GetLastError();
    DeleteFileW(temp.c_str());
    throw fileError(path, err);
  }
}

bool appendLine(const std::string& path, const std::string& line, std::uint64_t rotate_bytes) {
  const std::wstring wide = win32::toWide(path);
  // OPEN_ALWAYS creates a missing log, and FILE_APPEND_DATA puts every write at the end of the
  // file.
  auto open = [&] {
    return CreateFileW(wide.c_str(), FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  File file(open());
  if (!file.valid()) return false;
  LARGE_INTEGER size{};
  // With a rotate_bytes of 10 MiB, a file of exactly 10485760 bytes is moved before this line is
  // added.
  if (GetFileSizeEx(file.get(), &size) &&
      static_cast<std::uint64_t>(size.QuadPart) >= rotate_bytes) {
    file.close();
    // Another program sharing the log may have moved it already; then this opens its new one.
    MoveFileExW(wide.c_str(), (wide + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    File fresh(open());
    if (!fresh.valid()) return false;
    // The first handle is already closed, so its destructor does nothing.
    return writeLine(fresh, line);
  }
  return writeLine(file, line);
}

std::string executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the name was cut off; the buffer then doubles, 260,
    // 520, 1040 and so on, until the name fits.
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win32::fromWide(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace halvyn::files
