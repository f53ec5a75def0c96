#pragma once

#include <stdexcept>
#include <string>

namespace halvyn::db {

// Every failure of the data-access layer. what() carries the engine's own message text
// (SQLite's message, or the ODBC driver's diagnostic with its SQLSTATE), so callers can look
// for words in it.
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& message, std::string sqlstate = {})
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

}  // namespace halvyn::db
