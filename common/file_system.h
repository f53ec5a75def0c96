#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace halvyn::files {

// The platform's file calls the settings files and the exception log need (file_system_posix.cpp,
// file_system_windows.cpp).

// What identifies one version of a file on disk: a file whose signature is unchanged need not be
// read again.
struct Signature {
  bool exists = false;
  std::array<std::uint64_t, 5> identity{};
  bool operator==(const Signature&) const = default;
};
Signature signatureOf(const std::string& path);

// Reads the whole file into `data`; returns an error text when it exists but cannot be read
// (a missing file reads as empty, without error).
std::string readAll(const std::string& path, std::string& data);

// Writes a temporary file beside the target and moves it over the target, so a reader sees the
// old file or the new one, never a part. An existing file keeps its permissions (and, for root,
// its owner); a new one gets `new_mode`. Where the folder refuses the temporary file but the
// file itself is writable, it is rewritten in place. Throws std::runtime_error.
void saveAtomically(const std::string& path, const std::string& data, unsigned new_mode);

// Appends `line` with one write (so lines of two programs sharing the file never interleave),
// creating the file when missing (Linux: owner-only, never through a symbolic link). A file of
// `rotate_bytes` or more first moves to <path>.1, replacing the older one. False when the line
// could not be written (errno or the platform's last error tells why).
bool appendLine(const std::string& path, const std::string& line, std::uint64_t rotate_bytes);

// The running program's file; empty when it cannot be told.
std::string executablePath();

}  // namespace halvyn::files
