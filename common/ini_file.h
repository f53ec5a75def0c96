#pragma once

#include <memory>
#include <string>

namespace halvyn {

// An INI file read and written with Windows private-profile semantics: section and key names
// compared without regard to case, values as text, lines it does not understand kept. Every
// write is saved to disk at once (as WritePrivateProfileString does). A missing file reads as
// empty and is created by the first write.
class IniFile {
 public:
  explicit IniFile(std::string path);
  ~IniFile();

  const std::string& path() const { return path_; }

  std::string readString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Text that does not read as a decimal integer gives the fallback.
  int readInteger(const std::string& section, const std::string& key, int fallback) const;
  // Read as an integer, any value other than 0 being true.
  bool readBool(const std::string& section, const std::string& key, bool fallback) const;
  bool hasKey(const std::string& section, const std::string& key) const;

  // Throws std::runtime_error naming the file when it cannot be written.
  void writeString(const std::string& section, const std::string& key, const std::string& value);
  void writeInteger(const std::string& section, const std::string& key, int value);
  void writeBool(const std::string& section, const std::string& key, bool value);  // "1"/"0"

  // Re-reads the file from disk.
  void reload();

 private:
  struct Impl;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvyn
