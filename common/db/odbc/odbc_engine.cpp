#include "common/db/odbc/odbc_engine.h"

#include <cctype>
#include <cstdint>

#include "common/db/database_error.h"
#include "common/db/odbc/freetds_tls.h"
#include "common/db/odbc/odbc_connection.h"
#include "common/db/odbc/odbc_platform.h"
#include "common/db/odbc/odbc_sqlite_split.h"
#include "common/exception_log.h"

namespace halvyn::db {

std::unique_ptr<Engine> makeOdbcEngine(const ConnectionString& cs, const std::string& driver) {
  return std::make_unique<odbc::OdbcConnection>(odbc::mapConnectionString(cs, driver));
}

namespace odbc {
namespace {

constexpr const char kOutcomeQuery[] =
    "SELECT CAST(@@ROWCOUNT AS BIGINT), CAST(SCOPE_IDENTITY() AS BIGINT)";

SQLPOINTER attributeValue(std::intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// The first word of a statement, lower-cased ("insert", "create", ...).
std::string firstWord(const std::string& sql) {
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::size_t end = i;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
  return lowerAscii(sql.substr(i, end - i));
}

// SQL Server: a changing statement and the query of what it did, in one batch. The driver
// reports the first row count of a batch, which is a trigger's when the table has one (the
// hosted tables queue Outbox rows by trigger); @@ROWCOUNT is the statement's own. And
// SCOPE_IDENTITY() sees the INSERT's scope only from the same batch (@@IDENTITY would report a
// row that a trigger inserted into another table).
std::string withOutcomeQuery(std::string sql) {
  while (!sql.empty() &&
         (std::isspace(static_cast<unsigned char>(sql.back())) || sql.back() == ';'))
    sql.pop_back();
  return sql + "\n;" + kOutcomeQuery;
}

}  // namespace

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void OdbcConnection::open() {
  if (isOpen()) return;
  Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  check(SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, attributeValue(SQL_OV_ODBC3), 0), env,
        "set ODBC version");
  Handle dbc(SQL_HANDLE_DBC, env.get());
  check(SQLSetConnectAttr(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT, attributeValue(target_.login_timeout),
                          0),
        dbc, "set login timeout");
#ifndef _WIN32
  // FreeTDS on Linux checks a certificate only through its configuration file.
  if (!target_.tls_host.empty()) requireVerifiedTls(target_.tls_host);
#endif
  const SQLRETURN rc = api::driverConnect(dbc.get(), target_.text);
  try {
    check(rc, dbc, "connect", target_.password);
  } catch (const DatabaseError& e) {
    if (target_.encryption_required && lowerAscii(e.what()).find("encrypt") == std::string::npos)
      // FreeTDS reports a refused or failed TLS handshake as a plain failure to connect.
      throw DatabaseError(std::string(e.what()) + " (this connection requires encryption" +
                              (target_.verify_certificate
                                   ? std::string(" and a server certificate the system trusts")
                                   : std::string()) +
                              ": the server may offer none)",
                          e.sqlstate());
    if (!target_.integrated) throw;
    // FreeTDS says only "Unable to connect" when it has no Kerberos ticket to sign in with.
    throw DatabaseError(std::string(e.what()) +
                            " (Windows authentication signs in with the Kerberos ticket of the "
                            "account the program runs as)",
                        e.sqlstate());
  }
  env_ = std::move(env);
  dbc_ = std::move(dbc);
  std::string name;
  const SQLRETURN info = api::infoText(dbc_.get(), SQL_DBMS_NAME, name);
  if (!SQL_SUCCEEDED(info)) {
    const Diagnostics d = readDiagnostics(SQL_HANDLE_DBC, dbc_.get());
    close();
    throw DatabaseError(maskSecret("read DBMS name: " + d.text, target_.password), d.sqlstate);
  }
  dbms_ = name;
  style_.iso_text_dates =
      target_.sqlite_file || lowerAscii(dbms_).find("sqlite") != std::string::npos;
}

void OdbcConnection::close() noexcept {
  if (!dbc_) return;
  if (in_transaction_) rollback();
  if (!SQL_SUCCEEDED(SQLDisconnect(dbc_.get()))) logDisconnectFailure();
  dbc_.reset();
  env_.reset();
  primary_keys_.clear();
  procedures_.clear();
  scope_identity_.reset();
}

void OdbcConnection::logDisconnectFailure() noexcept {
  try {
    const Diagnostics d = readDiagnostics(SQL_HANDLE_DBC, dbc_.get());
    // A link that is already gone was reported by the step that lost it.
    if (d.sqlstate.rfind("08", 0) != 0)
      ExceptionLog::write("disconnect", maskSecret(d.text, target_.password));
  } catch (...) {
    // Closing never throws; the handle is freed below in any case.
  }
}

std::string OdbcConnection::dbmsName() {
  open();
  return dbms_;
}

Statement OdbcConnection::statement() {
  return Statement(dbc_, target_.query_timeout, target_.password);
}

ResultSet OdbcConnection::query(const std::string& sql, const std::vector<Value>& args) {
  return guarded([&] {
    ResultSet result;
    forEachStatement(sql, args, [&](const std::string& one, const std::vector<Value>& one_args) {
      ResultSet r = queryStatement(one, one_args);
      if (!r.columns.empty()) result = std::move(r);  // the last result with columns counts
    });
    return result;
  });
}

ResultSet OdbcConnection::queryStatement(const std::string& sql, const std::vector<Value>& args) {
  Statement st = statement();
  st.execute(sql, args);
  // A batch may report row counts (SET, INSERT) before the rows.
  while (st.columnCount() == 0 && st.nextResult()) {
  }
  ResultSet result;
  if (st.columnCount() > 0) {
    result.columns = st.describe(style_);
    result.rows = st.fetchAll();
    markPrimaryKeys(result.columns);
  }
  st.drain();
  return result;
}

std::int64_t OdbcConnection::execute(const std::string& sql, const std::vector<Value>& args) {
  return guarded([&] {
    std::int64_t changed = -1;
    forEachStatement(sql, args, [&](const std::string& one, const std::vector<Value>& one_args) {
      changed = executeStatement(one, one_args);
    });
    return changed;
  });
}

std::int64_t OdbcConnection::executeStatement(const std::string& sql,
                                              const std::vector<Value>& args) {
  const std::string verb = firstWord(sql);
  if (verb == "create" || verb == "alter" || verb == "drop") primary_keys_.clear();
  const bool ask_outcome = !sqlite() && (verb == "insert" || verb == "update" || verb == "delete");
  Statement st = statement();
  st.execute(ask_outcome ? withOutcomeQuery(sql) : sql, args);
  std::int64_t changed = -1;
  std::vector<Value> outcome;  // the last result with columns: ours (an OUTPUT clause comes first)
  do {
    if (st.columnCount() > 0) {
      st.describe(style_);
      auto rows = st.fetchAll();
      outcome = rows.empty() ? std::vector<Value>{} : std::move(rows[0]);
      continue;
    }
    if (const std::int64_t n = st.rowCount(); n >= 0) changed = n;
  } while (st.nextResult());
  if (ask_outcome && outcome.size() == 2) {
    changed = outcome[0].asInteger();
    if (verb == "insert" && !outcome[1].isNull()) scope_identity_ = outcome[1].asInteger();
  }
  // SQLite reports no count for a statement that changes nothing; the embedded engine says 0.
  return sqlite() && changed < 0 ? 0 : changed;
}

void OdbcConnection::executeScript(const std::string& sql) {
  guarded([&] {
    primary_keys_.clear();
    forEachStatement(sql, {}, [&](const std::string& one, const std::vector<Value>&) {
      executeStatement(one, {});
    });
  });
}

// SQL Server takes a batch as it is. The SQLite3 driver runs one statement per call, so a text
// of several is run statement by statement, each with its share of the '?' values.
void OdbcConnection::forEachStatement(
    const std::string& sql, const std::vector<Value>& args,
    const std::function<void(const std::string&, const std::vector<Value>&)>& run) {
  if (!sqlite()) return run(sql, args);
  const std::vector<SqlPiece> pieces = splitSqliteStatements(sql);
  if (pieces.size() <= 1) return run(pieces.empty() ? sql : pieces[0].sql, args);
  std::size_t used = 0;
  for (const SqlPiece& piece : pieces) used += piece.markers;
  if (used != args.size())
    throw DatabaseError("The statements take " + std::to_string(used) + " parameters, " +
                        std::to_string(args.size()) + " given");
  auto next = args.begin();
  for (const SqlPiece& piece : pieces) {
    const std::vector<Value> share(next, next + static_cast<std::ptrdiff_t>(piece.markers));
    next += static_cast<std::ptrdiff_t>(piece.markers);
    run(piece.sql, share);
  }
}

std::int64_t OdbcConnection::lastInsertId() {
  return guarded([&]() -> std::int64_t {
    if (!sqlite() && scope_identity_) return *scope_identity_;
    const std::string sql =
        sqlite() ? "SELECT last_insert_rowid()" : "SELECT CAST(@@IDENTITY AS BIGINT)";
    const ResultSet r = query(sql, {});
    if (r.rows.empty() || r.rows[0].empty() || r.rows[0][0].isNull()) return 0;
    return r.rows[0][0].asInteger();
  });
}

void OdbcConnection::setAutocommit(bool on) {
  check(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                          attributeValue(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
        dbc_, on ? "end transaction" : "begin transaction", target_.password);
}

void OdbcConnection::begin() {
  guarded([&] {
    if (in_transaction_) throw DatabaseError("a transaction is already open");
    setAutocommit(false);
    in_transaction_ = true;
  });
}

void OdbcConnection::commit() {
  guarded([&] {
    if (!in_transaction_) throw DatabaseError("commit without a transaction");
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT), dbc_, "commit", target_.password);
    in_transaction_ = false;
    setAutocommit(true);
  });
}

void OdbcConnection::rollback() noexcept {
  if (!in_transaction_ || !dbc_) return;
  in_transaction_ = false;
  try {
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK), dbc_, "rollback", target_.password);
    setAutocommit(true);
  } catch (const DatabaseError& e) {
    ExceptionLog::write("rollback", e.what());
  }
}

}  // namespace odbc
}  // namespace halvyn::db
