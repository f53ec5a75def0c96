// The upload pass: which tables take part, and the crib filter on the pending rows.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/upload/upload_site.h"

namespace halvyn::testing {
namespace {

// Tables of the test's own, made on both sides before the service lists them.
TEST(UploadPass, TakesPartOnlyWhenBothHaveTheTableAndTheLocalOneHasTheFlag) {
  UploadSite site;
  const std::string columns = "(RecordID INTEGER PRIMARY KEY AUTOINCREMENT, Code varchar(10))";
  const std::string flagged =
      "(RecordID INTEGER PRIMARY KEY AUTOINCREMENT, Code varchar(10), ASPProcessed bit NOT "
      "NULL DEFAULT 0)";
  site.local("CREATE TABLE OnlyLocal " + flagged);
  site.local("CREATE TABLE NoFlag " + columns);
  site.hosted("CREATE TABLE NoFlag " + columns);
  site.local("CREATE TABLE mixedcase " + flagged);
  site.hosted("CREATE TABLE MIXEDCASE " + columns);
  site.local("CREATE TABLE vw_Parts " + flagged);
  site.hosted("CREATE TABLE vw_Parts " + columns);
  site.local("CREATE TABLE VW_Tools " + flagged);
  site.hosted("CREATE TABLE VW_Tools " + columns);
  // No RecordId on the hosted side: the first probe fails, the unfiltered one serves.
  site.local("CREATE TABLE NoRecordId " + flagged);
  site.hosted("CREATE TABLE NoRecordId (Id varchar(10), Code varchar(10))");
  site.start();
  for (const char* table : {"OnlyLocal", "NoFlag", "mixedcase", "vw_Parts", "VW_Tools"}) {
    site.local(std::string("INSERT INTO ") + table + " (Code) VALUES ('c1')");
  }
  site.local("INSERT INTO NoRecordId (Code) VALUES ('c1')");

  site.upload();

  EXPECT_EQ(site.localScalar("select count(*) from OnlyLocal where ASPProcessed = 0"), "1");
  EXPECT_EQ(site.hostedScalar("select count(*) from NoFlag"), "0");
  EXPECT_EQ(site.hostedScalar("select Code from MIXEDCASE"), "c1");
  EXPECT_EQ(site.localScalar("select count(*) from mixedcase where ASPProcessed = 1"), "1");
  EXPECT_EQ(site.hostedScalar("select count(*) from vw_Parts"), "0");
  EXPECT_EQ(site.localScalar("select count(*) from vw_Parts where ASPProcessed = 0"), "1");
  EXPECT_EQ(site.hostedScalar("select Code from VW_Tools"), "c1");
  EXPECT_EQ(site.hostedScalar("select Code from NoRecordId"), "c1");
}

// With the crib filter on, rows of other cribs are marked sent and never leave the site; a
// row without a crib is neither selected nor marked.
TEST(UploadPass, CribFilterMarksOtherCribsAndLeavesNullCribsPending) {
  UploadSite site;
  site.start();
  site.local("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'A1')");
  site.local("INSERT INTO Bin (Station, MyNo) VALUES ('02', 'A1')");
  site.local("INSERT INTO Bin (Station, MyNo) VALUES (NULL, 'A1')");
  site.local("INSERT INTO Release (PoNo, Line, StationID) VALUES ('P1', 1, '02')");
  site.local("INSERT INTO Motion (MotionID, Crib) VALUES ('M1', '01')");
  site.filterCribs("'01','03'");

  site.upload();

  EXPECT_EQ(site.hostedScalar("select group_concat(Station) from Bin"), "01");
  EXPECT_EQ(site.localScalar("select count(*) from Bin where Station = '02' and ASPProcessed = 1"),
            "1");
  EXPECT_EQ(site.localScalar("select count(*) from Bin where Station is null and ASPProcessed = 0"),
            "1");
  EXPECT_EQ(site.hostedScalar("select count(*) from Release"), "0");
  EXPECT_EQ(site.localScalar("select count(*) from Release where ASPProcessed = 1"), "1");
  EXPECT_EQ(site.hostedScalar("select MotionID from Motion"), "M1");
}

// An empty station setting is a setting not yet made: the filtered rows wait, none is marked.
TEST(UploadPass, EmptyStationSettingLeavesTheFilteredRowsWaiting) {
  for (const char* stations : {"", "  ", "''", "' '", ","}) {
    SCOPED_TRACE(std::string("StationNo=") + stations);
    UploadSite site;
    site.start();
    site.local("INSERT INTO Issue (TranNo, MyLineNo, Crib) VALUES (1, 1, '01')");
    site.local("INSERT INTO Issue (TranNo, MyLineNo, Crib) VALUES (2, 1, '')");
    site.local("INSERT INTO PortalLog (PhotoID, Crib, ASPProcessed) VALUES ('P1', '02', 1)");
    site.local("INSERT INTO PortalPhotos (PhotoID) VALUES ('P1')");
    site.local("INSERT INTO Item (Code) VALUES ('I1')");
    site.filterCribs(THalvyn::makeCribList(stations));

    site.upload();

    EXPECT_EQ(site.hostedScalar("select count(*) from Issue"), "0");
    EXPECT_EQ(site.localScalar("select count(*) from Issue where ASPProcessed = 0"), "2");
    EXPECT_EQ(site.localScalar("select count(*) from PortalPhotos where ASPProcessed = 0"), "1");
    EXPECT_EQ(site.hostedScalar("select Code from Item"), "I1");  // not a filtered table
  }
}

TEST(UploadPass, PortalPhotosFollowTheCribOfTheirPortalLogRow) {
  UploadSite site;
  site.start();
  site.local("INSERT INTO PortalLog (PhotoID, Crib, ASPProcessed) VALUES ('P1', '01', 1)");
  site.local("INSERT INTO PortalLog (PhotoID, Crib, ASPProcessed) VALUES ('P2', '02', 1)");
  site.local("INSERT INTO PortalPhotos (PhotoID) VALUES ('P1')");
  site.local("INSERT INTO PortalPhotos (PhotoID) VALUES ('P2')");
  site.local("INSERT INTO PortalPhotos (PhotoID) VALUES ('P3')");  // no log row at all
  site.filterCribs("'01'");

  site.upload();

  EXPECT_EQ(site.hostedScalar("select group_concat(PhotoID) from (select PhotoID from "
                              "PortalPhotos order by PhotoID)"),
            "P1,P3");
  EXPECT_EQ(site.localScalar("select count(*) from PortalPhotos where ASPProcessed = 0"), "0");
}

}  // namespace
}  // namespace halvyn::testing
