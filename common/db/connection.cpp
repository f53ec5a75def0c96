#include "common/db/connection.h"

#include <mutex>

#include "common/db/connection_string.h"
#include "common/db/database_error.h"
#include "common/db/odbc/odbc_engine.h"
#include "common/db/sqlite/sqlite_engine.h"
#include "common/db/text_util.h"

namespace halvyn::db {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

std::mutex driver_mutex;
std::string& driverName() {
  static std::string name = "FreeTDS";
  return name;
}

std::string firstOf(const ConnectionString& cs, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto v = cs.get(key)) return *v;
  return {};
}

// "sqlite:/var/lib/halvyn,1433" -> "/var/lib/halvyn": the hosted template appends a port.
std::string sqliteFolder(const std::string& data_source) {
  std::string folder = data_source.substr(kSqlitePrefix.size());
  const auto comma = folder.rfind(',');
  if (comma != std::string::npos &&
      folder.find_first_not_of("0123456789 ", comma + 1) == std::string::npos)
    folder.resize(comma);
  return std::string(detail::trim(folder));
}

// Tables the layer keeps for itself (the emulated procedures) are not the database's own.
bool isBookkeepingTable(const std::string& name) {
  return detail::startsWithNoCase(name, "halvyn_");
}

}  // namespace

Connection::Connection(std::string connection_string)
    : connection_string_(std::move(connection_string)) {}

Connection::~Connection() { close(); }

void Connection::setConnectionString(std::string text) {
  close();
  connection_string_ = std::move(text);
}

void Connection::setOdbcDriver(std::string driver) {
  std::lock_guard<std::mutex> lock(driver_mutex);
  driverName() = std::move(driver);
}

std::string Connection::odbcDriver() {
  std::lock_guard<std::mutex> lock(driver_mutex);
  return driverName();
}

void Connection::open() {
  if (connected()) return;
  close();
  const ConnectionString cs = ConnectionString::parse(connection_string_);
  const std::string data_source =
      firstOf(cs, {"Data Source", "Server", "Address", "Addr", "Network Address"});
  try {
    if (detail::startsWithNoCase(data_source, kSqlitePrefix)) {
      const std::string catalog = firstOf(cs, {"Initial Catalog", "Database"});
      if (catalog.empty()) throw DatabaseError("No database named in the connection string");
      engine_ = makeSqliteEngine(sqliteFolder(data_source) + "/" + catalog + ".db",
                                 firstOf(cs, {"Workstation ID", "WSID"}));
      engine_->open();
      dialect_ = makeSqliteDialect();
    } else {
      engine_ = makeOdbcEngine(cs, odbcDriver());
      engine_->open();
      const bool sqlite = detail::startsWithNoCase(engine_->dbmsName(), "sqlite");
      dialect_ = sqlite ? makeSqliteDialect() : makeSqlServerDialect();
    }
    dialect_->prepare(*engine_);
  } catch (...) {
    dialect_.reset();
    engine_.reset();
    throw;
  }
}

void Connection::close() noexcept {
  in_transaction_ = false;
  if (engine_) engine_->close();
  dialect_.reset();
  engine_.reset();
}

bool Connection::connected() const { return engine_ && engine_->isOpen(); }

Engine& Connection::engine() {
  open();
  return *engine_;
}

Dialect& Connection::dialect() {
  open();
  return *dialect_;
}

std::vector<std::string> Connection::tableNames() {
  std::vector<std::string> names;
  for (std::string& name : engine().tableNames())
    if (!isBookkeepingTable(name)) names.push_back(std::move(name));
  return names;
}

std::vector<std::string> Connection::columnNames(const std::string& table) {
  std::vector<std::string> names;
  for (ColumnInfo& c : engine().tableColumns(table)) names.push_back(std::move(c.name));
  return names;
}

ResultSet Connection::query(const std::string& tsql, const std::vector<Value>& args) {
  Engine& e = engine();
  return dialect_->query(e, tsql, args);
}

std::int64_t Connection::execute(const std::string& tsql, const std::vector<Value>& args) {
  Engine& e = engine();
  return dialect_->execute(e, tsql, args);
}

std::vector<ProcedureParameter> Connection::procedureParameters(const std::string& name) {
  Engine& e = engine();
  return dialect_->procedureParameters(e, name);
}

int Connection::callProcedure(const std::string& name,
                              const std::vector<std::pair<std::string, Value>>& args) {
  Engine& e = engine();
  return dialect_->callProcedure(e, name, args);
}

std::int64_t Connection::lastInsertId() { return engine().lastInsertId(); }

std::int64_t Connection::executeBatch(const std::string& tsql,
                                      const std::vector<std::vector<Value>>& sets) {
  Engine& e = engine();
  std::int64_t changed = 0;
  for (const std::vector<Value>& args : sets) {
    const std::int64_t n = dialect_->execute(e, tsql, args);
    if (n > 0) changed += n;
  }
  return changed;
}

std::vector<int> Connection::callProcedureBatch(
    const std::string& name, const std::vector<std::vector<std::pair<std::string, Value>>>& calls) {
  Engine& e = engine();
  std::vector<int> results;
  results.reserve(calls.size());
  for (const auto& args : calls) results.push_back(dialect_->callProcedure(e, name, args));
  return results;
}

void Connection::beginTransaction() {
  engine().begin();
  in_transaction_ = true;
}

void Connection::commit() {
  if (!engine_) throw DatabaseError("No transaction is active");
  engine_->commit();
  in_transaction_ = false;
}

void Connection::rollback() noexcept {
  if (engine_) engine_->rollback();
  in_transaction_ = false;
}

}  // namespace halvyn::db
