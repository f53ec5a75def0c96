/*
 * Checks that SQL text is split into statements where SQLite would end one, and that `?` markers
 * are counted only outside quoted literals, bracketed or backticked names and comments. Comments
 * are also turned into blanks while literal text is kept.
 */
#include "common/db/odbc/odbc_sqlite_split.h"

#include <gtest/gtest.h>

namespace halvyn::db::odbc {
namespace {

TEST(OdbcSqliteSplit, SplitsWhereSqliteEndsAStatement) {
  const auto pieces = splitSqliteStatements(
      "UPDATE Bin SET Qty = ? WHERE MyNo = 'a;?';\n"
      "CREATE TRIGGER t AFTER INSERT ON Bin BEGIN UPDATE Bin SET Qty = 0; END;\n"
      "SELECT [x?], \"y;?\" FROM Bin /* ; ? */ WHERE a = ? -- ; ?\n"
      ";  ;\n-- only a comment\n");
  // Expects three pieces: the trailing `;  ;` and the comment-only line give no piece, and the
  // semicolon inside the trigger's BEGIN…END does not split it.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].markers, 1u);
  EXPECT_NE(pieces[1].sql.find("END;"), std::string::npos);
  EXPECT_EQ(pieces[1].markers, 0u);
  // A piece's sql text has its block comments removed.
  EXPECT_EQ(pieces[2].sql.find("/*"), std::string::npos);
  EXPECT_EQ(pieces[2].markers, 1u);
}

TEST(OdbcSqliteSplit, CommentsBecomeBlanksLiteralsStay) {
  EXPECT_EQ(withoutComments("a/*x*/b--y\nc '--z' [/*]"), "a b c '--z' [/*]");
  EXPECT_EQ(countMarkers("? '?' \"?\" [?] `?` -- ?\n/* ? */ ?"), 2u);
}

}  // namespace
}  // namespace halvyn::db::odbc
