#include "common/exception_log.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "common/file_system.h"
#include "common/host_environment.h"
#include "common/journal.h"
#include "common/text.h"

namespace halvyn {

namespace {

struct LogState {
  std::mutex mutex;
  std::string program;
  std::string folder;
  bool echo = false;
};

LogState& state() {
  static LogState s;
  return s;
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The end of a value starting at pos: a quoted value ("...", '...', {...}, the closing mark
// doubled inside) ends after its closing mark; any other ends at ';' or a line break (or, when
// stop_at_blank, at a blank or a quote, so that the text after a connection string is kept).
size_t valueEnd(const std::string& s, size_t pos, bool stop_at_blank = false) {
  if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'' || s[pos] == '{')) {
    char close = s[pos] == '{' ? '}' : s[pos];
    for (size_t i = pos + 1; i < s.size(); ++i) {
      if (s[i] != close) continue;
      if (i + 1 < s.size() && s[i + 1] == close) {
        ++i;
        continue;
      }
      return i + 1;
    }
    return s.size();
  }
  size_t end = s.find_first_of(stop_at_blank ? ";\r\n \t'\"" : ";\r\n", pos);
  return end == std::string::npos ? s.size() : end;
}

// Replaces the value after every "<key>=" (blanks allowed around '=') with "****".
std::string maskKey(std::string s, const std::string& key, bool need_boundary) {
  std::string upper = upperAscii(s);
  std::string ukey = upperAscii(key);
  for (size_t at = upper.find(ukey); at != std::string::npos; at = upper.find(ukey, at + 1)) {
    if (need_boundary && at > 0 && isAlnum(s[at - 1])) continue;
    size_t pos = at + key.size();
    while (pos < s.size() && s[pos] == ' ') ++pos;
    if (pos >= s.size() || s[pos] != '=') continue;
    ++pos;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    size_t end = valueEnd(s, pos);
    s.replace(pos, end - pos, "****");
    upper.replace(pos, end - pos, "****");
  }
  return s;
}

struct Attribute {
  std::string key, value;
};

// Reads "key=value" at pos; false when the text there is not an attribute.
bool readAttribute(const std::string& s, size_t& pos, Attribute& attr) {
  size_t eq = s.find('=', pos);
  if (eq == std::string::npos || eq == pos || eq - pos > 64) return false;
  std::string key = s.substr(pos, eq - pos);
  if (key.find_first_of(";\r\n'\"") != std::string::npos) return false;
  size_t end = valueEnd(s, eq + 1, true);
  attr = {key, s.substr(eq + 1, end - eq - 1)};
  pos = end;
  return true;
}

// Replaces a connection string that starts at pos with a short note naming only its server
// and database.
std::string collapseConnectionAt(const std::string& s, size_t pos) {
  std::string server, database;
  size_t end = pos;
  Attribute attr;
  while (readAttribute(s, end, attr)) {
    std::string key = upperAscii(attr.key);
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    if (key == "DATA SOURCE" || key == "SERVER") server = attr.value;
    if (key == "INITIAL CATALOG" || key == "DATABASE") database = attr.value;
    if (end >= s.size() || s[end] != ';') break;
    ++end;
  }
  std::string note = "[connection string";
  if (!server.empty()) note += ": server " + server;
  if (!database.empty()) note += (server.empty() ? ": database " : ", database ") + database;
  note += "]";
  return s.substr(0, pos) + note + s.substr(end);
}

std::string collapseConnectionStrings(std::string s) {
  for (const char* start : {"PROVIDER=", "DRIVER="}) {
    std::string upper = upperAscii(s);
    for (size_t at = upper.find(start); at != std::string::npos;
         upper = upperAscii(s), at = upper.find(start, at + 1)) {
      if (at > 0 && isAlnum(s[at - 1])) continue;
      s = collapseConnectionAt(s, at);
    }
  }
  return s;
}

std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

std::string localTimeNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms.count()));
  return out;
}

std::string defaultProgram() {
  const std::string exe = files::executablePath();
  return exe.empty() ? std::string("Halvyn") : std::filesystem::path(exe).filename().string();
}

// A site whose hosted server is down writes a line every cycle; past this size the log moves
// once to ExcMagic.Log.1 (replacing the older one) and starts again.
constexpr std::uint64_t kRotateBytes = 10 * 1024 * 1024;

}  // namespace

void ExceptionLog::configure(std::string program, std::string folder, bool echo_to_stderr) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().program = std::move(program);
  state().folder = std::move(folder);
  state().echo = echo_to_stderr;
}

std::string ExceptionLog::path() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    folder = state().folder;
  }
  return (folder.empty() ? homeFolder() : folder) + "/ExcMagic.Log";
}

std::string ExceptionLog::mask(const std::string& text) {
  std::string s = maskKey(text, "password", false);
  s = maskKey(s, "pwd", true);
  return collapseConnectionStrings(s);
}

void ExceptionLog::write(const std::string& step, const std::string& message) {
  try {
    std::string log_path = path();
    std::lock_guard<std::mutex> lock(state().mutex);
    std::string program = state().program.empty() ? defaultProgram() : state().program;
    std::string line = localTimeNow() + " " + program + " [" + oneLine(mask(step)) + "] " +
                       oneLine(mask(message)) + "\n";
    if (!files::appendLine(log_path, line, kRotateBytes)) {
      int err = errno;
      std::fprintf(
          stderr, "Cannot write the exception log %s: %s\n", log_path.c_str(),
          err == ELOOP ? "it is a symbolic link, which is not followed" : std::strerror(err));
      if (!state().echo) std::fputs(line.c_str(), stderr);
    }
    if (state().echo) journalLine(JournalPriority::Error, line);
  } catch (...) {
    std::fputs("Cannot write the exception log\n", stderr);
  }
}

}  // namespace halvyn
