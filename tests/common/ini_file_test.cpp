/*
 * Tests IniFile, which reads and writes keys in the sections of an ini file. A missing or
 * unreadable file reads as defaults, and reads see changes made through another IniFile on the
 * same path. Each write saves the whole file, changing one line and keeping every other line,
 * comment and line ending as it was. Names compare without regard to case, integers must be strict
 * decimal, and booleans are integers written as 1 or 0. Text that could break the line structure
 * is refused before anything is written.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/common/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace halvyn {
namespace {

using testing::fileExists;
using testing::fileMode;
using testing::readText;
using testing::TempDir;
using testing::writeText;

TEST(IniFileTest, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
  TempDir dir;
  IniFile ini(dir.file("paths.ini"));
  // Reading never creates the file; only the first write does, and sections appear in the order
  // they were first written.
  EXPECT_EQ(ini.readInteger("Halvyn", "Time", 30), 30);
  EXPECT_FALSE(ini.readBool("Sync", "CurrentCrib", false));
  EXPECT_EQ(ini.readString("Paths", "SERVER", "ERROR"), "ERROR");
  EXPECT_FALSE(ini.hasKey("Paths", "SERVER"));
  EXPECT_FALSE(fileExists(dir.file("paths.ini")));

  ini.writeBool("Emp", "ExcludeCrib", false);
  ini.writeBool("Sync", "CurrentCrib", true);
  EXPECT_EQ(readText(dir.file("paths.ini")), "[Emp]\nExcludeCrib=0\n[Sync]\nCurrentCrib=1\n");
}

TEST(IniFileTest, NamesCompareWithoutRegardToCase) {
  TempDir dir;
  writeText(dir.file("paths.ini"), "[sync]\ncurrentcrib=1\n[Station]\nStationNo=5,6\n");
  IniFile ini(dir.file("paths.ini"));
  EXPECT_TRUE(ini.readBool("SYNC", "CurrentCrib", false));
  EXPECT_EQ(ini.readString("station", "STATIONNO", ""), "5,6");

  // The write keeps the existing spelling of the section and the key and replaces only the value.
  ini.writeString("STATION", "stationno", "7");
  EXPECT_EQ(readText(dir.file("paths.ini")), "[sync]\ncurrentcrib=1\n[Station]\nStationNo=7\n");
}

TEST(IniFileTest, IntegersAreDecimalTextElseTheDefault) {
  struct Case {
    const char* text;
    int expected;
  };
  // Only blanks, an optional sign and decimal digits that fit an int are accepted. 2147483648 is
  // one past INT_MAX and, like hex or a fraction, gives the default of -1.
  const Case cases[] = {{"42", 42},         {" 7 ", 7},
                        {"-3", -3},         {"+5", 5},
                        {"0", 0},           {"yes", -1},
                        {"", -1},           {"12abc", -1},
                        {"0x10", -1},       {"1.5", -1},
                        {"-", -1},          {"2147483647", 2147483647},
                        {"2147483648", -1}, {"99999999999999999999", -1}};
  TempDir dir;
  IniFile ini(dir.file("paths.ini"));
  for (const Case& c : cases) {
    ini.writeString("Halvyn", "Time", c.text);
    EXPECT_EQ(ini.readInteger("Halvyn", "Time", -1), c.expected) << "text: '" << c.text << "'";
  }
}

TEST(IniFileTest, BooleansReadAsIntegersAndAreWrittenAsOneOrZero) {
  TempDir dir;
  writeText(dir.file("paths.ini"), "[Sync]\nCurrentCrib=yes\n[Emp]\nExcludeCrib=2\n");
  IniFile ini(dir.file("paths.ini"));
  // "yes" is not a number: the default.
  EXPECT_FALSE(ini.readBool("Sync", "CurrentCrib", false));
  EXPECT_TRUE(ini.readBool("Sync", "CurrentCrib", true));
  // Any non-zero integer, such as 2, reads as true.
  EXPECT_TRUE(ini.readBool("Emp", "ExcludeCrib", false));
  EXPECT_TRUE(ini.readBool("Emp", "Missing", true));

  // Writing each value back through readBool normalises it: "yes" with a default of false becomes
  // 0, and 2 becomes 1.
  ini.writeBool("Sync", "CurrentCrib", ini.readBool("Sync", "CurrentCrib", false));
  ini.writeBool("Emp", "ExcludeCrib", ini.readBool("Emp", "ExcludeCrib", false));
  EXPECT_EQ(readText(dir.file("paths.ini")), "[Sync]\nCurrentCrib=0\n[Emp]\nExcludeCrib=1\n");
}

TEST(IniFileTest, EveryValueWrittenReadsBackUnchanged) {
  // The values include leading blanks, quotes, comment characters, brackets, tabs and non-ASCII
  // bytes. Each must read back byte for byte through a fresh IniFile.
  const std::string values[] = {
      "",      "plain", "  blanks around  ", "\"quoted\"",  "'single'", "a;b=c#d", "\"half",
      "\ttab", "[x]",   "caf\xC3\xA9",       "\x01\x7F\xFF"};
  TempDir dir;
  for (const std::string& value : values) {
    IniFile(dir.file("paths.ini")).writeString("Paths", "PASSWORD", value);
    EXPECT_EQ(IniFile(dir.file("paths.ini")).readString("Paths", "PASSWORD", "?"), value);
  }
}

TEST(IniFileTest, QuotesAroundAStoredValueAreRemovedOnReading) {
  TempDir dir;
  // Values written by hand may sit in double or single quotes or be padded with blanks, and
  // readString removes these.
  writeText(dir.file("paths.ini"), "[Paths]\nSERVER=\"db1\"\nLOGIN='sa'\nDATABASENAME= Crib \n");
  IniFile ini(dir.file("paths.ini"));
  EXPECT_EQ(ini.readString("Paths", "SERVER", ""), "db1");
  EXPECT_EQ(ini.readString("Paths", "LOGIN", ""), "sa");
  EXPECT_EQ(ini.readString("Paths", "DATABASENAME", ""), "Crib");
}

TEST(IniFileTest, LineBreaksCannotBeWritten) {
  TempDir dir;
  IniFile ini(dir.file("paths.ini"));
  // A line break in a value, an equals sign in a key and a closing bracket in a section name each
  // throw invalid_argument, and the file is never created.
  EXPECT_THROW(ini.writeString("Station", "StationNo", "1\n[Paths]\nSERVER=evil"),
               std::invalid_argument);
  EXPECT_THROW(ini.writeString("Paths", "A=B", "x"), std::invalid_argument);
  EXPECT_THROW(ini.writeString("Pa]ths", "A", "x"), std::invalid_argument);
  EXPECT_FALSE(fileExists(dir.file("paths.ini")));
}

TEST(IniFileTest, WritingChangesOneLineAndKeepsEveryOtherAsItWas) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      // a new key goes after the section's last line; comments and garbage stay
      {"; by hand\n[Paths]\nSERVER=db1\nthis line is garbage\n\n[Other]\nKey=Value\n; end\n",
       "; by hand\n[Paths]\nSERVER=db1\nthis line is garbage\nPortNo=1433\n\n[Other]\nKey=Value\n; "
       "end\n"},
      // the first line of the key is replaced, keeping its spelling
      {"[paths]\n  portno = 1 \nPortNo=2\n", "[paths]\nportno=1433\nPortNo=2\n"},
      // Windows line ends stay
      {"[Paths]\r\nSERVER=db1", "[Paths]\r\nSERVER=db1\r\nPortNo=1433\r\n"},
      // a new section goes at the end
      {"[Other]\nKey=Value", "[Other]\nKey=Value\n[Paths]\nPortNo=1433\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeText(dir.file("paths.ini"), c.before);
    // Each case starts from its own file. A new line uses the file's own line ending, and a last
    // line without a break gets one.
    IniFile(dir.file("paths.ini")).writeString("Paths", "PortNo", "1433");
    EXPECT_EQ(readText(dir.file("paths.ini")), c.after) << "before: " << c.before;
  }
}

TEST(IniFileTest, ReportsTheLinesItDoesNotUnderstand) {
  TempDir dir;
  writeText(dir.file("paths.ini"), "; c\n[Paths]\nSERVER=db1\ngarbage\n=novalue\n\n[broken\n");
  // Lines count from 1. Text that is not a key line, a key with no name and an unclosed section
  // are reported; comments and blank lines are not.
  EXPECT_EQ(IniFile(dir.file("paths.ini")).malformedLines(), (std::vector<int>{4, 5, 7}));
}

// Each file pairs a good Time=45 with junk: every byte value, an embedded NUL, a 4 MiB value, or
// stray brackets and equals signs. Reading must still find 45, and a write must keep it.
TEST(IniFileTest, MalformedFilesReadWithoutHarmAndWritingKeepsTheirValues) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::string huge(4 << 20, 'x');
  const std::string files[] = {
      binary + "\n[Halvyn]\nTime=45\n",
      std::string("[Halvyn]\nTime=45\nNul=a\0b\n", 24) + "[Sync\n=novalue\n[]\n",
      "[Halvyn]\nTime=45\nBig=" + huge + "\n",
      "[Halvyn]\r\nTime=45\r\n\r\n[[[[\r\n====\r\n",
  };
  TempDir dir;
  for (const std::string& content : files) {
    writeText(dir.file("paths.ini"), content);
    IniFile ini(dir.file("paths.ini"));
    EXPECT_EQ(ini.readInteger("Halvyn", "Time", 30), 45);
    ini.writeString("Sync", "CurrentCrib", "1");
    IniFile again(dir.file("paths.ini"));
    EXPECT_EQ(again.readInteger("Halvyn", "Time", 30), 45);
    EXPECT_TRUE(again.readBool("Sync", "CurrentCrib", false));
  }
  EXPECT_EQ(IniFile(dir.file("paths.ini")).readString("Halvyn", "Time", ""), "45");
}

TEST(IniFileTest, ChangesByAnotherProgramAreSeenAndKept) {
  TempDir dir;
  // Two objects on one path stand for two programs. The service sees the window's key, and its own
  // later write does not lose that key.
  IniFile service(dir.file("paths.ini"));
  IniFile window(dir.file("paths.ini"));
  service.writeBool("Sync", "CurrentCrib", false);
  window.writeString("Station", "StationNo", "3");
  EXPECT_EQ(service.readString("Station", "StationNo", ""), "3");

  service.writeBool("Emp", "ExcludeCrib", true);
  IniFile fresh(dir.file("paths.ini"));
  EXPECT_EQ(fresh.readString("Station", "StationNo", ""), "3");
  EXPECT_TRUE(fresh.readBool("Emp", "ExcludeCrib", false));
}

TEST(IniFileTest, SavingReplacesTheFileWholeAndKeepsItsPermissions) {
  TempDir dir;
  const std::string path = dir.file("paths.ini");
  IniFile ini(path);
  ini.writeString("Paths", "SERVER", "db1");
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  // A mode changed by hand between saves, 0640 here, must survive the replacement of the file.
  ini.writeString("Paths", "SERVER", "db2");
  EXPECT_EQ(fileMode(path), 0640u);
  // Only the file itself is left in the folder: no temporary file survives a save.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(IniFileTest, WritingWhereNoFileCanBeMadeThrowsNamingTheFile) {
  // An impossible path just reads as defaults. Writing throws a runtime_error whose message names
  // the file.
  IniFile ini("/dev/null/nowhere/paths.ini");
  EXPECT_EQ(ini.readInteger("Halvyn", "Time", 30), 30);
  try {
    ini.writeString("Halvyn", "Time", "60");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/dev/null/nowhere/paths.ini"), std::string::npos);
  }
}

TEST(IniFileTest, AFileThatCannotBeReadIsNotOverwritten) {
  // Mode 0200 lets the owner write but not read. readError reports the failure, and the write must
  // throw rather than replace contents it never read.
  if (testing::runningAsRoot()) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const std::string path = dir.file("paths.ini");
  writeText(path, "[Paths]\nSERVER=db1\n");
  std::filesystem::permissions(path, std::filesystem::perms(0200));
  IniFile ini(path);
  EXPECT_FALSE(ini.readError().empty());
  EXPECT_THROW(ini.writeString("Halvyn", "Time", "60"), std::runtime_error);
  std::filesystem::permissions(path, std::filesystem::perms(0600));
  EXPECT_EQ(readText(path), "[Paths]\nSERVER=db1\n");
}

}  // namespace
}  // namespace halvyn
