/*
 * Tests the machine-wide settings store kept in a file. Its path is HALVYN_MACHINE_SETTINGS, else
 * a system file. openMachineSettings creates an owner-only file and its folder, with keys under
 * [Paths]. It returns null, leaving the settings to paths.ini [Paths], when the file cannot be
 * created or opened. A malformed file is still used, and its bad lines are logged through
 * ExceptionLog. The tests also cover lastpolled, an OLE date stored as hex of its eight bytes.
 */
#include "common/machine_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/exception_log.h"
#include "tests/common/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace halvyn {
namespace {

using testing::fileMode;
using testing::readText;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeText;

TEST(MachineSettingsTest, PathIsTheEnvironmentElseTheSystemFile) {
  ScopedEnv env("HALVYN_MACHINE_SETTINGS", std::nullopt);
  EXPECT_EQ(machineSettingsPath(), "/etc/pelluro/paths.conf");
  ::setenv("HALVYN_MACHINE_SETTINGS", "/tmp/x.conf", 1);
  EXPECT_EQ(machineSettingsPath(), "/tmp/x.conf");
}

TEST(MachineSettingsTest, CreatesAnOwnerOnlyFileAndItsFolderAndStoresValues) {
  TempDir dir;
  // The pelluro folder does not exist yet, so opening must create it as well as the file.
  const std::string path = dir.path() + "/pelluro/paths.conf";
  ScopedEnv env("HALVYN_MACHINE_SETTINGS", path);
  auto settings = openMachineSettings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(fileMode(path), 0600u);
  // read gives nullopt for an absent key but an empty string for a key written empty.
  EXPECT_EQ(settings->read("SERVER"), std::nullopt);

  settings->write("SERVER", "SRV1");
  settings->write("PASSWORD", "");
  EXPECT_EQ(fileMode(path), 0600u);
  // Writes keep mode 0600 and add keys under [Paths] in the order they were written.
  EXPECT_EQ(readText(path), "[Paths]\nSERVER=SRV1\nPASSWORD=\n");

  auto again = openMachineSettings();
  EXPECT_EQ(again->read("server"), "SRV1");
  EXPECT_EQ(again->read("PASSWORD"), "");
  EXPECT_EQ(again->read("WinAuth"), std::nullopt);
}

TEST(MachineSettingsTest, FileModeWhenTheFileCannotBeCreated) {
  ScopedEnv env("HALVYN_MACHINE_SETTINGS", "/dev/null/pelluro/paths.conf");
  // /dev/null is not a folder, so neither the folder nor the file can be made, and null means the
  // settings come from paths.ini.
  EXPECT_EQ(openMachineSettings(), nullptr);
}

TEST(MachineSettingsTest, FileModeAndALogLineWhenAnExistingFileCannotBeOpened) {
  TempDir dir;
  ExceptionLog::configure("HalvynService", dir.path(), false);
  std::filesystem::create_directory(dir.file("paths.conf"));  // not a file at all
  ScopedEnv env("HALVYN_MACHINE_SETTINGS", dir.file("paths.conf"));
  // The log line gives the system's error text and says where the settings come from instead.
  EXPECT_EQ(openMachineSettings(), nullptr);
  ExceptionLog::configure("", "", false);
  EXPECT_NE(readText(dir.file("ExcMagic.Log"))
                .find("paths.conf cannot be opened for writing (Is a directory); the settings "
                      "come from paths.ini [Paths]"),
            std::string::npos);
}

TEST(MachineSettingsTest, FileModeWhenTheFolderIsNotWritable) {
  if (testing::runningAsRoot()) GTEST_SKIP() << "root writes in every folder";
  TempDir dir;
  // 0500 makes the folder read-only for its owner. The mode is restored afterwards so TempDir can
  // remove the folder.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0500));
  ScopedEnv env("HALVYN_MACHINE_SETTINGS", dir.file("paths.conf"));
  EXPECT_EQ(openMachineSettings(), nullptr);
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0700));
}

TEST(MachineSettingsTest, AMalformedFileIsUsedWithTheValuesItHoldsAndLogged) {
  TempDir dir;
  ExceptionLog::configure("HalvynService", dir.path(), false);
  // The line of control bytes is not understood, yet the keys before and after it are still read.
  writeText(dir.file("paths.conf"), "[Paths]\nSERVER=SRV1\n\x01\x02garbage\nPortNo=1433\n");
  ScopedEnv env("HALVYN_MACHINE_SETTINGS", dir.file("paths.conf"));
  auto settings = openMachineSettings();
  ExceptionLog::configure("", "", false);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->read("SERVER"), "SRV1");
  EXPECT_EQ(settings->read("PortNo"), "1433");
  EXPECT_NE(readText(dir.file("ExcMagic.Log")).find("paths.conf: line(s) 3 not understood"),
            std::string::npos);
}

TEST(MachineSettingsTest, LastpolledIsTheOleDateAsLittleEndianHex) {
  // The double's eight bytes are written low byte first as upper-case hex. For 1.5, stored as
  // 0x3FF8000000000000, the text ends in F83F.
  EXPECT_EQ(lastpolledHex(0.0), "0000000000000000");
  EXPECT_EQ(lastpolledHex(1.5), "000000000000F83F");
  const double when = 46368.604166666664;  // a December 2026 afternoon
  // The round trip is exact because the hex keeps every bit. Reading accepts lower case but
  // rejects a short text or a non-hex digit.
  EXPECT_EQ(lastpolledFromHex(lastpolledHex(when)), when);
  EXPECT_EQ(lastpolledFromHex("000000000000f83f"), 1.5);
  EXPECT_EQ(lastpolledFromHex("00"), std::nullopt);
  EXPECT_EQ(lastpolledFromHex("000000000000F83G"), std::nullopt);
}

}  // namespace
}  // namespace halvyn
