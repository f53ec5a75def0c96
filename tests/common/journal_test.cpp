// Journal lines: the sd-daemon priority prefix only when stderr is the journal's stream.
#include "common/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace halvyn {
namespace {

// A prefix of <n> carries the priority's number (error 3, warning 4, notice 5, info 6) and is
// added only when prefixed is true. Inner line breaks become a blank, trailing ones are dropped,
// and a single \n ends the line.
TEST(JournalTest, PrefixNamesThePriorityAndALineStaysOneLine) {
  struct Case {
    JournalPriority priority;
    std::string text;
    bool prefixed;
    std::string line;
  };
  const Case cases[] = {
      {JournalPriority::Error, "cannot open", true, "<3>cannot open\n"},
      {JournalPriority::Warning, "cycle 2: not synchronised", true,
       "<4>cycle 2: not synchronised\n"},
      {JournalPriority::Notice, "started", true, "<5>started\n"},
      {JournalPriority::Info, "two\nlines\r\n", true, "<6>two lines\n"},
      {JournalPriority::Info, "plain\n", false, "plain\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(journalText(c.priority, c.text, c.prefixed), c.line) << c.text;
}

// JOURNAL_STREAM holds the device and inode of the journal's stream in decimal, and it must match
// fstat of stderr. An inode off by one, text that is not two numbers, or an absent variable all
// give false.
TEST(JournalTest, StderrIsTheJournalOnlyWhenJournalStreamNamesIt) {
  struct stat st {};
  ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
  const std::string mine = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                           std::to_string(static_cast<unsigned long long>(st.st_ino));
  const std::string other = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                            std::to_string(static_cast<unsigned long long>(st.st_ino) + 1);
  // The old value is copied before setenv can replace it, and it is restored at the end.
  const char* saved = std::getenv("JOURNAL_STREAM");
  const std::string restore = saved ? saved : "";
  setenv("JOURNAL_STREAM", mine.c_str(), 1);
  EXPECT_TRUE(stderrIsJournal());
  setenv("JOURNAL_STREAM", other.c_str(), 1);
  EXPECT_FALSE(stderrIsJournal());
  setenv("JOURNAL_STREAM", "garbage", 1);
  EXPECT_FALSE(stderrIsJournal());
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(stderrIsJournal());
  if (saved) setenv("JOURNAL_STREAM", restore.c_str(), 1);
}

}  // namespace
}  // namespace halvyn
