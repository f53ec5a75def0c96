/*
 * Checks the database value layer: DateTime conversion to and from OLE day numbers and ISO text,
 * Money's fixed four-decimal units, Value's conversions between kinds, and the mapping of declared
 * SQL column types to a FieldType and a size. Most cases are checked in both directions, so a
 * change to one conversion has to keep its inverse in step. Bad text is expected to give an empty
 * optional from DateTime::parse but a DatabaseError from Value's conversions.
 */
#include "common/db/value.h"

#include <gtest/gtest.h>

#include "common/db/database_error.h"
#include "common/db/field_type.h"

namespace halvyn::db {
namespace {

TEST(DateTimeTest, OleDaysBothWays) {
  struct Case {
    double ole;
    DateTime dt;
  };
  // Each case pins both fromOle and toOle. For example, 45352.75 is 2024-03-01 plus three quarters
  // of a day, which is 18:00.
  const Case cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0, 0}},
      {1.5, {1899, 12, 31, 12, 0, 0, 0}},
      {-1.25, {1899, 12, 29, 6, 0, 0, 0}},  // the fraction is the time whatever the sign
      {2.0, {1900, 1, 1, 0, 0, 0, 0}},
      {45352.75, {2024, 3, 1, 18, 0, 0, 0}},
      {60.0, {1900, 2, 28, 0, 0, 0, 0}},
      {61.0, {1900, 3, 1, 0, 0, 0, 0}},  // 1900 was no leap year
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ole);
    EXPECT_EQ(DateTime::fromOle(c.ole), c.dt);
    // EXPECT_DOUBLE_EQ tolerates a few units of rounding in the last place, while the DateTime
    // comparison above demands exact fields.
    EXPECT_DOUBLE_EQ(c.dt.toOle(), c.ole);
  }
  // A whole second survives the round trip through floating-point days.
  const DateTime t{2031, 12, 31, 23, 59, 59, 0};
  EXPECT_EQ(DateTime::fromOle(t.toOle()), t);
  // Milliseconds must survive too. 345 ms is about 4e-6 of a day, far coarser than a double's
  // precision near 45000 days.
  const DateTime ms{2024, 2, 29, 10, 11, 12, 345};
  EXPECT_EQ(DateTime::fromOle(ms.toOle()), ms);
}

