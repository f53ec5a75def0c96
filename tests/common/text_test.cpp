/*
 * Checks the text helpers that the service uses to build SQL. Case folding and case-insensitive
 * comparison touch only ASCII letters. Strings are quoted with doubled single quotes, and
 * identifiers are quoted in brackets with any inner bracket doubled. Number parsing returns a
 * plain decimal or no value at all.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace halvyn {
namespace {

TEST(TextTest, CaseFoldingTouchesOnlyAsciiLetters) {
  // Only a to z are raised; the two non-ASCII bytes pass through unchanged, so folding never
  // splits a multi-byte sequence.
  EXPECT_EQ(upperAscii("aZ09_\xC3\xA4i"), "AZ09_\xC3\xA4I");
  EXPECT_TRUE(equalsNoCase("ComputerName", "COMPUTERNAME"));
  EXPECT_FALSE(equalsNoCase("\xC3\xA4", "\xC3\x84"));
  EXPECT_FALSE(equalsNoCase("Bin", "Bins"));
  EXPECT_TRUE(containsNoCase("Select * FROM Bin", "from"));
  // An empty needle counts as found in any text.
  EXPECT_TRUE(containsNoCase("x", ""));
  EXPECT_FALSE(containsNoCase("Bin", "Bins"));
}

TEST(TextTest, QuotingDoublesTheInnerMark) {
  EXPECT_EQ(quotedStr(""), "''");
  EXPECT_EQ(quotedStr("O'Brien's"), "'O''Brien''s'");
  EXPECT_EQ(quotedIdentifier("Order Details"), "[Order Details]");
  EXPECT_EQ(quotedIdentifier("a]b"), "[a]]b]");
}

TEST(TextTest, SqlNumbersAreDecimalOrNothing) {
  struct Case {
    const char* text;
    std::optional<std::string> number;
  };
  // Each valid case is trimmed, loses a plus sign and leading zeros, and gains a leading zero
  // before a bare fraction, so ".5" gives "0.5". Exponents, hex, inner spaces, a second dot and
  // any trailing statement give no value.
  const Case cases[] = {{"42", "42"},     {" -7 ", "-7"},
                        {"+5", "5"},      {"007", "7"},
                        {"1.50", "1.50"}, {".5", "0.5"},
                        {"-0", "0"},      {"0", "0"},
                        {"", {}},         {"-", {}},
                        {".", {}},        {"1e5", {}},
                        {"0x1F", {}},     {"1;DROP TABLE Bin", {}},
                        {"1 2", {}},      {"1.2.3", {}}};
  for (const Case& c : cases) EXPECT_EQ(asSqlNumber(c.text), c.number) << "text: " << c.text;
}

}  // namespace
}  // namespace halvyn
