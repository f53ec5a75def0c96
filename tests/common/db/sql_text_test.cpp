/*
 * Exercises the text-level helpers of the db layer. `:name` parameters are rewritten to positional
 * `?` markers, and StatementParameters keeps values by name as the statement text changes. A
 * parameter's declared type converts its bound value. SqlLines joins and splits line text, and
 * ConnectionString parses, quotes and redacts ADO-style key=value strings.
 */
#include <gtest/gtest.h>

#include "common/db/connection_string.h"
#include "common/db/parameters.h"
#include "common/db/sql_lines.h"
#include "common/db/statement_parameters.h"

namespace halvyn::db {
namespace {

TEST(NamedParametersTest, MarksOutsideLiteralsNamesAndComments) {
  struct Case {
    const char* text;
    const char* sql;
    std::vector<std::string> names;
  };
  // The cases cover doubled quotes inside literals, `]]` escapes in bracketed names, line and
  // block comments, a `::` cast and a lone colon, and an unterminated literal, which is left
  // untouched.
  const Case cases[] = {
      {"SELECT * FROM Bin WHERE Station = :Station AND MyNo=:No",
       "SELECT * FROM Bin WHERE Station = ? AND MyNo=?",
       {"Station", "No"}},
      {"UPDATE T SET A = :v, B = :v", "UPDATE T SET A = ?, B = ?", {"v", "v"}},
      {"SELECT '10:30', 'it''s :x', :y", "SELECT '10:30', 'it''s :x', ?", {"y"}},
      {"SELECT [a:b], \"c:d\" FROM [x]]:y]", "SELECT [a:b], \"c:d\" FROM [x]]:y]", {}},
      {"SELECT 1 -- :nope\r\n, :yes", "SELECT 1 -- :nope\r\n, ?", {"yes"}},
      {"SELECT /* :nope */ :yes_2", "SELECT /* :nope */ ?", {"yes_2"}},
      {"SELECT x::int, a : b", "SELECT x::int, a : b", {}},
      {"SELECT 'open :literal", "SELECT 'open :literal", {}},
  };
  for (const Case& c : cases) {
    const ParsedSql p = parseNamedParameters(c.text);
    EXPECT_EQ(p.sql, c.sql) << c.text;
    // Names are listed once per occurrence, so a repeated `:v` yields two entries, one per `?`.
    EXPECT_EQ(p.names, c.names) << c.text;
  }
}

TEST(NamedParametersTest, ValuesKeptByNameWhenTheTextChanges) {
  StatementParameters sp;
  sp.forText("SELECT :a, :b").byName("A").value = Value(1);
  sp.forText("SELECT :a, :b").byName("b").value = Value("x");
  // After the text changes, `b` keeps its value, `c` is added as null and `a` is dropped. The size
  // is 2 because the two `:b` occurrences share one parameter.
  Parameters& changed = sp.forText("SELECT :b, :c, :b");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed.byName("b").value, Value("x"));
  EXPECT_TRUE(changed.byName("c").value.isNull());
  EXPECT_EQ(changed.find("a"), nullptr);
  EXPECT_EQ(sp.parsed("SELECT :b, :c, :b").sql, "SELECT ?, ?, ?");
  // Arguments follow marker order, so `b`'s value is repeated for each of its occurrences.
  EXPECT_EQ(sp.arguments(), (std::vector<Value>{Value("x"), Value(), Value("x")}));
}

TEST(NamedParametersTest, DeclaredTypeConvertsTheBoundValue) {
  Parameter p;
  p.value = Value(std::int64_t{12});
  p.type = FieldType::String;
  // The declared type decides the bound form: the integer 12 is bound as the string "12".
  EXPECT_EQ(boundValue(p), Value("12"));
  p.value = Value("2024-01-02");
  p.type = FieldType::DateTime;
  // A date-only string becomes a DateTime at midnight.
  EXPECT_EQ(boundValue(p), Value(DateTime{2024, 1, 2, 0, 0, 0, 0}));
}

TEST(SqlLinesTest, JoinedByCrLf) {
  SqlLines lines;
  lines.add("SELECT *");
  lines.add("FROM Bin");
  EXPECT_EQ(lines.text(), "SELECT *\r\nFROM Bin");
  // CRLF, LF and a lone CR are each treated as a line break.
  lines.setText("a\r\nb\nc\rd");
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"a", "b", "c", "d"}));
  lines.clear();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(lines.text(), "");
}

TEST(ConnectionStringTest, ParsesAdoSyntax) {
  // Keys match without regard to case and are trimmed, values are trimmed, and quoted values may
  // hold `;` or `=` and escape their quote by doubling it.
  const auto cs = ConnectionString::parse(
      "Provider=SQLOLEDB.1; Data Source = srv,1433 ;Initial Catalog=\"Crib;1\";"
      "Password='it''s=x';User ID=\"say \"\"hi\"\"\";Empty=;junk;");
  EXPECT_EQ(cs.get("data source"), "srv,1433");
  EXPECT_EQ(cs.get("INITIAL CATALOG"), "Crib;1");
  EXPECT_EQ(cs.get("Password"), "it's=x");
  EXPECT_EQ(cs.get("User ID"), "say \"hi\"");
  EXPECT_EQ(cs.get("Empty"), "");
  EXPECT_FALSE(cs.get("Missing").has_value());
  EXPECT_EQ(cs.getOr("Missing", "d"), "d");
}

TEST(ConnectionStringTest, QuotedValuesSurviveParsing) {
  // Each value, including an empty one or one with leading and trailing spaces, must come back
  // unchanged after quote followed by parse.
  for (const std::string v :
       {"plain", "a;b", "a=b", "it's", "say \"hi\"", "both ' and \"", " padded ", ""}) {
    const auto cs = ConnectionString::parse("Password=" + ConnectionString::quote(v) + ";X=1");
    EXPECT_EQ(cs.get("Password"), v) << v;
    EXPECT_EQ(cs.get("X"), "1") << v;
  }
  // A value needing no quoting is returned as is.
  EXPECT_EQ(ConnectionString::quote("plain"), "plain");
}

TEST(ConnectionStringTest, RedactHidesEveryPassword) {
  EXPECT_EQ(ConnectionString::redact("User ID=sa;Password=s3cret;Data Source=x"),
            "User ID=sa;Password=****;Data Source=x");
  // Both the Password and PWD keys are masked, even when their quoted values contain `;` or `=`.
  const std::string quoted = ConnectionString::redact("Password=\"a;b=c\";PWD='x''y';DSN=d");
  EXPECT_EQ(quoted.find("a;b"), std::string::npos);
  EXPECT_EQ(quoted.find("x''y"), std::string::npos);
  EXPECT_NE(quoted.find("DSN=d"), std::string::npos);
  // An unterminated quoted password is still hidden.
  EXPECT_EQ(ConnectionString::redact("password=\"unterminated;x=1").find("unterminated"),
            std::string::npos);
}

}  // namespace
}  // namespace halvyn::db
