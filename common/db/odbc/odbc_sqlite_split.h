#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace halvyn::db::odbc {

// One statement of a text and the number of its '?' markers.
struct SqlPiece {
  std::string sql;
  std::size_t markers = 0;
};

// Splits a text into SQLite statements where SQLite itself sees one end (so trigger bodies and
// ';' inside literals or comments stay whole), dropping empty ones. The SQLite3 ODBC driver runs
// a single statement per call, unlike the embedded engine.
std::vector<SqlPiece> splitSqliteStatements(const std::string& sql);

// The text with every comment replaced by one blank (literals and quoted names untouched).
std::string withoutComments(const std::string& sql);

// Counts the '?' markers outside literals, quoted names and comments.
std::size_t countMarkers(const std::string& sql);

}  // namespace halvyn::db::odbc
