#pragma once

#include <string>

namespace halvyn {

// The exception log "ExcMagic.Log" in the home folder: one line per error (local time, program,
// the step that failed, the message), appended and flushed at once. Passwords and connection
// strings are masked before a line is written. The service also copies each line to stderr.
class ExceptionLog {
 public:
  // Sets the program name, the folder of the log and whether lines also go to stderr.
  static void configure(std::string program, std::string folder, bool echo_to_stderr);
  // Writes one line; never throws (a log that cannot be written is reported on stderr).
  static void write(const std::string& step, const std::string& message);
  static std::string path();
  // Masks "Password=...", "PWD=..." values and quoted secrets in a text.
  static std::string mask(const std::string& text);
};

}  // namespace halvyn
