#include "common/ini_file.h"

// Only the byte-oriented parser is used, no wide-character conversion; Debian's header keeps
// the template bodies behind SI_IMPLEMENTATION.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/file_system.h"
#include "common/text.h"

namespace halvyn {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool enclosedInQuotes(const std::string& v) {
  return v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\'');
}

// ---- the file's lines, as the reader sees them ----------------------------------------------

struct LineSpan {
  size_t begin, end, next;  // text [begin, end); the next line starts at next
};

std::vector<LineSpan> splitLines(const std::string& text) {
  std::vector<LineSpan> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    size_t next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

bool isComment(std::string_view line) {
  line = trim(line);
  return !line.empty() && (line[0] == ';' || line[0] == '#');
}

// "[name]" gives name (trimmed); anything else nothing.
std::optional<std::string> sectionName(std::string_view line) {
  line = trim(line);
  size_t close = line.find(']');
  if (line.empty() || line[0] != '[' || close == std::string_view::npos) return std::nullopt;
  return std::string(trim(line.substr(1, close - 1)));
}

// "key=value" gives key (trimmed); anything else nothing.
std::optional<std::string> keyName(std::string_view line) {
  if (isComment(line) || sectionName(line)) return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::vector<int> findMalformedLines(const std::string& text) {
  std::vector<int> malformed;
  int number = 0;
  for (const LineSpan& span : splitLines(text)) {
    ++number;
    std::string_view line(text.data() + span.begin, span.end - span.begin);
    bool understood = trim(line).empty() || isComment(line) || sectionName(line) || keyName(line);
    if (!understood || line.find('\0') != std::string_view::npos) malformed.push_back(number);
  }
  return malformed;
}

// The text with key set to value in section, every other line left as it was (as Windows
// does): the first line of the key is replaced; a new key goes after the section's last
// non-blank line; a new section goes at the end.
std::string withValue(const std::string& text, const std::string& section, const std::string& key,
                      const std::string& value) {
  std::vector<LineSpan> lines = splitLines(text);
  const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  auto lineAt = [&](size_t i) {
    return std::string_view(text.data() + lines[i].begin, lines[i].end - lines[i].begin);
  };
  size_t i = 0;
  while (i < lines.size() &&
         !(sectionName(lineAt(i)) && equalsNoCase(*sectionName(lineAt(i)), section)))
    ++i;
  if (i == lines.size()) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    return out + "[" + section + "]" + eol + key + "=" + value + eol;
  }
  size_t insert_after = i;
  for (++i; i < lines.size() && !sectionName(lineAt(i)); ++i) {
    std::optional<std::string> name = keyName(lineAt(i));
    if (name && equalsNoCase(*name, key)) {
      return text.substr(0, lines[i].begin) + *name + "=" + value + text.substr(lines[i].end);
    }
    if (!trim(lineAt(i)).empty()) insert_after = i;
  }
  const LineSpan& after = lines[insert_after];
  bool has_eol = after.next > after.end;
  return text.substr(0, after.end) + eol + key + "=" + value + (has_eol ? "" : eol) +
         text.substr(after.end);
}

void checkText(const std::string& text, const char* forbidden, const std::string& what) {
  if (text.find_first_of(forbidden) != std::string::npos) {
    throw std::invalid_argument("An INI " + what + " cannot hold a line break" +
                                (std::strchr(forbidden, '=') ? " or '='" : "") +
                                (std::strchr(forbidden, ']') ? " or ']'" : ""));
  }
}

}  // namespace

struct IniFile::Impl {
  // Not UTF-8 (bytes kept as they are), several lines of one key kept (the first one counts,
  // as in Windows), no multi-line values.
  CSimpleIniA ini{false, true, false};
  std::string text;  // the file as read, byte for byte
  files::Signature signature;
  std::string read_error;
  unsigned new_file_mode = 0644;

  void load(const std::string& path);
  void refresh(const std::string& path) {
    if (!(files::signatureOf(path) == signature)) load(path);
  }
};

void IniFile::Impl::load(const std::string& path) {
  signature = files::signatureOf(path);
  read_error = files::readAll(path, text);
  ini.Reset();
  // The parser stops at a NUL byte; a stray one must not hide the rest of the file.
  std::string parsed = text;
  for (char& c : parsed) {
    if (c == '\0') c = ' ';
  }
  if (ini.LoadData(parsed) < 0 && read_error.empty()) read_error = "out of memory";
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

int IniFile::readInteger(const std::string& section, const std::string& key, int fallback) const {
  std::string text(trim(readString(section, key, std::string())));
  size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (digits >= text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos) {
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
  checkText(section, "\r\n]", "section name");
  checkText(key, "\r\n=", "key");
  checkText(value, "\r\n", "value");
  impl_->refresh(path_);
  if (!impl_->read_error.empty()) {
    throw std::runtime_error("Cannot write " + path_ + ": it could not be read (" +
                             impl_->read_error + ")");
  }
  bool protect = !value.empty() &&
                 (isBlank(value.front()) || isBlank(value.back()) || enclosedInQuotes(value));
  std::string stored = protect ? "\"" + value + "\"" : value;
  std::string text =
      withValue(impl_->text, std::string(trim(section)), std::string(trim(key)), stored);
  if (text == impl_->text && impl_->signature.exists) return;  // the file already says so
  try {
    files::saveAtomically(path_, text, impl_->new_file_mode);
  } catch (...) {
    impl_->load(path_);  // what is read stays what is on disk
    throw;
  }
  impl_->load(path_);
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

std::vector<int> IniFile::malformedLines() const { return findMalformedLines(impl_->text); }

std::string IniFile::readError() const { return impl_->read_error; }

}  // namespace halvyn
