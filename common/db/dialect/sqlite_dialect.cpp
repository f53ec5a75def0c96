// The system's T-SQL on SQLite: each batch is split into statements, each statement adapted
// (tsql_adapter.h) and run through the engine; IF conditions are evaluated by the engine, and
// EXEC runs a procedure of the database's procedure table (procedures.h).
#include <unordered_map>

#include "common/db/database_error.h"
#include "common/db/dialect.h"
#include "common/db/dialect/procedures.h"
#include "common/db/dialect/sqlite_catalog.h"
#include "common/db/dialect/tsql_adapter.h"
#include "common/db/dialect/tsql_batch.h"

namespace halvyn::db {
namespace {

using tsql::Adapted;
using tsql::Statement;

// Checks each index before use and throws the engine-style parameter-count error when a '?' has no
// value.
std::vector<Value> bind(const std::vector<int>& order, const std::vector<Value>& args) {
  std::vector<Value> out;
  out.reserve(order.size());
  for (int i : order) {
    if (i >= static_cast<int>(args.size()))
      throw DatabaseError("The statement has more parameters than values.");
    out.push_back(args[i]);
  }
  return out;
}

// A statement that needed no look-up of the database, kept ready to run again.
struct Prepared {
  std::string sql;
  std::vector<int> order;
  bool returns_rows = false;
};

// changed stays -1 when no statement reported a row count; the first row-returning result goes in
// rows.
struct Outcome {
  ResultSet rows;
  bool has_rows = false;
  std::int64_t changed = -1;
};

// One run of one batch.
class BatchRun {
 public:
  // Each batch run gets its own catalogue, so sysobjects and syscolumns are built at most once per
  // batch.
  BatchRun(Engine& engine, const std::vector<Value>& args)
      : engine_(engine), args_(args), catalog_(engine) {}

  // For an If, body[0] is the THEN branch and the optional body[1] the ELSE branch.
  void run(const Statement& s) {
    switch (s.kind) {
      case Statement::Kind::Simple:
        return simple(tsql::adaptStatement(s.tokens, catalog_));
      case Statement::Kind::If:
        if (holds(s.tokens)) return run(s.body[0]);
        if (s.body.size() > 1) return run(s.body[1]);
        return;
      case Statement::Kind::Block:
        for (const Statement& child : s.body) run(child);
        return;
    }
  }

  // Row results go through keep, so the first one stands. Each execute overwrites changed, so the
  // last count wins.
  void runPrepared(const Prepared& p) {
    if (p.returns_rows)
      keep(engine_.query(p.sql, bind(p.order, args_)));
    else
      out_.changed = engine_.execute(p.sql, bind(p.order, args_));
  }

  Outcome& outcome() { return out_; }

 private:
  // When one statement adapts into several, only the last may return rows.
  void simple(const Adapted& a) {
    switch (a.action) {
      case Adapted::Action::Nothing:
        return;
      case Adapted::Action::Run:
        for (std::size_t i = 0; i < a.statements.size(); ++i) {
          Prepared p;
          p.sql = tsql::render(a.statements[i], &p.order);
          p.returns_rows = a.returns_rows && i + 1 == a.statements.size();
          runPrepared(p);
        }
        return;
      case Adapted::Action::Call:
        return call(a.call);
      // The catalogue is forgotten so later look-ups in the same batch no longer list the dropped
      // procedures.
      case Adapted::Action::DropProcedure:
        for (const std::string& name : a.procedures) dropProcedure(name, a.if_exists);
        catalog_.forget();
        return;
    }
  }

  // The condition is wrapped in CASE so the engine returns exactly 0 or 1. A result without rows
  // counts as false.
  bool holds(const tsql::Tokens& condition) {
    std::vector<int> order;
    const std::string sql = "SELECT CASE WHEN " +
                            tsql::render(tsql::adaptCondition(condition, catalog_), &order) +
                            " THEN 1 ELSE 0 END";
    const ResultSet rs = engine_.query(sql, bind(order, args_));
    return !rs.rows.empty() && rs.rows[0][0].asInteger() != 0;
  }

  void call(const tsql::ProcedureCall& c) {
    const std::optional<tsql::StoredProcedure> p = tsql::findProcedure(engine_, c.procedure);
    if (!p) tsql::throwNoSuchProcedure(c.procedure);
    std::vector<std::pair<std::string, Value>> named;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const tsql::ProcedureCall::Arg& arg = c.args[i];
      // A DEFAULT argument is left out, so runProcedure applies the declared default.
      if (arg.value.size() == 1 && arg.value[0].is("DEFAULT")) continue;
      std::string name = arg.name;
      // A positional argument takes the name of the declaration at its index. i counts every
      // argument, named ones included.
      if (name.empty()) {
        if (i >= p->parameters.size())
          throw DatabaseError("Procedure or function " + p->name +
                              " has too many arguments specified.");
        name = p->parameters[i].name;
      }
      named.emplace_back(name, tsql::evaluateExpression(engine_, arg.value, args_));
    }
    tsql::CallResult r = tsql::runProcedure(engine_, *p, named);
    // Only a last statement with columns contributes a result set to the batch.
    if (!r.last.columns.empty()) keep(std::move(r.last));
  }

  void dropProcedure(const std::string& name, bool if_exists) {
    // && skips the DELETE when the table does not exist. The name column's NOCASE collation makes
    // the match case-insensitive.
    const bool dropped =
        tsql::hasProcedureTable(engine_) &&
        engine_.execute(std::string("DELETE FROM ") + kProcedureTable + " WHERE name = ?",
                        {Value(name)}) > 0;
    if (!dropped && !if_exists)
      throw DatabaseError("Cannot drop the procedure '" + name +
                          "', because it does not exist or you do not have permission.");
  }

  // The first result of a batch is the one a reader sees, as with SQL Server.
  void keep(ResultSet rs) {
    // Later results are discarded, matching SQL Server's first visible result.
    if (out_.has_rows) return;
    out_.rows = std::move(rs);
    out_.has_rows = true;
  }

  Engine& engine_;
  const std::vector<Value>& args_;
  tsql::SqliteCatalog catalog_;
  Outcome out_;
};

class SqliteDialect : public Dialect {
 public:
  // Nothing to set up: the catalogue look-ups carry their own derived tables, so no statement
  // depends on objects of the connection (which ODBC may reopen at will).
  void prepare(Engine&) override {}

  ResultSet query(Engine& engine, const std::string& tsql,
                  const std::vector<Value>& args) override {
    // The first result set of the batch, or an empty ResultSet when no statement returned rows.
    return std::move(runBatch(engine, tsql, args).rows);
  }

  std::int64_t execute(Engine& engine, const std::string& tsql,
                       const std::vector<Value>& args) override {
    // -1 when no statement reported a count.
    return runBatch(engine, tsql, args).changed;
  }

  std::vector<ProcedureParameter> procedureParameters(Engine& engine,
                                                      const std::string& name) override {
    const std::optional<tsql::StoredProcedure> p = tsql::findProcedure(engine, name);
    if (!p) tsql::throwNoSuchProcedure(name);
    return tsql::listParameters(*p);
  }

  int callProcedure(Engine& engine, const std::string& name,
                    const std::vector<std::pair<std::string, Value>>& args) override {
    const std::optional<tsql::StoredProcedure> p = tsql::findProcedure(engine, name);
    if (!p) tsql::throwNoSuchProcedure(name);
    return tsql::runProcedure(engine, *p, args).return_value;
  }

  // SQLite has no batches: the statement is adapted and prepared once (both cached by text)
  // and run per set.
  std::int64_t executeBatch(Engine& engine, const std::string& tsql,
                            const std::vector<std::vector<Value>>& sets) override {
    std::int64_t changed = 0;
    for (const std::vector<Value>& args : sets)
      if (const std::int64_t n = execute(engine, tsql, args); n > 0) changed += n;
    return changed;
  }

  std::vector<int> callProcedureBatch(
      Engine& engine, const std::string& name,
      const std::vector<std::vector<std::pair<std::string, Value>>>& calls) override {
    std::vector<int> results;
    // An empty list returns without looking up the procedure, so a missing procedure does not
    // throw here.
    if (calls.empty()) return results;
    const std::optional<tsql::StoredProcedure> p = tsql::findProcedure(engine, name);
    if (!p) tsql::throwNoSuchProcedure(name);
    results.reserve(calls.size());
    for (const auto& args : calls)
      results.push_back(tsql::runProcedure(engine, *p, args).return_value);
    return results;
  }

 private:
  Outcome runBatch(Engine& engine, const std::string& tsql, const std::vector<Value>& args) {
    BatchRun run(engine, args);
    // A cached statement skips tokenizing and the parameter-count check; bind still throws for a
    // missing value.
    if (const auto hit = cache_.find(tsql); hit != cache_.end()) {
      run.runPrepared(hit->second);
      return std::move(run.outcome());
    }
    int params = 0;
    const std::vector<Statement> batch = tsql::parseBatch(tsql::tokenize(tsql, &params));
    // params is the count tokenize reports for the batch text.
    if (params > static_cast<int>(args.size()))
      throw DatabaseError("The statement has more parameters than values.");
    if (std::optional<Prepared> p = preparedForm(engine, batch)) {
      remember(tsql, *p);
      run.runPrepared(*p);
      return std::move(run.outcome());
    }
    // Batches that could not be prepared are walked statement by statement and adapted on every
    // run.
    for (const Statement& s : batch) run.run(s);
    return std::move(run.outcome());
  }

  // A batch of one plain statement is adapted once and then kept by its text.
  static std::optional<Prepared> preparedForm(Engine& engine, const std::vector<Statement>& batch) {
    if (batch.size() != 1 || batch[0].kind != Statement::Kind::Simple) return std::nullopt;
    tsql::SqliteCatalog catalog(engine);
    const Adapted a = tsql::adaptStatement(batch[0].tokens, catalog);
    // Statements that use the catalogue are not cached, because the database objects they look up
    // can change between runs.
    if (a.action != Adapted::Action::Run || a.statements.size() != 1 || a.uses_catalog)
      return std::nullopt;
    Prepared p;
    p.sql = tsql::render(a.statements[0], &p.order);
    p.returns_rows = a.returns_rows;
    return p;
  }

  void remember(const std::string& tsql, const Prepared& p) {
    // When full, the whole cache is cleared rather than evicting single entries, which keeps it at
    // 256 entries or fewer.
    if (cache_.size() >= kCacheSize) cache_.clear();
    cache_.emplace(tsql, p);
  }

  static constexpr std::size_t kCacheSize = 256;
  std::unordered_map<std::string, Prepared> cache_;
};

}  // namespace

std::unique_ptr<Dialect> makeSqliteDialect() { return std::make_unique<SqliteDialect>(); }

}  // namespace halvyn::db
