#include "common/db/sqlite/sqlite_engine.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <unordered_map>

#include "common/db/database_error.h"
#include "common/db/sqlite/sqlite_statement.h"
#include "common/db/text_util.h"
#include "common/exception_log.h"

namespace halvyn::db {
namespace {

using sqlite::Statement;
using sqlite::throwError;

// Several programs share a database file: a writer waits this long for another one.
constexpr int kBusyTimeoutMs = 10'000;
// Prepared statements kept for reuse, by SQL text.
constexpr std::size_t kCacheLimit = 256;

// True when no statement follows in `rest` (blanks, ';' and comments only).
bool noStatementIn(sqlite3* db, const char* rest) {
  // Prepares each remaining piece in turn: a piece that compiles to no statement (blanks, ';',
  // comments) is skipped, while a real statement, a prepare error or no progress gives false.
  while (*rest) {
    sqlite3_stmt* next = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, rest, -1, &next, &tail);
    sqlite3_finalize(next);
    if (rc != SQLITE_OK || next) return false;
    if (tail == rest) return false;
    rest = tail;
  }
  return true;
}

void hostNameFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto* name = static_cast<const std::string*>(sqlite3_user_data(ctx));
  // SQLITE_STATIC is fine here because the string is workstation_, which lives as long as the
  // engine that owns the connection.
  sqlite3_result_text(ctx, name->data(), static_cast<int>(name->size()), SQLITE_STATIC);
}

struct CachedStatement {
  std::unique_ptr<Statement> statement;
  std::vector<ColumnInfo> columns;
  int described_at = -1;      // reprepareCount() when `columns` was filled
  std::size_t last_rows = 0;  // rows of the last result, to size the next one
};

class SqliteEngine : public Engine {
 public:
  SqliteEngine(std::string file, std::string workstation)
      : file_(std::move(file)), workstation_(std::move(workstation)) {}
  ~SqliteEngine() override { close(); }

  void open() override;
  void close() noexcept override;
  bool isOpen() const override { return db_ != nullptr; }
  ResultSet query(const std::string& sql, const std::vector<Value>& args) override;
  std::int64_t execute(const std::string& sql, const std::vector<Value>& args) override;
  void executeScript(const std::string& sql) override;
  std::int64_t lastInsertId() override { return sqlite3_last_insert_rowid(handle()); }
  std::vector<std::string> tableNames() override;
  std::vector<ColumnInfo> tableColumns(const std::string& table) override;
  std::vector<ProcedureParameter> procedureParameters(const std::string& name) override;
  int callProcedure(const std::string& name,
                    const std::vector<std::pair<std::string, Value>>& args) override;
  // IMMEDIATE takes the write lock at once, so a busy writer is waited for at BEGIN rather than at
  // the first write.
  void begin() override { executeScript("BEGIN IMMEDIATE"); }
  void commit() override { executeScript("COMMIT"); }
  void rollback() noexcept override;
  std::string dbmsName() override { return "SQLite"; }

 private:
  sqlite3* handle();
  // Calls `each(statement)` for every statement of `sql`, after binding its share of `args`.
  template <typename Each>
  void run(const std::string& sql, const std::vector<Value>& args, Each each);
  CachedStatement* cached(const std::string& sql);
  const std::vector<ColumnInfo>& describe(CachedStatement& entry);
  std::vector<ColumnInfo> describeColumns(sqlite3_stmt* stmt);
  void switchToWal();
  void readRows(Statement& stmt, const std::vector<ColumnInfo>& columns, ResultSet& out);

  std::string file_;
  std::string workstation_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, CachedStatement> cache_;
  int depth_ = 0;  // run() calls in progress
};

void SqliteEngine::open() {
  if (db_) return;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file fails instead of creating an empty database; NOMUTEX
  // leaves it to the caller to keep threads from using the handle at the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file_.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even on failure; the handle carries the message and must
    // still be closed, and a null handle means allocation failed.
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw DatabaseError(message + " (" + file_ + ")");
  }
  db_ = db;
  try {
    // With extended codes turned on, switchToWal masks the result with 0xff to test for BUSY.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    switchToWal();
    if (sqlite3_create_function_v2(db_, "host_name", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                   &workstation_, hostNameFunction, nullptr, nullptr,
                                   nullptr) != SQLITE_OK)
      throwError(db_);
  } catch (...) {
    // Any setup failure closes the handle, so the engine stays closed and open can be called
    // again.
    close();
    throw;
  }
}

