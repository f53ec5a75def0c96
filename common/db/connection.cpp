/*
 * Connection opens lazily: operations go through engine(), dialect() or roundTrip(), each of which
 * calls open() when needed. open parses the connection string and uses a SQLite engine when Data
 * Source starts with "sqlite:", or an ODBC engine otherwise. The dialect is SQLite or SQL Server,
 * chosen by the DBMS name the ODBC engine reports, and it prepares the engine before use.
 * Catalogue lookups can be cached per connection and are dropped on close. A process-wide seam is
 * told of opens and round trips for the connections it watches, and the ODBC driver name is also
 * process-wide.
 */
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

// Each mutex guards one of the two process-wide settings below, which are function-local statics
// created on first use.
std::mutex driver_mutex;
std::mutex seam_mutex;
std::shared_ptr<ConnectionSeam>& installedSeam() {
  static std::shared_ptr<ConnectionSeam> seam;
  return seam;
}
std::string& driverName() {
  // The name starts as defaultOdbcDriver() until setOdbcDriver changes it. open reads it at that
  // moment, so a change affects only connections opened afterwards.
  static std::string name = defaultOdbcDriver();
  return name;
}

std::string firstOf(const ConnectionString& cs, std::initializer_list<const char*> keys) {
  // The first key present wins, even when its value is empty. When none of the keys is present the
  // result is "".
  for (const char* key : keys)
    if (auto v = cs.get(key)) return *v;
  return {};
}

// "sqlite:/var/lib/halvyn,1433" -> "/var/lib/halvyn": the hosted template appends a port.
std::string sqliteFolder(const std::string& data_source) {
  std::string folder = data_source.substr(kSqlitePrefix.size());
  // Tracing "sqlite:/x,1433": the folder is "/x,1433", everything after the last comma is digits,
  // so the folder is cut to "/x". "/a,b" is kept whole.
  const auto comma = folder.rfind(',');
  if (comma != std::string::npos &&
      folder.find_first_not_of("0123456789 ", comma + 1) == std::string::npos)
    folder.resize(comma);
  return std::string(detail::trim(folder));
}

// Tables the layer keeps for itself (the emulated procedures) are not the database's own.
bool isBookkeepingTable(const std::string& name) {
  // The "halvyn_" prefix is matched case-insensitively.
  return detail::startsWithNoCase(name, "halvyn_");
}

std::string lowered(const std::string& name) {
  // Lowering is ASCII-only, so "Orders" and "ORDERS" share one cache entry while other bytes are
  // left as they are.
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// SQL Server takes at most 2,100 parameters in one request, two of which sp_executesql's statement
// and declaration list take; and a batch text stays a reasonable size.
constexpr std::size_t kMaxBatchParameters = 2098;
constexpr std::size_t kMaxBatchStatements = 1000;

// Splits the sets, in order, into chunks of at most kMaxBatchParameters parameters (a set larger
// than that goes alone) and kMaxBatchStatements sets, and runs `run` on each chunk.
template <typename Set, typename Run>
void forEachBatchChunk(const std::vector<Set>& sets, Run run) {
  // With 3 parameters per set, a chunk holds 699 sets, since 700 would need 2100 > 2098. With 2
  // per set, the 1000-statement limit is reached first.
  std::vector<Set> chunk;
  std::size_t parameters = 0;
  for (const Set& set : sets) {
    // The non-empty check lets a set larger than the limit start a chunk and go alone.
    if (!chunk.empty() &&
        (parameters + set.size() > kMaxBatchParameters || chunk.size() == kMaxBatchStatements)) {
      run(chunk);
      chunk.clear();
      parameters = 0;
    }
    chunk.push_back(set);
    parameters += set.size();
  }
  // No sets means run is never called.
  if (!chunk.empty()) run(chunk);
}

}  // namespace

void setConnectionSeam(std::shared_ptr<ConnectionSeam> seam) {
  std::lock_guard<std::mutex> lock(seam_mutex);
  // Connections already open keep the seam they took at open.
  installedSeam() = std::move(seam);
}

std::shared_ptr<ConnectionSeam> connectionSeam() {
  std::lock_guard<std::mutex> lock(seam_mutex);
  return installedSeam();
}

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
  // close() first discards an engine that exists but is no longer open, so open starts from a
  // clean state.
  close();
  const ConnectionString cs = ConnectionString::parse(connection_string_);
  const std::string data_source =
      firstOf(cs, {"Data Source", "Server", "Address", "Addr", "Network Address"});
  const std::string catalog = firstOf(cs, {"Initial Catalog", "Database"});
  std::shared_ptr<ConnectionSeam> seam = connectionSeam();
  // A seam that does not watch this data source and catalogue is dropped, so this connection
  // reports nothing to it.
  if (seam && !seam->watches({data_source, catalog})) seam.reset();
  try {
    if (detail::startsWithNoCase(data_source, kSqlitePrefix)) {
      if (catalog.empty()) throw DatabaseError("No database named in the connection string");
      // "sqlite:/data,1433" with Initial Catalog "Main" opens "/data/Main.db".
      engine_ = makeSqliteEngine(sqliteFolder(data_source) + "/" + catalog + ".db",
                                 firstOf(cs, {"Workstation ID", "WSID"}));
      engine_->open();
      dialect_ = makeSqliteDialect();
    } else {
      engine_ = makeOdbcEngine(cs, odbcDriver());
      engine_->open();
      // An ODBC driver may still reach SQLite, so the dialect follows the DBMS name the engine
      // reports.
      const bool sqlite = detail::startsWithNoCase(engine_->dbmsName(), "sqlite");
      dialect_ = sqlite ? makeSqliteDialect() : makeSqlServerDialect();
    }
    dialect_->prepare(*engine_);
  } catch (...) {
    dialect_.reset();
    engine_.reset();
    throw;
  }
  // The seam is stored only after a successful open, so opened() never fires for a failed one.
  seam_ = std::move(seam);
  if (seam_) seam_->opened();
}

