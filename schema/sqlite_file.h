#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace halvyn::schema {

// A new SQLite database file under construction, through the raw SQLite API. The builder works
// inside one transaction; unless commit() was called, the destructor rolls back, closes the
// connection and deletes the file, so a failed build leaves nothing behind.
class SqliteFile {
 public:
  // Creates `path` (failing when it exists), opens it and begins the transaction.
  explicit SqliteFile(const std::string& path);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // Runs statements separated by ';'. `step` names the work in the error message.
  void exec(const std::string& sql, const std::string& step);
  // Runs one statement with its '?' parameters bound to the given texts.
  void run(const std::string& sql, const std::vector<std::string>& texts, const std::string& step);
  // User tables (no views, no SQLite internals), in creation order.
  std::vector<std::string> tableNames();
  // Column names of a table, in table order.
  std::vector<std::string> columnNames(const std::string& table);

  void commit();
  sqlite3* handle() { return db_; }

 private:
  [[noreturn]] void fail(const std::string& step);

  std::string path_;
  sqlite3* db_ = nullptr;
  bool committed_ = false;
};

}  // namespace halvyn::schema
