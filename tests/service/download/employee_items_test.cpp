#include "service/download/employee_items.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace halvyn {
namespace {

using Lines = std::vector<std::string>;

// A line as the crib application writes it: code, three fields, quantity, trailing fields.
std::string Line(const std::string& code, const std::string& qty, const std::string& tail = "") {
  return code + "\tdesc\t" + "bin\t" + "x\t" + qty + "\t" + tail;
}

TEST(EmployeeItemsText, SplitsAtEveryLineBreakAndSavesWithCrLf) {
  EXPECT_TRUE(LoadItemsText("").empty());
  EXPECT_EQ(LoadItemsText("a\r\nb\rc\nd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(LoadItemsText("a\r\n\r\nb\r\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(SaveItemsText({"a", "b"}), "a\r\nb\r\n");
  EXPECT_EQ(SaveItemsText({}), "");
}

TEST(EmployeeItemsFind, KeyEndsAtTabAndIgnoresCase) {
  Lines lines{Line("AB", "4"), Line("ab1", "6"), Line("ABC", "5")};
  int current = -99;
  EXPECT_EQ(FindItemLine(lines, "AB", &current), 0);
  EXPECT_EQ(current, 4);
  EXPECT_EQ(FindItemLine(lines, "ab", &current), 0);
  EXPECT_EQ(FindItemLine(lines, "abc", &current), 2);
  EXPECT_EQ(current, 5);
  EXPECT_EQ(FindItemLine(lines, "A", &current), -1);
  EXPECT_EQ(current, 0);
}

// Every present code is found and every absent one is not, for lists of 0 to 9 lines, which
// covers the cases that never enter the halving loop (0, 1 and 2 lines).
TEST(EmployeeItemsFind, FindsEveryLineOfListsOfEverySize) {
  for (int n = 0; n <= 9; ++n) {
    Lines lines;
    for (int i = 0; i < n; ++i)
      lines.push_back(Line("I" + std::to_string(i * 2 + 10), std::to_string(i)));
    for (int i = 0; i < n; ++i) {
      int current = -1;
      EXPECT_EQ(FindItemLine(lines, "i" + std::to_string(i * 2 + 10), &current), i) << n;
      EXPECT_EQ(current, i);
    }
    for (int i = 0; i <= n; ++i) {
      int current = -1;
      EXPECT_EQ(FindItemLine(lines, "I" + std::to_string(i * 2 + 9), &current), -1) << n;
      EXPECT_EQ(current, 0);
    }
  }
}

TEST(EmployeeItemsFind, MalformedQuantityIsAConversionError) {
  int current = 7;
  for (const std::string& bad : {std::string("A\tb\tc\td\t12"), std::string("A\tb\tc"),
                                 Line("A", "x1"), Line("A", ""), Line("A", "99999999999")}) {
    Lines lines{bad};
    EXPECT_THROW(FindItemLine(lines, "A", &current), std::invalid_argument) << bad;
    EXPECT_EQ(lines, Lines{bad});
    EXPECT_EQ(current, 7);
  }
  Lines negative{Line("A", "-3")};
  EXPECT_EQ(FindItemLine(negative, "A", &current), 0);
  EXPECT_EQ(current, -3);
}

TEST(EmployeeItemsChange, QuantityKeepsEveryOtherCharacter) {
  Lines lines{Line("A", "1"), Line("B", "12", "t1\tt2\t\t")};
  ChangeItemQty(lines, 1, -3);
  EXPECT_EQ(lines, (Lines{Line("A", "1"), Line("B", "-3", "t1\tt2\t\t")}));
  ChangeItemQty(lines, -1, 5);
  EXPECT_EQ(lines[1], Line("B", "-3", "t1\tt2\t\t"));
}

TEST(EmployeeItemsChange, RenameMovesLineToItsCaseSensitivePlace) {
  Lines lines{Line("A", "1", "keep"), Line("C", "2"), Line("E", "3")};
  ChangeItemCode(lines, 0, "Z");
  EXPECT_EQ(lines, (Lines{Line("C", "2"), Line("E", "3"), Line("Z", "1", "keep")}));
  ChangeItemCode(lines, 2, "D");
  EXPECT_EQ(lines, (Lines{Line("C", "2"), Line("D", "1", "keep"), Line("E", "3")}));
  // Lower case sorts after every upper-case code by character code, though the search
  // ignores case: the line lands at the end.
  ChangeItemCode(lines, 1, "d2");
  EXPECT_EQ(lines, (Lines{Line("C", "2"), Line("E", "3"), Line("d2", "1", "keep")}));
  ChangeItemCode(lines, -1, "X");
  EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
}  // namespace halvyn
