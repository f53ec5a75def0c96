// SQL Server runs the system's T-SQL itself and has its own procedures: everything goes to the
// engine unchanged.
#include "common/db/dialect.h"

namespace halvyn::db {
namespace {

// Every call is forwarded to the engine with its arguments unchanged, batches and procedure calls
// included. The dialect keeps no state of its own.
class SqlServerDialect : public Dialect {
 public:
  // SQL Server needs no helper objects, so prepare does nothing.
  void prepare(Engine&) override {}
  ResultSet query(Engine& e, const std::string& sql, const std::vector<Value>& args) override {
    return e.query(sql, args);
  }
  std::int64_t execute(Engine& e, const std::string& sql, const std::vector<Value>& args) override {
    return e.execute(sql, args);
  }
  std::vector<ProcedureParameter> procedureParameters(Engine& e, const std::string& name) override {
    return e.procedureParameters(name);
  }
  int callProcedure(Engine& e, const std::string& name,
                    const std::vector<std::pair<std::string, Value>>& args) override {
    return e.callProcedure(name, args);
  }
  std::int64_t executeBatch(Engine& e, const std::string& sql,
                            const std::vector<std::vector<Value>>& sets) override {
    return e.executeBatch(sql, sets);
  }
  std::vector<int> callProcedureBatch(
      Engine& e, const std::string& name,
      const std::vector<std::vector<std::pair<std::string, Value>>>& calls) override {
    return e.callProcedureBatch(name, calls);
  }
};

}  // namespace

// Each call returns a new instance. Having no state, separate instances behave alike.
std::unique_ptr<Dialect> makeSqlServerDialect() { return std::make_unique<SqlServerDialect>(); }

}  // namespace halvyn::db
