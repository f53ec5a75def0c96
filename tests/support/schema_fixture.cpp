/*
 * Test helpers for the embedded schemas. build() creates Crib.db and Hosted.db through the schema
 * library. local() and hosted() each open a fresh connection by catalogue name. rows() and
 * scalar() turn query results into text for comparison.
 */
#include "tests/support/schema_fixture.h"

#include "common/db/connection_string.h"

namespace halvyn::testing {
namespace {

std::unique_ptr<db::Connection> connect(const std::string& folder, const std::string& catalog,
                                        const std::string& workstation) {
  // Only the folder is quoted; catalog and workstation go in as given, so they must not contain
  // ';'. The caller owns the returned, already opened connection.
  auto conn = std::make_unique<db::Connection>(
      "Provider=SQLOLEDB.1;Data Source=" + db::ConnectionString::quote("sqlite:" + folder) +
      ";Initial Catalog=" + catalog + ";Workstation ID=" + workstation);
  conn->open();
  return conn;
}

}  // namespace

void SchemaTest::build(const schema::LocalOptions& local, const schema::HostedOptions& hosted) {
  schema::createLocalDatabase(localPath(), local);
  schema::createHostedDatabase(hostedPath(), hosted);
}

std::unique_ptr<db::Connection> SchemaTest::local() { return connect(dir.path(), "Crib", "CRIB1"); }

std::unique_ptr<db::Connection> SchemaTest::hosted(const std::string& workstation) {
  return connect(dir.path(), "Hosted", workstation);
}

std::vector<std::string> SchemaTest::rows(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : conn.query(sql).rows) {
    std::string line;
    // There is no separator before the first column: a row of 1 and "a" gives "1|a".
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i].asString();
    out.push_back(line);
  }
  return out;
}

std::string SchemaTest::scalar(db::Connection& conn, const std::string& sql) {
  db::ResultSet result = conn.query(sql);
  // No rows yields "", the same as a first value whose text is empty.
  return result.rows.empty() ? "" : result.rows[0][0].asString();
}

}  // namespace halvyn::testing
