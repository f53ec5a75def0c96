/*
 * Wraps a SQLite connection to a freshly created file for a build done in one transaction. The
 * constructor creates the file exclusively, opens it, turns synchronous writes off and begins the
 * transaction. exec, run and the catalogue readers then work inside that transaction, and each
 * failure raises std::runtime_error carrying the step name and SQLite's message. commit ends the
 * transaction and fsyncs the file once; without it, the destructor rolls back, closes and unlinks
 * the file. Statement owns one prepared statement and finalizes it on every exit path.
 */
#include "schema/sqlite_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace halvyn::schema {
namespace {

// Creates the file only if it does not exist yet, so an existing database is never touched.
void createExclusively(const std::string& path) {
  // O_EXCL makes open fail with EEXIST when the path already exists, and that reason ends up in
  // the thrown message. The file is created empty with owner-only permissions and closed at once,
  // for SQLite to open.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
}

// The build runs without waiting for the disk; the finished file goes to disk once, before the
// caller relies on it.
void syncToDisk(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open and a failed fsync both end in the same exception.
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced)
    throw std::runtime_error("cannot write " + path + " to disk: " + std::strerror(errno));
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    // A failed prepare leaves stmt_ null; callers check get() and report through fail, which takes
    // the connection's error message. sqlite3_finalize accepts null, so the destructor needs no
    // check.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

SqliteFile::SqliteFile(const std::string& path) : path_(path) {
  createExclusively(path);
  try {
    // SQLITE_OPEN_READWRITE without SQLITE_OPEN_CREATE relies on the file created just above.
    // sqlite3_open_v2 can return a handle even on failure, so the message is taken from it when
    // one is present.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path + ": " +
                               (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    }
    exec("PRAGMA synchronous = OFF", "set up");
    exec("BEGIN", "begin");
  } catch (...) {
    // A throwing constructor gets no destructor call, so this catch does the cleanup itself: it
    // closes the handle (which also accepts null), removes the file createExclusively made, and
    // rethrows.
    sqlite3_close(db_);
    ::unlink(path.c_str());
    throw;
  }
}

SqliteFile::~SqliteFile() {
  // Rolls back only when no commit happened. A committed file is kept; an uncommitted one is
  // deleted after the connection is closed.
  if (!committed_ && db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  if (!committed_) ::unlink(path_.c_str());
}

void SqliteFile::fail(const std::string& step) {
  throw std::runtime_error(step + ": " + sqlite3_errmsg(db_));
}

void SqliteFile::exec(const std::string& sql, const std::string& step) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(step);
}

void SqliteFile::run(const std::string& sql, const std::vector<std::string>& texts,
                     const std::string& step) {
  Statement stmt(db_, sql);
  if (!stmt.get()) fail(step);
  for (size_t i = 0; i < texts.size(); ++i) {
    // Parameters are numbered from 1. SQLITE_TRANSIENT makes SQLite copy each text, so the strings
    // need not outlive the bind.
    sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), texts[i].c_str(),
                      static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
  }
  int rc = sqlite3_step(stmt.get());
  // Only one step is taken, and SQLITE_ROW also counts as success, so a statement that returns
  // rows yields just its first step.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(step);
}

std::vector<std::string> SqliteFile::tableNames() {
  Statement stmt(db_,
                 "SELECT name FROM sqlite_master WHERE type = 'table' "
                 "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
  if (!stmt.get()) fail("list tables");
  std::vector<std::string> names;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
  }
  return names;
}

std::vector<std::string> SqliteFile::columnNames(const std::string& table) {
  Statement stmt(db_, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
  if (!stmt.get()) fail("list columns of " + table);
  sqlite3_bind_text(stmt.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> names;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
  }
  return names;
}

void SqliteFile::commit() {
  // The fsync follows the COMMIT because synchronous = OFF let SQLite skip its own syncs.
  // committed_ is set last, so a failed sync still lets the destructor delete the file.
  exec("COMMIT", "commit");
  syncToDisk(path_);
  committed_ = true;
}

}  // namespace halvyn::schema
