/*
 * Tests Crypt and DeCrypt as a one-to-one character mapping over Windows-1252 text held as UTF-8.
 * Each character scrambles to one different character and back. Random texts round-trip, fixed
 * scrambled values keep their form, and printable input never yields NUL, CR or LF. Characters
 * outside the code page make Crypt throw, while DeCrypt reads them as question marks.
 */
#include "common/crypt.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace halvyn {
namespace {

// Every character of Windows-1252 as UTF-8: the 251 it defines and the five undefined bytes,
// which read as the C1 control characters of the same number.
std::vector<std::string> cp1252Characters() {
  static const char32_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::vector<std::string> chars;
  for (char32_t b = 0; b < 256; ++b) {
    // Bytes 0x80 to 0x9F take their code point from the table; every other byte is its own code
    // point.
    char32_t cp = (b >= 0x80 && b < 0xA0) ? high[b - 0x80] : b;
    std::string s;
    // One, two or three UTF-8 bytes; no table value reaches 0x10000, so the four-byte form is
    // never needed. E.g. byte 0xE9: 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    chars.push_back(s);
  }
  return chars;
}

size_t characterCount(const std::string& utf8) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), which gives one per UTF-8
  // character: a three-byte character counts 1.
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(CryptTest, EmptyTextStaysEmpty) {
  EXPECT_EQ(Crypt(""), "");
  EXPECT_EQ(DeCrypt(""), "");
}

TEST(CryptTest, EveryCharacterComesBackAndKeepsTheLength) {
  std::string all;
  for (const std::string& c : cp1252Characters()) {
    std::string scrambled = Crypt(c);
    EXPECT_EQ(characterCount(scrambled), 1u) << "character " << c;
    EXPECT_NE(scrambled, c);
    EXPECT_EQ(DeCrypt(scrambled), c);
    all += c;
  }
  // All 256 characters in one text still give 256 characters, so the length is kept across a whole
  // text and not only one character at a time.
  EXPECT_EQ(characterCount(Crypt(all)), 256u);
  EXPECT_EQ(DeCrypt(Crypt(all)), all);
}

TEST(CryptTest, RandomTextsComeBack) {
  const std::vector<std::string> chars = cp1252Characters();
  // A fixed seed makes every run draw the same texts, so a failure can be reproduced.
  std::mt19937 random(20261212);
  std::uniform_int_distribution<size_t> pick(0, chars.size() - 1), length(1, 64);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (size_t n = length(random); n > 0; --n) text += chars[pick(random)];
    ASSERT_EQ(DeCrypt(Crypt(text)), text);
  }
}

TEST(CryptTest, StoredScrambledValuesKeepTheirForm) {
  // Scrambled values live in paths.ini, the machine settings and the Company table: the
  // constant must never change.
  EXPECT_EQ(Crypt("Secret1!"), "Rdbqds0 ");
  EXPECT_EQ(DeCrypt("Rdbqds0 "), "Secret1!");
  EXPECT_EQ(Crypt("\xE2\x82\xAC"), "\x7F");  // the euro sign is byte 0x80
}

TEST(CryptTest, PrintableTextNeverScramblesToNulOrALineBreak) {
  for (const std::string& c : cp1252Characters()) {
    // Characters below 0x20 include NUL, CR and LF themselves, so they are left out.
    if (static_cast<unsigned char>(c[0]) < 0x20) continue;
    std::string scrambled = Crypt(c);
    // The length 3 is needed: without it the literal would stop at its NUL and the set would be
    // empty.
    EXPECT_EQ(scrambled.find_first_of(std::string("\0\r\n", 3)), std::string::npos) << c;
  }
}

TEST(CryptTest, TextOutsideTheCodePageIsRefusedByCryptAndReadAsQuestionMarksByDeCrypt) {
  EXPECT_THROW(Crypt("pass\xD0\x96"), std::invalid_argument);  // Cyrillic Zhe
  EXPECT_THROW(Crypt("bad\xFF"), std::invalid_argument);       // not UTF-8
  EXPECT_EQ(DeCrypt("B\xD0\x96"), "C@");                       // as DeCrypt("B?")
}

}  // namespace
}  // namespace halvyn
