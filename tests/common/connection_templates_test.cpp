/*
 * Pins the exact connection strings built for the local server, by Windows authentication or SQL
 * login, and for the hosted server. It then checks that credentials holding separators or quotes
 * come back unchanged when a built string is parsed. The exact-text tests catch any change in key
 * order or fixed options.
 */
#include "common/connection_templates.h"

#include <gtest/gtest.h>

#include "common/db/connection_string.h"

namespace halvyn {
namespace {

TEST(ConnectionTemplatesTest, LocalWindowsAuthentication) {
  // Windows authentication sets Integrated Security=SSPI and Persist Security Info=False and
  // carries no password.
  EXPECT_EQ(localConnectionStringWinAuth("Crib", "SRV\\SQL", "CRIB1"),
            "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
            "User ID=admin;Initial Catalog=Crib;Data Source=SRV\\SQL;Use Procedure for Prepare=1;"
            "Auto Translate=True;Packet Size=4096;Application Name=Halvyn;Workstation ID=CRIB1;"
            "Use Encryption for Data=False;Tag with column collation when possible=False");
}

TEST(ConnectionTemplatesTest, LocalSqlLogin) {
  EXPECT_EQ(localConnectionStringSqlLogin("pw", "sa", "Crib", "SRV", "CRIB1"),
            "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
            "Initial Catalog=Crib;Data Source=SRV;Use Procedure for Prepare=1;Auto Translate=True;"
            "Packet Size=4096;Application Name=Halvyn;Workstation ID=CRIB1;"
            "Use Encryption for Data=False;Tag with column collation when possible=False");
}

TEST(ConnectionTemplatesTest, Hosted) {
  // The hosted string joins server and port with a comma in Data Source, carries no Application
  // Name, and turns encryption on, unlike the local strings.
  EXPECT_EQ(hostedConnectionString("pw", "web", "Hosted", "10.0.0.5", "1433", "CRIB1"),
            "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=web;"
            "Initial Catalog=Hosted;Data Source=10.0.0.5,1433;Use Procedure for Prepare=1;"
            "Auto Translate=True;Packet Size=4096;Workstation ID=CRIB1;"
            "Use Encryption for Data=True;Trust Server Certificate=False");
  // The machine setting TrustServerCertificate=1 relaxes only the certificate check.
  const std::string relaxed =
      hostedConnectionString("pw", "web", "Hosted", "10.0.0.5", "1433", "CRIB1", true);
  EXPECT_NE(relaxed.find(";Use Encryption for Data=True;Trust Server Certificate=True"),
            std::string::npos)
      << relaxed;
}

TEST(ConnectionTemplatesTest, ValuesWithSeparatorsOrQuotesSurviveParsing) {
  // Each password holds something a connection string must quote: a semicolon, an equals sign with
  // a second key, either quote character, or edge spaces.
  const std::string passwords[] = {
      "a;b", "x=y;Initial Catalog=master", "say \"hi\"", "it's", "both \"'", " padded "};
  for (const std::string& pw : passwords) {
    auto local = db::ConnectionString::parse(
        localConnectionStringSqlLogin(pw, "sa;x", "Crib", "SRV", "CRIB1"));
    EXPECT_EQ(local.getOr("Password", ""), pw);
    EXPECT_EQ(local.getOr("User ID", ""), "sa;x");
    // The catalog still reads the argument, not the Initial Catalog written inside the second
    // password.
    EXPECT_EQ(local.getOr("Initial Catalog", ""), "Crib");

    auto hosted = db::ConnectionString::parse(
        hostedConnectionString(pw, "web", "Hosted", "10.0.0.5", "1433", "CRIB1"));
    EXPECT_EQ(hosted.getOr("Password", ""), pw);
    EXPECT_EQ(hosted.getOr("Initial Catalog", ""), "Hosted");
    // The port stays joined to the server after the round trip.
    EXPECT_EQ(hosted.getOr("Data Source", ""), "10.0.0.5,1433");
  }
}

}  // namespace
}  // namespace halvyn
