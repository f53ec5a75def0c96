/*
 * Checks that THalvyn::makeCribList turns comma-separated station text into a quoted SQL IN list,
 * one pair per case.
 */
#include <gtest/gtest.h>

#include "service/Main.h"

namespace halvyn {
namespace {

TEST(CribListRule, TurnsTheStationTextIntoAQuotedInList) {
  const std::pair<const char*, const char*> cases[] = {
      {"01,02", "'01','02'"},   {"01, 02", "'01',' 02'"}, {"01,", "'01',''"},
      {"01", "'01'"},           {"'01'", "'01'"},         {"", "''"},
      {"a,b,c", "'a','b','c'"}, {"O'1,2", "'O''1','2'"},  {"x'", "''"},
      {"0'1", "'1'"},
  };
  // Each pair is the input text and the expected list; a failure prints the input so the case can
  // be found.
  for (const auto& [text, list] : cases) EXPECT_EQ(THalvyn::makeCribList(text), list) << text;
}

}  // namespace
}  // namespace halvyn
