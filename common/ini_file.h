#pragma once

#include <memory>
#include <string>
#include <vector>

namespace halvyn {

// An INI file read and written with Windows private-profile semantics: section and key names
// compared without regard to case (ASCII letters only), values as text. A write changes one
// line (or adds one) and keeps every other byte of the file, lines it does not understand
// included. Every write is saved to disk at once (as WritePrivateProfileString does), through
// a temporary file renamed over the old one, so a crash never leaves half a file. A
// missing file reads as empty and is created by the first write. Reads and writes first pick up
// changes another program made to the file since it was last read.
//
// Values are trimmed of outer blanks on reading and one pair of enclosing quotes ("..." or
// '...') is removed, as Windows does; writeString protects values that need it with double
// quotes, so every value written reads back unchanged.
class IniFile {
 public:
  // new_file_mode: the permission bits of the file when a write creates it (before the umask).
  explicit IniFile(std::string path, unsigned new_file_mode = 0644);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  const std::string& path() const { return path_; }

  std::string readString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Text that does not read as a decimal integer (blanks around it allowed) gives the fallback.
  int readInteger(const std::string& section, const std::string& key, int fallback) const;
  // Read as an integer, any value other than 0 being true.
  bool readBool(const std::string& section, const std::string& key, bool fallback) const;
  bool hasKey(const std::string& section, const std::string& key) const;

  // Throws std::runtime_error naming the file when it cannot be written, or when it exists but
  // could not be read (writing would lose what it holds). Throws std::invalid_argument for a
  // line break in a name or value (it would break the file) or a key holding '='.
  void writeString(const std::string& section, const std::string& key, const std::string& value);
  void writeInteger(const std::string& section, const std::string& key, int value);
  void writeBool(const std::string& section, const std::string& key, bool value);  // "1"/"0"

  // Re-reads the file from disk.
  void reload();

  // Line numbers (from 1) of the lines the last read did not understand: neither blank, a
  // comment, a [section] nor key=value. They are kept when the file is written.
  std::vector<int> malformedLines() const;
  // Why the file could not be read, when it exists but could not; empty otherwise.
  std::string readError() const;

 private:
  struct Impl;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvyn
