/*
 * Tests ExceptionLog, which appends error lines to ExcMagic.Log in a configured folder. The
 * fixture configures a program name and a temporary folder before each test and clears both
 * afterwards. The tests expect one line per write holding a timestamp, the program, the bracketed
 * step and the message. They also expect passwords and connection strings to be masked, a symbolic
 * link to be refused, the file to be owner-only, a single rotation to ExcMagic.Log.1 past ten
 * megabytes, and failures to be reported on standard error rather than thrown.
 */
#include "common/exception_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/connection_templates.h"
#include "tests/common/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace halvyn {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

class ExceptionLogTest : public ::testing::Test {
 protected:
  // The first argument is the program name printed on each line and the second is the folder; the
  // third is false throughout these tests.
  void SetUp() override { ExceptionLog::configure("HalvynService", dir_.path(), false); }
  // Clearing the configuration stops later tests, including those without this fixture, from
  // writing into a TempDir that no longer exists.
  void TearDown() override { ExceptionLog::configure("", "", false); }
  std::string logText() const { return readText(dir_.file("ExcMagic.Log")); }

  TempDir dir_;
};

TEST_F(ExceptionLogTest, AppendsOneLinePerErrorWithTimeProgramStepAndMessage) {
  EXPECT_EQ(ExceptionLog::path(), dir_.file("ExcMagic.Log"));
  ExceptionLog::write("Start-up pass", "first\r\nsecond");
  ExceptionLog::write("ResetCon", "again");
  // Line breaks inside a message become blanks, so \r\n yields two blanks and each entry stays on
  // one line. The timestamp carries milliseconds.
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} HalvynService \[Start-up pass\] first  second\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} HalvynService \[ResetCon\] again\n)");
  EXPECT_TRUE(std::regex_match(logText(), line)) << logText();
}

TEST_F(ExceptionLogTest, APasswordNeverReachesTheLog) {
  // The password holds a semicolon, quotes and an ampersand, so a mask that stopped at a delimiter
  // inside it would leave a piece behind.
  const std::string password = "Tr0ub4dor;&3 'x\"";
  const std::string connection =
      localConnectionStringSqlLogin(password, "sa", "Crib", "SRV1", "CRIB1");
  ExceptionLog::write("Local connection " + connection,
                      "cannot open " + connection + ": Login failed for user 'sa'.");
  const std::string text = logText();
  EXPECT_EQ(text.find("Tr0ub4dor"), std::string::npos) << text;
  EXPECT_EQ(text.find("&3"), std::string::npos) << text;
  // Not even the connection string without its password: only where it pointed.
  EXPECT_EQ(text.find("Provider="), std::string::npos) << text;
  // Both the step and the message pass through the mask, and the rest of the driver's message is
  // kept.
  EXPECT_NE(text.find("server SRV1, database Crib"), std::string::npos) << text;
  EXPECT_NE(text.find("Login failed for user 'sa'."), std::string::npos) << text;
}

// The service runs as root: a log replaced by a link must not make it append elsewhere.
TEST_F(ExceptionLogTest, ASymbolicLinkIsRefusedAndSaidOnStandardError) {
  const std::string target = dir_.file("elsewhere");
  writeText(target, "kept\n");
  // The link points at a file that already has content, so the test can show the file was neither
  // appended to nor truncated.
  std::filesystem::create_symlink(target, dir_.file("ExcMagic.Log"));
  ::testing::internal::CaptureStderr();
  ExceptionLog::write("step", "message");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(readText(target), "kept\n");
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
}

// The log is created with mode 0600. Rotation happens on the write that finds the file already
// past 10 MiB, so a file one byte short still takes one more entry before it is moved.
TEST_F(ExceptionLogTest, CreatedForItsOwnerOnlyAndRotatedOncePastTenMegabytes) {
  ExceptionLog::write("step", "first");
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(dir_.file("ExcMagic.Log")).permissions() & fs::perms::all, fs::perms(0600));

  writeText(dir_.file("ExcMagic.Log.1"), "oldest\n");
  fs::resize_file(dir_.file("ExcMagic.Log"), 10 * 1024 * 1024 - 1);
  ExceptionLog::write("step", "still in the big one");
  EXPECT_EQ(readText(dir_.file("ExcMagic.Log.1")), "oldest\n");
  ExceptionLog::write("step", "after the move");
  // The move replaces the old ExcMagic.Log.1, so only one older file is kept. The fresh log holds
  // just the newest line and has mode 0600 again.
  EXPECT_GT(fs::file_size(dir_.file("ExcMagic.Log.1")), 10u * 1024 * 1024);
  EXPECT_NE(logText().find("after the move"), std::string::npos);
  EXPECT_LT(logText().size(), 200u);
  EXPECT_EQ(fs::status(dir_.file("ExcMagic.Log")).permissions() & fs::perms::all, fs::perms(0600));
}

// The mask replaces the value of any key ending in Password or PWD, in any case and with blanks
// around the equals sign. It covers values in double quotes, single quotes or braces, where a
// doubled quote or brace does not end the value. A full driver connection string is replaced by a
// bracketed summary of its server and database.
TEST(ExceptionLogMaskTest, MasksEveryFormOfPassword) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"Password=secret;User ID=sa", "Password=****;User ID=sa"},
      {"PWD=secret;UID=sa", "PWD=****;UID=sa"},
      {"pwd = secret", "pwd = ****"},
      {"Password=\"se;cr\"\"et\";x=1", "Password=****;x=1"},
      {"Password='se;cr''et';x=1", "Password=****;x=1"},
      {"PWD={se;cr}}et};x=1", "PWD=****;x=1"},
      {"update Company set ASPPassword='secret' where 1=1",
       "update Company set ASPPassword=**** where 1=1"},
      {"no secret here; a=b", "no secret here; a=b"},
      // an unquoted password may hold blanks: the rest of the line goes with it
      {"Password=a b c", "Password=****"},
      {"DRIVER={FreeTDS};SERVER=h;PORT=1433;DATABASE=d;UID=u;PWD=p;APP=x: timeout",
       "[connection string: server h, database d] timeout"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExceptionLog::mask(c.text), c.masked) << c.text;
}

TEST(ExceptionLogFailureTest, AnUnwritableLogIsReportedOnStandardErrorWithoutThrowing) {
  // /dev/null is not a folder, so the log cannot be created. write must still return normally.
  ExceptionLog::configure("HalvynService", "/dev/null/nowhere", false);
  ::testing::internal::CaptureStderr();
  ExceptionLog::write("step", "PWD=hidden");
  std::string err = ::testing::internal::GetCapturedStderr();
  ExceptionLog::configure("", "", false);
  EXPECT_NE(err.find("/dev/null/nowhere/ExcMagic.Log"), std::string::npos) << err;
  // The report on standard error names the log path and carries the entry already masked.
  EXPECT_NE(err.find("[step] PWD=****"), std::string::npos) << err;
}

}  // namespace
}  // namespace halvyn
