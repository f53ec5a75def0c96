// Batches on SQL Server: one statement or procedure over many parameter sets, sent as one T-SQL
// batch through sp_executesql, so the sets cost one request and one reply. (FreeTDS's ODBC
// parameter arrays give no such promise: a driver may run the sets one request at a time and go
// on after a failing set.) TRY/CATCH stops the batch at the first failure and THROW passes the
// server's own error on; the caller's transaction decides what stays of the sets before it.
#include <cctype>

#include "common/db/odbc/odbc_connection.h"

namespace halvyn::db::odbc {
namespace {

std::string withoutTrailingSemicolons(std::string sql) {
  while (!sql.empty() &&
         (std::isspace(static_cast<unsigned char>(sql.back())) || sql.back() == ';'))
    sql.pop_back();
  return sql;
}

std::string tryBlock(const std::string& body, const std::string& result) {
  return "BEGIN TRY\n" + body + "END TRY\nBEGIN CATCH\nTHROW;\nEND CATCH;\n" + result;
}

}  // namespace

std::int64_t OdbcConnection::executeBatch(const std::string& sql,
                                          const std::vector<std::vector<Value>>& sets) {
  if (sqlite() || sets.size() <= 1) return Engine::executeBatch(sql, sets);
  return guarded([&]() -> std::int64_t {
    const std::string statement = withoutTrailingSemicolons(sql);
    std::string body;
    std::vector<Value> values;
    for (const std::vector<Value>& args : sets) {
      body += statement + ";\nSET @halvyn_changed = @halvyn_changed + @@ROWCOUNT;\n";
      values.insert(values.end(), args.begin(), args.end());
    }
    Statement st = this->statement();
    st.execute("DECLARE @halvyn_changed bigint;\nSET @halvyn_changed = 0;\n" +
                   tryBlock(body, "SELECT @halvyn_changed"),
               values);
    const std::vector<std::vector<Value>> rows = lastRows(st);
    return rows.empty() || rows[0].empty() ? 0 : rows[0][0].asInteger();
  });
}

std::vector<int> OdbcConnection::callProcedureBatch(
    const std::string& name, const std::vector<std::vector<std::pair<std::string, Value>>>& calls) {
  if (sqlite() || calls.size() <= 1) return Engine::callProcedureBatch(name, calls);
  return guarded([&] {
    std::string body;
    std::vector<Value> values;
    for (std::size_t i = 0; i < calls.size(); ++i)
      body += procedureCall(name, calls[i], values) + ";\nINSERT INTO @halvyn_returns VALUES (" +
              std::to_string(i) + ", @halvyn_return);\n";
    Statement st = statement();
    st.execute(
        "DECLARE @halvyn_return int;\n"
        "DECLARE @halvyn_returns TABLE (n int PRIMARY KEY, r int);\n" +
            tryBlock(body, "SELECT r FROM @halvyn_returns ORDER BY n"),
        values);
    std::vector<int> results;
    for (const std::vector<Value>& row : lastRows(st))
      results.push_back(row.empty() || row[0].isNull() ? 0 : static_cast<int>(row[0].asInteger()));
    return results;
  });
}

}  // namespace halvyn::db::odbc
