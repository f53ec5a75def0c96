#pragma once

#include <map>
#include <optional>
#include <string>

namespace halvyn::db {

// An ADO-style connection string: "Key=Value;Key2=Value2". Values may be quoted with double or
// single quotes (a quote inside is doubled), so they may hold ';' and '='. Keys are compared
// without regard to case.
class ConnectionString {
 public:
  static ConnectionString parse(const std::string& text);

  std::optional<std::string> get(const std::string& key) const;
  std::string getOr(const std::string& key, const std::string& fallback) const;
  void set(const std::string& key, const std::string& value);

  // Quotes a value when it needs it (holds ';', '=', a quote, or leading/trailing blanks).
  static std::string quote(const std::string& value);

  // The same string with every Password value replaced by "****", for log lines.
  static std::string redact(const std::string& text);

 private:
  std::map<std::string, std::string> values_;  // keys lower-cased
};

}  // namespace halvyn::db
