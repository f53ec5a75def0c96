#include "common/db/odbc/odbc_connection_string.h"

#include <gtest/gtest.h>

#include "common/db/database_error.h"

namespace halvyn::db::odbc {
namespace {

struct MappingCase {
  const char* label;
  const char* ado;
  const char* driver;
  const char* odbc;
};

const MappingCase kCases[] = {
    {"SQL login; password with ';', '=', quotes and a brace",
     "Provider=SQLOLEDB.1;Password=\"p;w=d'\"\"}x\";Persist Security Info=True;User ID=sa;"
     "Initial Catalog=Crib;Data Source=10.0.0.5,1433;Use Procedure for Prepare=1;"
     "Application Name=Halvyn;Workstation ID=CRIB1;Use Encryption for Data=False",
     "FreeTDS",
     "Driver={FreeTDS};Server=10.0.0.5;Port=1433;Database=Crib;UID=sa;PWD={p;w=d'\"}x};"
     "APP=Halvyn;WSID=CRIB1;Encryption=request;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"Windows authentication, server without port",
     "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;User ID=admin;"
     "Initial Catalog=Crib;Data Source=CRIBSRV\\SQLEXPRESS;Application Name=Halvyn;"
     "Workstation ID=CRIB1;Use Encryption for Data=False",
     "FreeTDS",
     "Driver={FreeTDS};Server=CRIBSRV\\SQLEXPRESS;Database=Crib;Trusted_Connection=Yes;"
     "APP=Halvyn;WSID=CRIB1;Encryption=request;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"hosted, no application name, encryption required",
     "Provider=SQLOLEDB.1;Password=pw;User ID=web;Initial Catalog=Hosted;"
     "Data Source=host.example.com,14330;Workstation ID=A B;Use Encryption for Data=true",
     "FreeTDS",
     "Driver={FreeTDS};Server=host.example.com;Port=14330;Database=Hosted;UID=web;PWD=pw;"
     "WSID=A B;Encryption=require;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"another driver takes host,port in Server and Encrypt",
     "Password=pw;User ID=sa;Initial Catalog=Crib;Data Source=(local),1433;"
     "Use Encryption for Data=False",
     "ODBC Driver 18 for SQL Server",
     "Driver={ODBC Driver 18 for SQL Server};Server=localhost,1433;Database=Crib;UID=sa;PWD=pw;"
     "Encrypt=no"},
    {"ODBC spellings of the keywords",
     "Server=tcp:db1,1433;Database=Crib;UID=sa;PWD=pw;WSID=CRIB1;APP=Halvyn", "FreeTDS",
     "Driver={FreeTDS};Server=db1;Port=1433;Database=Crib;UID=sa;PWD=pw;APP=Halvyn;WSID=CRIB1;"
     "Encryption=request;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"test form: a SQLite file, the port ignored",
     "Password=x;User ID=y;Initial Catalog=Hosted;Data Source=odbc-sqlite:/tmp/demo,0", "FreeTDS",
     "Driver={SQLite3};Database=/tmp/demo/Hosted.db;NoCreat=1;Timeout=5000"},
};

TEST(OdbcConnectionString, MapsAdoKeywordsToTheDriver) {
  for (const MappingCase& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(mapConnectionString(ConnectionString::parse(c.ado), c.driver).text, c.odbc);
  }
}

TEST(OdbcConnectionString, KeepsPasswordForMaskingAndReadsTimeouts) {
  const ConnectTarget t = mapConnectionString(
      ConnectionString::parse(
          "Password=topsecret;User ID=sa;Data Source=h;Connect Timeout=3;Command Timeout=30000"),
      "FreeTDS");
  EXPECT_EQ(t.password, "topsecret");
  EXPECT_EQ(t.login_timeout, 3);
  EXPECT_EQ(t.query_timeout, 30000);
  EXPECT_FALSE(t.sqlite_file);
}

TEST(OdbcConnectionString, RefusesWhatTheDriverCannotTake) {
  for (const char* ado : {"Data Source=host,14x3", "Initial Catalog=Crib",
                          "Data Source=\"odbc-sqlite:/tmp/a;b\";Initial Catalog=Crib",
                          "Data Source=h;Command Timeout=soon"}) {
    SCOPED_TRACE(ado);
    EXPECT_THROW(mapConnectionString(ConnectionString::parse(ado), "FreeTDS"), DatabaseError);
  }
  // A file driver given a server address: refused, naming the way out.
  try {
    mapConnectionString(ConnectionString::parse("Data Source=10.0.0.5,1433;Initial Catalog=Crib"),
                        "SQLite3");
    ADD_FAILURE() << "a SQLite driver with a network address was accepted";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("odbc-sqlite:FOLDER"), std::string::npos) << e.what();
  }
}

TEST(OdbcConnectionString, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(quoteOdbcValue("plain value"), "plain value");
  EXPECT_EQ(quoteOdbcValue(" lead"), "{ lead}");
  EXPECT_EQ(quoteOdbcValue("a}b{c"), "{a}}b{c}");
  EXPECT_EQ(quoteOdbcValue("x=y"), "{x=y}");
  // FreeTDS reads a braced value verbatim up to the first "};".
  EXPECT_EQ(quoteFreeTdsValue("a}b"), "{a}b}");
  EXPECT_EQ(quoteFreeTdsValue("ends}"), "{ends}}");
  EXPECT_EQ(quoteFreeTdsValue("a;b"), "{a;b}");
  EXPECT_THROW(quoteFreeTdsValue("a};b"), DatabaseError);
}

}  // namespace
}  // namespace halvyn::db::odbc