// The switch to WAL needs the database to itself. While another connection holds a write lock,
// SQLite answers BUSY at once without calling the busy handler (waiting with a read lock held
// could deadlock), so the switch is tried again for as long as any other lock is waited for.
void SqliteEngine::switchToWal() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throwError(db_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SqliteEngine::close() noexcept {
  cache_.clear();  // finalises every statement before the handle goes
  // sqlite3_close_v2 defers the actual close while any statement is still unfinalised.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

sqlite3* SqliteEngine::handle() {
  if (!db_) throw DatabaseError("The database connection is closed");
  return db_;
}

CachedStatement* SqliteEngine::cached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return &it->second;
  const char* tail = nullptr;
  auto stmt =
      std::make_unique<Statement>(handle(), sql.c_str(), static_cast<int>(sql.size()), &tail);
  // Only text holding exactly one statement is cached; an empty statement or anything after the
  // first gives null, and run then prepares the text piece by piece.
  if (stmt->empty() || !noStatementIn(db_, tail)) return nullptr;  // several statements
  // Statements of callers further up the stack are in use and must survive.
  if (cache_.size() >= kCacheLimit && depth_ == 0) cache_.clear();
  // References to unordered_map elements survive rehashing, so entries held by outer run calls
  // stay valid as new ones are added; only clear would drop them, hence the depth check above.
  CachedStatement& entry = cache_[sql];
  entry.statement = std::move(stmt);
  return &entry;
}

template <typename Each>
void SqliteEngine::run(const std::string& sql, const std::vector<Value>& args, Each each) {
  // Counts the arguments consumed by the pieces run so far, in the multi-statement path.
  std::size_t used = 0;
  CachedStatement* entry = cached(sql);
  // The depth guard is raised after cached(), so its cache clearing sees only outer calls; the
  // destructor lowers it on return or on a throw.
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(depth_);
  if (entry) {
    Statement& stmt = *entry->statement;
    // A cached statement must get exactly its own number of parameters.
    if (static_cast<std::size_t>(stmt.parameterCount()) != args.size())
      throw DatabaseError("The statement takes " + std::to_string(stmt.parameterCount()) +
                          " parameters, " + std::to_string(args.size()) + " given");
    stmt.bind(args, 0);
    try {
      each(stmt, entry);
    } catch (...) {
      // Reset on failure too, so the cached statement is left ready for its next use.
      stmt.reset();
      throw;
    }
    stmt.reset();
    return;
  }
  const char* rest = sql.c_str();
  while (*rest) {
    const char* tail = nullptr;
    Statement stmt(handle(), rest, -1, &tail);
    rest = tail;
    if (stmt.empty()) continue;
    const auto count = static_cast<std::size_t>(stmt.parameterCount());
    // Example: "INSERT ... (?); UPDATE ... ?, ?" with three args binds arg 0 to the first piece
    // and args 1 and 2 to the second; too few fails before binding, too many only after every
    // piece has run.
    if (used + count > args.size()) throw DatabaseError("Too few parameter values given");
    stmt.bind(args, used);
    used += count;
    each(stmt, nullptr);
  }
  if (used != args.size()) throw DatabaseError("Too many parameter values given");
}

ResultSet SqliteEngine::query(const std::string& sql, const std::vector<Value>& args) {
  ResultSet out;
  run(sql, args, [&](Statement& stmt, CachedStatement* entry) {
    // Statements without columns are stepped through to completion, and the result stays empty.
    if (stmt.columnCount() == 0) {
      while (stmt.step()) {
      }
      return;
    }
    // Each column-producing statement replaces `out`, so with several statements the last result
    // set is returned.
    ResultSet rs;
    // The first step re-prepares a cached statement whose tables changed since (a column
    // added by ALTER TABLE): only then do its columns read true.
    const bool has_row = stmt.step();
    rs.columns = entry ? describe(*entry) : describeColumns(stmt.get());
    // The row vector is pre-sized from the previous run of the same cached statement.
    if (entry) rs.rows.reserve(entry->last_rows);
    if (has_row) readRows(stmt, rs.columns, rs);
    if (entry) entry->last_rows = rs.rows.size();
    out = std::move(rs);
  });
  return out;
}

void SqliteEngine::readRows(Statement& stmt, const std::vector<ColumnInfo>& columns,
                            ResultSet& out) {
  // The statement stands on its first row.
  const int count = static_cast<int>(columns.size());
  do {
    std::vector<Value>& row = out.rows.emplace_back();
    row.reserve(count);
    for (int i = 0; i < count; ++i) sqlite::appendColumn(row, stmt.get(), i, columns[i].type);
  } while (stmt.step());
}

std::int64_t SqliteEngine::execute(const std::string& sql, const std::vector<Value>& args) {
  std::int64_t changed = 0;
  // With several statements, `changed` holds the count of the last one only.
  run(sql, args, [&](Statement& stmt, CachedStatement*) {
    const auto before = sqlite3_total_changes64(db_);
    while (stmt.step()) {
    }
    // DDL leaves sqlite3_changes() at the previous statement's count, so only a statement
    // that changed something reports it.
    changed = sqlite3_total_changes64(db_) != before ? sqlite3_changes64(db_) : 0;
  });
  return changed;
}

void SqliteEngine::executeScript(const std::string& sql) {
  char* error = nullptr;
  // Bypasses the cache and takes no parameters; sqlite3_exec runs every statement of the text in
  // order.
  if (sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw DatabaseError(message);
  }
}

void SqliteEngine::rollback() noexcept {
  // With autocommit on there is no open transaction, so there is nothing to roll back; a failure
  // is logged rather than thrown, since the method is noexcept.
  if (!db_ || sqlite3_get_autocommit(db_)) return;
  if (sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
    ExceptionLog::write("Rollback", sqlite3_errmsg(db_));
}

const std::vector<ColumnInfo>& SqliteEngine::describe(CachedStatement& entry) {
  // reprepareCount changes when SQLite re-prepared the statement, so the columns are described
  // again only then.
  const int stamp = entry.statement->reprepareCount();
  if (entry.described_at != stamp) {
    entry.columns = describeColumns(entry.statement->get());
    entry.described_at = stamp;
  }
  return entry.columns;
}

std::vector<ColumnInfo> SqliteEngine::describeColumns(sqlite3_stmt* stmt) {
  std::vector<ColumnInfo> columns;
  std::unordered_map<std::string, std::vector<ColumnInfo>> tables;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    ColumnInfo c;
    c.name = sqlite3_column_name(stmt, i);
    const char* decl = sqlite3_column_decltype(stmt, i);
    c.type = fieldTypeFromDeclaredType(decl ? decl : "");
    c.size = declaredTypeSize(decl ? decl : "");
    // sqlite3_column_table_name is null for expressions, so such columns get no base table and no
    // key flags.
    if (const char* table = sqlite3_column_table_name(stmt, i)) {
      c.base_table = table;
      const char* origin = sqlite3_column_origin_name(stmt, i);
      c.base_column = origin ? origin : c.name;
      auto it = tables.find(c.base_table);
      // Each table's columns are fetched once per describe; tableColumns runs a nested query
      // through run while the outer statement is in use, and the depth count keeps that nested
      // call from clearing the cache.
      if (it == tables.end()) it = tables.emplace(c.base_table, tableColumns(c.base_table)).first;
      for (const ColumnInfo& t : it->second) {
        if (!detail::equalsNoCase(t.name, c.base_column)) continue;
        c.primary_key = t.primary_key;
        c.auto_increment = t.auto_increment;
        // An auto-increment column is reported as AutoInc whatever its declared type.
        if (c.auto_increment) c.type = FieldType::AutoInc;
      }
    }
    columns.push_back(std::move(c));
  }
  return columns;
}

std::vector<std::string> SqliteEngine::tableNames() {
  std::vector<std::string> names;
  // Names beginning with "sqlite_" are SQLite's own tables; '!' escapes the '_' so it matches only
  // a literal underscore rather than any character.
  run("SELECT name FROM sqlite_master WHERE type IN ('table','view') "
      "AND name NOT LIKE 'sqlite!_%' ESCAPE '!'",
      {}, [&](Statement& stmt, CachedStatement*) {
        while (stmt.step())
          names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
      });
  return names;
}

std::vector<ColumnInfo> SqliteEngine::tableColumns(const std::string& table) {
  std::vector<ColumnInfo> columns;
  int key_columns = 0;
  run("SELECT name, type, pk FROM pragma_table_info(?)", {Value(table)},
      [&](Statement& stmt, CachedStatement*) {
        while (stmt.step()) {
          ColumnInfo c;
          c.name = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
          const auto* decl = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
          c.type = fieldTypeFromDeclaredType(decl ? decl : "");
          c.size = declaredTypeSize(decl ? decl : "");
          // pk is the column's position in the primary key, or zero when the column is not part of
          // it.
          c.primary_key = sqlite3_column_int(stmt.get(), 2) > 0;
          // A declared AutoInc type counts as auto-increment; a primary key declared exactly
          // "integer" is only a candidate, settled below.
          c.auto_increment = c.type == FieldType::AutoInc ||
                             (c.primary_key && decl && detail::equalsNoCase(decl, "integer"));
          c.base_table = table;
          c.base_column = c.name;
          key_columns += c.primary_key ? 1 : 0;
          columns.push_back(std::move(c));
        }
      });
  // Only a lone INTEGER PRIMARY KEY is the row id that SQLite numbers itself.
  for (ColumnInfo& c : columns) {
    // Example: id INTEGER with pk=1 and no other key column stays auto-increment and becomes
    // AutoInc; in a two-column key it loses the flag.
    if (c.auto_increment && c.type != FieldType::AutoInc && key_columns != 1)
      c.auto_increment = false;
    if (c.auto_increment) c.type = FieldType::AutoInc;
  }
  return columns;
}

std::vector<ProcedureParameter> SqliteEngine::procedureParameters(const std::string& name) {
  // SQLite has no stored procedures, so both procedure methods always throw.
  throw DatabaseError("Could not find stored procedure '" + name + "'");
}

int SqliteEngine::callProcedure(const std::string& name,
                                const std::vector<std::pair<std::string, Value>>&) {
  throw DatabaseError("Could not find stored procedure '" + name + "'");
}

}  // namespace

std::unique_ptr<Engine> makeSqliteEngine(const std::string& file, const std::string& workstation) {
  return std::make_unique<SqliteEngine>(file, workstation);
}

}  // namespace halvyn::db