// toIso adds .mmm only when milliseconds are non-zero. parse accepts a T or a blank before the
// time and makes seconds optional. It reads the fraction as a fraction (.5 is 500 ms) and keeps
// only its first three digits.
TEST(DateTimeTest, IsoTextBothWays) {
  EXPECT_EQ((DateTime{2024, 3, 1, 8, 5, 9, 0}).toIso(), "2024-03-01T08:05:09");
  EXPECT_EQ((DateTime{2024, 3, 1, 8, 5, 9, 7}).toIso(), "2024-03-01T08:05:09.007");
  EXPECT_EQ(DateTime::parse("2024-03-01"), (DateTime{2024, 3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(DateTime::parse("2024-03-01 08:05:09"), (DateTime{2024, 3, 1, 8, 5, 9, 0}));
  EXPECT_EQ(DateTime::parse("2024-03-01T08:05:09.5"), (DateTime{2024, 3, 1, 8, 5, 9, 500}));
  EXPECT_EQ(DateTime::parse("2024-03-01T08:05:09.1234567"), (DateTime{2024, 3, 1, 8, 5, 9, 123}));
  EXPECT_EQ(DateTime::parse("2024-03-01 08:05"), (DateTime{2024, 3, 1, 8, 5, 0, 0}));
  // Each rejected text breaks one rule: a two-digit month is required, the date must exist (2023
  // had no 29 February), month and hour must be in range, nothing may trail, a dot needs a digit
  // after it, and no other date order is read.
  for (const char* bad : {"", "abc", "2024-3-01", "2023-02-29", "2024-13-01", "2024-01-01X",
                          "2024-01-01T25:00:00", "2024-01-01T10:00:00.", "01/02/2024"})
    EXPECT_FALSE(DateTime::parse(bad).has_value()) << bad;
}

// dateOnly zeroes the whole time. timeOnDayZero moves hours, minutes and seconds onto 1899-12-30
// and drops the 250 milliseconds.
TEST(DateTimeTest, DateOnlyAndTimeOnDayZero) {
  const DateTime t{2024, 3, 1, 8, 5, 9, 250};
  EXPECT_EQ(t.dateOnly(), (DateTime{2024, 3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(t.timeOnDayZero(), (DateTime{1899, 12, 30, 8, 5, 9, 0}));
}

TEST(MoneyTest, ExactTextAndRounding) {
  EXPECT_EQ((Money{125000}).toString(), "12.5");
  EXPECT_EQ((Money{-1}).toString(), "-0.0001");
  EXPECT_EQ((Money{30000}).toString(), "3");
  EXPECT_EQ((Money{0}).toString(), "0");
  // As a double, 0.1 + 0.2 is 0.30000000000000004. fromDouble rounds it to the nearest unit,
  // giving 3000.
  EXPECT_EQ(Money::fromDouble(0.1 + 0.2).ten_thousandths, 3000);
  struct Case {
    const char* text;
    std::int64_t units;
  };
  // Text is trimmed of blanks and a fifth decimal is rounded, so 0.00005 becomes 1 unit.
  // 922337203685477.5807 is exactly INT64_MAX units.
  for (const Case& c :
       {Case{"12.3456", 123456}, Case{"-0.0001", -1}, Case{"7", 70000}, Case{" 1.5 ", 15000},
        Case{"0.00005", 1}, Case{"922337203685477.5807", 9223372036854775807}})
    EXPECT_EQ(Value(c.text).asMoney().ten_thousandths, c.units) << c.text;
  // A comma is not read as a decimal point. 922337203685478 would need more than INT64_MAX
  // ten-thousandths.
  EXPECT_THROW(Value("12,5").asMoney(), DatabaseError);
  EXPECT_THROW(Value("922337203685478").asMoney(), DatabaseError);  // beyond money's range
}

TEST(ValueTest, ConversionsBetweenKinds) {
  // An empty Value reads as empty text, zero and false instead of throwing.
  EXPECT_EQ(Value().asString(), "");
  EXPECT_EQ(Value().asInteger(), 0);
  EXPECT_FALSE(Value().asBoolean());
  EXPECT_EQ(Value(true).asString(), "True");
  EXPECT_EQ(Value(false).asString(), "False");
  EXPECT_EQ(Value(std::int64_t{1} << 40).asString(), "1099511627776");
  EXPECT_EQ(Value(2.5).asString(), "2.5");
  EXPECT_EQ(Value(0.1).asString(), "0.1");
  EXPECT_EQ(Value(Money{-15000}).asString(), "-1.5");
  EXPECT_EQ(Value(DateTime{2024, 3, 1, 8, 0, 0, 0}).asString(), "2024-03-01T08:00:00");

  EXPECT_EQ(Value(" 42 ").asInteger(), 42);
  EXPECT_EQ(Value("-7").asInteger(), -7);
  // A float rounds to the nearest integer (2.6 to 3) rather than truncating. Text must be a whole
  // number after trimming, and empty text throws even though an empty Value gives 0.
  EXPECT_EQ(Value(2.6).asInteger(), 3);
  EXPECT_THROW(Value("4x").asInteger(), DatabaseError);
  EXPECT_THROW(Value("").asInteger(), DatabaseError);

  // For text, "true" matches in any case and "1" is also true. Any other text, even empty, is
  // false without throwing. A non-zero integer such as -1 is true.
  for (const char* yes : {"True", "true", "TRUE", "1"}) EXPECT_TRUE(Value(yes).asBoolean()) << yes;
  for (const char* no : {"False", "0", "", "no"}) EXPECT_FALSE(Value(no).asBoolean()) << no;
  EXPECT_TRUE(Value(std::int64_t{-1}).asBoolean());

  EXPECT_EQ(Value("2024-03-01T08:00:00").asDateTime(), (DateTime{2024, 3, 1, 8, 0, 0, 0}));
  // A float is taken as OLE days, just as DateTime::fromOle takes it.
  EXPECT_EQ(Value(1.5).asDateTime(), (DateTime{1899, 12, 31, 12, 0, 0, 0}));
  EXPECT_THROW(Value("yesterday").asDateTime(), DatabaseError);
  EXPECT_DOUBLE_EQ(Value("1e3").asFloat(), 1000.0);
}

// The size is the first number in the parentheses, or 0 when there is none or it is max. A case
// with size -1 skips the size check.
TEST(FieldTypeTest, DeclaredTypes) {
  struct Case {
    const char* declared;
    FieldType type;
    int size;
  };
  const Case cases[] = {
      {"int", FieldType::Integer, 0},
      {"INTEGER", FieldType::Integer, 0},
      {"bigint", FieldType::LargeInt, 0},
      {"smallint", FieldType::SmallInt, 0},
      {"tinyint", FieldType::SmallInt, 0},
      {"bit", FieldType::Boolean, 0},
      {"money", FieldType::Currency, 0},
      {"smallmoney", FieldType::Currency, 0},
      {"float", FieldType::Float, 0},
      {"real", FieldType::Float, 0},
      {"decimal(18, 4)", FieldType::Decimal, 18},
      {"numeric", FieldType::Decimal, 0},
      {"datetime", FieldType::DateTime, 0},
      {"smalldatetime", FieldType::DateTime, 0},
      {"varchar(50)", FieldType::String, 50},
      {"NVARCHAR (12)", FieldType::String, 12},
      {"char(3)", FieldType::String, 3},
      {"varchar(max)", FieldType::Memo, 0},
      {"text", FieldType::Memo, 0},
      {"ntext", FieldType::Memo, 0},
      {"image", FieldType::Blob, 0},
      {"varbinary(16)", FieldType::Blob, 16},
      {"int identity(1,1)", FieldType::AutoInc, -1},
      {"", FieldType::Unknown, 0},
      {"geography", FieldType::Unknown, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fieldTypeFromDeclaredType(c.declared), c.type) << c.declared;
    if (c.size >= 0) {
      EXPECT_EQ(declaredTypeSize(c.declared), c.size) << c.declared;
    }
  }
}

}  // namespace
}  // namespace halvyn::db
