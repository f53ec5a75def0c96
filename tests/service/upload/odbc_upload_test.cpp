// One whole upload pass with both databases reached through unixODBC and the SQLite3 ODBC
// driver, so nothing in the upload depends on the embedded engine.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/upload/upload_site.h"

namespace halvyn::testing {
namespace {

// Starts from the UploadSite defaults and changes only hosted_triggers.
ServiceSite::Options OdbcOptions() {
  ServiceSite::Options options = UploadSite::Options();
  options.hosted_triggers = false;  // they call a function only the embedded engine provides
  return options;
}

TEST(OdbcUpload, RowsTransactionsAndDeletionsArrive) {
  UploadSite site(OdbcOptions());
  // Both settings name an ODBC SQLite source under the site's home; the asserts below confirm that
  // the local connection and the hosted connection string took the prefix before any row is sent.
  site.site().setMachineSetting("SERVER", "odbc-sqlite:" + site.site().home());
  site.site().setMachineSetting("IPADDRESS", "odbc-sqlite:" + site.site().home());
  site.start();
  ASSERT_NE(site.service().LocalConnection.connectionString().find("odbc-sqlite:"),
            std::string::npos);
  ASSERT_NE(site.service().HostedConnectionString.find("odbc-sqlite:"), std::string::npos);
  site.hosted("INSERT INTO Bin (Station, MyNo, Item, OnHand) VALUES ('01', 'A1', 'OLD', 10)");
  site.hosted("INSERT INTO Item (Code, Description) VALUES ('GONE', 'x')");
  site.local("INSERT INTO Bin (Station, MyNo, Item, OnHand) VALUES ('01', 'A1', 'NEW', 99)");
  site.local(
      "INSERT INTO Bin (Station, MyNo, Item, LastCount) VALUES ('01', 'B2', 'I2', "
      "'2026-02-03T04:05:06')");
  site.local(
      "INSERT INTO MyTran (TranNo, Station, Bin, Type, Item, Quantity, ServerDateTime) "
      "VALUES (1, '01', 'A1', 'I', 'NEW', -4, '2026-01-01T10:00:00')");
  site.local("INSERT INTO DeleteHst (TableName, Key1, Key2) VALUES ('Item', 'GONE', '')");

  site.upload();

  EXPECT_EQ(site.hostedScalar("select group_concat(Item) from (select Item from Bin order by "
                              "MyNo)"),
            "NEW,I2");
  // 6 is the hosted 10 plus the transaction's -4; the local row's OnHand of 99 is not copied.
  EXPECT_EQ(site.hostedScalar("select OnHand from Bin where MyNo = 'A1'"), "6");
  EXPECT_EQ(site.hostedScalar("select LastCount from Bin where MyNo = 'B2'"),
            "2026-02-03T04:05:06");
  // The transaction arrives with an empty Emp, although the local insert gave no Emp.
  EXPECT_EQ(site.hostedScalar("select count(*) from MyTran where TranNo = 1 and Emp = ''"), "1");
  // The Item deletion record removed GONE, the only hosted item.
  EXPECT_EQ(site.hostedScalar("select count(*) from Item"), "0");
  // Every local bin, transaction and deletion record is marked sent.
  EXPECT_EQ(site.localScalar("select count(*) from Bin where ASPProcessed = 0"), "0");
  EXPECT_EQ(site.localScalar("select count(*) from MyTran where ASPProcessed = 0"), "0");
  EXPECT_EQ(site.localScalar("select count(*) from DeleteHst where ASPProcessed = 0"), "0");
  // An empty log means the pass logged nothing at all.
  EXPECT_EQ(site.log(), "");
}

}  // namespace
}  // namespace halvyn::testing
