/*
 * Wraps one SQLite prepared statement and converts values between Value and SQLite storage. The
 * constructor prepares the statement, bind supplies its parameters, step runs it row by row, and
 * reset returns it to its start; step also resets on failure. While a row is available,
 * appendColumn reads each column: it picks a conversion from the column's declared FieldType and
 * the storage class SQLite actually holds, and falls back to the natural mapping of that storage
 * class. Failures become DatabaseError carrying the connection's SQLite message.
 */
#include "common/db/sqlite/sqlite_statement.h"

#include <string_view>

namespace halvyn::db::sqlite {

// Appends the context in parentheses after SQLite's message for the connection, so the caller's
// situation travels with the error.
void throwError(sqlite3* db, const std::string& context) {
  std::string message = db ? sqlite3_errmsg(db) : "out of memory";
  if (!context.empty()) message += " (" + context + ")";
  throw DatabaseError(message);
}

Statement::Statement(sqlite3* db, const char* sql, int length, const char** tail) : db_(db) {
  // A statement text holding only whitespace or comments prepares successfully with a null handle,
  // which empty() reports.
  if (sqlite3_prepare_v2(db, sql, length, &stmt_, tail) != SQLITE_OK) {
    // The destructor does not run when a constructor throws, so any handle left by the failed
    // prepare is released here; finalising a null handle does nothing.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throwError(db);
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

namespace {

// Returns SQLite's result code instead of throwing, so bind handles every kind's failure in one
// place.
int bindOne(sqlite3_stmt* s, int i, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return sqlite3_bind_null(s, i);
    case Value::Kind::Bool:
      return sqlite3_bind_int(s, i, std::get<bool>(v.data()) ? 1 : 0);
    case Value::Kind::Int:
      return sqlite3_bind_int64(s, i, std::get<std::int64_t>(v.data()));
    case Value::Kind::Float:
      return sqlite3_bind_double(s, i, std::get<double>(v.data()));
    case Value::Kind::Money: {
      const std::int64_t m = std::get<Money>(v.data()).ten_thousandths;
      // Whole amounts bind as integers, e.g. 250000 ten-thousandths binds 25; others bind as
      // doubles, e.g. 12345 binds 1.2345.
      if (m % 10000 == 0) return sqlite3_bind_int64(s, i, m / 10000);
      return sqlite3_bind_double(s, i, std::get<Money>(v.data()).toDouble());
    }
    case Value::Kind::Text: {
      const auto& t = std::get<std::string>(v.data());
      // SQLITE_STATIC makes SQLite point into the caller's string without copying, which is why
      // the bound values must outlive the step.
      return sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    case Value::Kind::DateTime: {
      const std::string t = std::get<DateTime>(v.data()).toIso();
      // The ISO text is a local that dies on return, so SQLITE_TRANSIENT makes SQLite copy it.
      return sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case Value::Kind::Blob: {
      const auto& b = std::get<Blob>(v.data());
      return sqlite3_bind_blob64(s, i, b.data(), b.size(), SQLITE_STATIC);
    }
  }
  // Reached only for a kind outside the enum; the misuse code makes bind throw.
  return SQLITE_MISUSE;
}

// Column values are read through the column's sqlite3_value: one checked call per column
// instead of one per accessor. The connection is used by one thread only (opened without
// SQLite's mutexes), so the unprotected value is safe to read.
std::string_view textOf(sqlite3_value* v) {
  // The text is fetched before the byte count so that the count measures the text form; a null
  // pointer reads as empty text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

void appendNatural(std::vector<Value>& row, sqlite3_value* v, int storage) {
  switch (storage) {
    case SQLITE_INTEGER:
      row.emplace_back(static_cast<std::int64_t>(sqlite3_value_int64(v)));
      return;
    case SQLITE_FLOAT:
      row.emplace_back(sqlite3_value_double(v));
      return;
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
      row.emplace_back(Blob(p, p + sqlite3_value_bytes(v)));
      return;
    }
    case SQLITE_NULL:
      row.emplace_back();
      return;
    default:
      // The default case covers SQLITE_TEXT.
      row.emplace_back(std::string(textOf(v)));
      return;
  }
}

// Stored text that reads as a date-time becomes one; anything else stays text.
void appendDateTime(std::vector<Value>& row, sqlite3_value* v) {
  const std::string_view text = textOf(v);
  if (auto dt = DateTime::parse(text))
    row.emplace_back(*dt);
  else
    row.emplace_back(std::string(text));
}

void appendMoney(std::vector<Value>& row, sqlite3_value* v) {
  // The text is wrapped in a Value so that asMoney's parsing is reused; when that throws, the same
  // Value is kept as text and the row is still read.
  Value text(std::string(textOf(v)));
  try {
    row.emplace_back(text.asMoney());
  } catch (const DatabaseError&) {
    row.push_back(std::move(text));
  }
}

void appendBoolean(std::vector<Value>& row, sqlite3_value* v) {
  const std::string_view t = textOf(v);
  // Only these six spellings become booleans; anything else, e.g. "yes" or " 1", stays text.
  if (t == "0" || t == "1" || t == "True" || t == "False" || t == "true" || t == "false")
    row.emplace_back(t == "1" || t == "True" || t == "true");
  else
    row.emplace_back(std::string(t));
}

}  // namespace

void Statement::bind(const std::vector<Value>& args, std::size_t first) {
  const int count = parameterCount();
  // SQLite numbers parameters from 1. Binding starts at args[first]: with first = 2 and two
  // parameters, args[2] goes to ?1 and args[3] to ?2.
  for (int i = 0; i < count; ++i)
    if (bindOne(stmt_, i + 1, args[first + i]) != SQLITE_OK) throwError(db_);
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error text is read before the reset so it cannot be replaced.
  const std::string message = sqlite3_errmsg(db_);
  // Resetting on failure releases the statement's locks and leaves it ready for reuse.
  reset();
  throw DatabaseError(message);
}

void Statement::reset() noexcept {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps earlier bindings, so every parameter is also set back to NULL here.
  sqlite3_clear_bindings(stmt_);
}

int Statement::reprepareCount() const {
  return sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_REPREPARE, 0);
}

// Each value is built in its place in the row: the read path runs once per column and row.
void appendColumn(std::vector<Value>& row, sqlite3_stmt* s, int i, FieldType type) {
  sqlite3_value* v = sqlite3_column_value(s, i);
  const int storage = sqlite3_value_type(v);
  const bool numeric = storage == SQLITE_INTEGER || storage == SQLITE_FLOAT;
  switch (type) {
    case FieldType::Boolean:
      // Any nonzero number reads as true, e.g. 0.5.
      if (numeric) return static_cast<void>(row.emplace_back(sqlite3_value_double(v) != 0.0));
      if (storage == SQLITE_TEXT) return appendBoolean(row, v);
      break;
    case FieldType::Currency:
      if (storage == SQLITE_INTEGER)
        return static_cast<void>(row.emplace_back(Money{sqlite3_value_int64(v) * 10000}));
      if (storage == SQLITE_FLOAT)
        return static_cast<void>(row.emplace_back(Money::fromDouble(sqlite3_value_double(v))));
      if (storage == SQLITE_TEXT) return appendMoney(row, v);
      break;
    case FieldType::DateTime:
      if (numeric)
        return static_cast<void>(row.emplace_back(DateTime::fromOle(sqlite3_value_double(v))));
      if (storage == SQLITE_TEXT) return appendDateTime(row, v);
      break;
    default:
      break;
  }
  // Also reached for kinds with no special reading and for blobs or NULLs under the three special
  // kinds.
  appendNatural(row, v, storage);
}

}  // namespace halvyn::db::sqlite