void Connection::close() noexcept {
  // The transaction flag and the cached catalogue are cleared, so a reopen fetches the catalogue
  // again.
  in_transaction_ = false;
  if (engine_) engine_->close();
  dialect_.reset();
  engine_.reset();
  seam_.reset();
  catalogue_ = {};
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

Engine& Connection::roundTrip() {
  Engine& e = engine();
  // The connection is opened before the seam is told, so only round trips on a live connection are
  // reported.
  if (seam_) seam_->roundTrip();
  return e;
}

void Connection::setCatalogueCached(bool on) {
  catalogue_cached_ = on;
  // Switching caching on or off empties the cache either way.
  catalogue_ = {};
}

void Connection::forgetCatalogue() { catalogue_ = {}; }

std::vector<std::string> Connection::tableNames() {
  // Cached names are used only while connected, and bookkeeping tables are filtered out before
  // caching.
  if (catalogue_cached_ && catalogue_.tables && connected()) return *catalogue_.tables;
  std::vector<std::string> names;
  for (std::string& name : roundTrip().tableNames())
    if (!isBookkeepingTable(name)) names.push_back(std::move(name));
  if (catalogue_cached_) catalogue_.tables = names;
  return names;
}

std::vector<ColumnInfo> Connection::tableColumns(const std::string& table) {
  const std::string key = lowered(table);
  if (catalogue_cached_ && connected())
    if (auto found = catalogue_.columns.find(key); found != catalogue_.columns.end())
      return found->second;
  std::vector<ColumnInfo> columns = roundTrip().tableColumns(table);
  if (catalogue_cached_) catalogue_.columns[key] = columns;
  return columns;
}

std::vector<std::string> Connection::columnNames(const std::string& table) {
  std::vector<std::string> names;
  for (ColumnInfo& c : tableColumns(table)) names.push_back(std::move(c.name));
  return names;
}

ResultSet Connection::query(const std::string& tsql, const std::vector<Value>& args) {
  Engine& e = roundTrip();
  // roundTrip has opened the connection, so dialect_ is set here.
  return dialect_->query(e, tsql, args);
}

std::int64_t Connection::execute(const std::string& tsql, const std::vector<Value>& args) {
  Engine& e = roundTrip();
  return dialect_->execute(e, tsql, args);
}

std::vector<ProcedureParameter> Connection::procedureParameters(const std::string& name) {
  const std::string key = lowered(name);
  if (catalogue_cached_ && connected())
    if (auto found = catalogue_.procedures.find(key); found != catalogue_.procedures.end())
      return found->second;
  Engine& e = roundTrip();
  std::vector<ProcedureParameter> declared = dialect_->procedureParameters(e, name);
  if (catalogue_cached_) catalogue_.procedures[key] = declared;
  return declared;
}

int Connection::callProcedure(const std::string& name,
                              const std::vector<std::pair<std::string, Value>>& args) {
  Engine& e = roundTrip();
  return dialect_->callProcedure(e, name, args);
}

// This goes straight to the engine without the dialect.
std::int64_t Connection::lastInsertId() { return roundTrip().lastInsertId(); }

std::int64_t Connection::executeBatch(const std::string& tsql,
                                      const std::vector<std::vector<Value>>& sets) {
  std::int64_t changed = 0;
  // Each chunk is its own round trip and adds to the total. When a later chunk throws, earlier
  // chunks have already been sent.
  forEachBatchChunk(sets, [&](const std::vector<std::vector<Value>>& chunk) {
    Engine& e = roundTrip();
    changed += dialect_->executeBatch(e, tsql, chunk);
  });
  return changed;
}

std::vector<int> Connection::callProcedureBatch(
    const std::string& name, const std::vector<std::vector<std::pair<std::string, Value>>>& calls) {
  std::vector<int> results;
  results.reserve(calls.size());
  forEachBatchChunk(calls,
                    [&](const std::vector<std::vector<std::pair<std::string, Value>>>& chunk) {
                      Engine& e = roundTrip();
                      // Results are appended in call order across all chunks.
                      for (int r : dialect_->callProcedureBatch(e, name, chunk))
                        results.push_back(r);
                    });
  return results;
}

void Connection::beginTransaction() {
  roundTrip().begin();
  // The flag is set only after begin succeeds.
  in_transaction_ = true;
}

void Connection::commit() {
  // Unlike the other operations, commit does not open the connection: without an engine there is
  // nothing to commit.
  if (!engine_) throw DatabaseError("No transaction is active");
  if (seam_) seam_->roundTrip();
  engine_->commit();
  in_transaction_ = false;
}

void Connection::rollback() noexcept {
  if (!engine_) {
    in_transaction_ = false;
    return;
  }
  // The seam is told only when a transaction is active. The flag is cleared on every path.
  if (seam_ && in_transaction_) seam_->roundTrip();
  engine_->rollback();
  in_transaction_ = false;
}

}  // namespace halvyn::db
