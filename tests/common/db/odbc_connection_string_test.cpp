/*
 * Tests the mapping from an ADO-style connection string, parsed by ConnectionString::parse, to
 * ODBC connection text and settings for a named driver. Each kCases entry pairs an input with the
 * exact text expected, so both key order and values are checked. Host and port go into separate
 * Server and Port keys for FreeTDS but stay together for other drivers, and an odbc-sqlite: data
 * source becomes a SQLite3 file path. Other tests check the certificate settings of the hosted
 * template, the password and timeouts kept in ConnectTarget, inputs that are refused, and when
 * values get braces.
 */
#include "common/db/odbc/odbc_connection_string.h"

#include <gtest/gtest.h>

#include "common/connection_templates.h"
#include "common/db/database_error.h"

namespace halvyn::db::odbc {
namespace {

// The label for SCOPED_TRACE, the ADO input, the driver name and the exact ODBC text expected.
struct MappingCase {
  const char* label;
  const char* ado;
  const char* driver;
  const char* odbc;
};

// Provider, Persist Security Info and Use Procedure for Prepare are dropped. For FreeTDS,
// encryption False or unset gives Encryption=request and True gives require, and each FreeTDS text
// ends with TDS_Version and ClientCharset. Another driver gets Encrypt=no or yes instead, (local)
// becomes localhost, and a tcp: prefix is stripped. Integrated Security drops User ID for
// Trusted_Connection=Yes. The SQLite form joins the folder and the catalog into a .db path with
// NoCreat=1.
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
    {"hosted, another driver: encryption and the certificate check",
     "Password=pw;User ID=web;Data Source=web.example.com,1433;Use Encryption for Data=True;"
     "Trust Server Certificate=False",
     "ODBC Driver 18 for SQL Server",
     "Driver={ODBC Driver 18 for SQL Server};Server=web.example.com,1433;UID=web;PWD=pw;"
     "Encrypt=yes;TrustServerCertificate=no"},
    {"hosted, another driver, certificate trusted by setting",
     "Password=pw;User ID=web;Data Source=web.example.com,1433;Use Encryption for Data=True;"
     "Trust Server Certificate=True",
     "ODBC Driver 18 for SQL Server",
     "Driver={ODBC Driver 18 for SQL Server};Server=web.example.com,1433;UID=web;PWD=pw;"
     "Encrypt=yes;TrustServerCertificate=yes"},
    {"test form: a SQLite file, the port ignored",
     "Password=x;User ID=y;Initial Catalog=Hosted;Data Source=odbc-sqlite:/tmp/demo,0", "FreeTDS",
     "Driver={SQLite3};Database=/tmp/demo/Hosted.db;NoCreat=1;Timeout=5000"},
};

TEST(OdbcConnectionString, MapsAdoKeywordsToTheDriver) {
  for (const MappingCase& c : kCases) {
    SCOPED_TRACE(c.label);
    // The whole text is compared, so key order counts as well.
    EXPECT_EQ(mapConnectionString(ConnectionString::parse(c.ado), c.driver).text, c.odbc);
  }
}

// The hosted template requires encryption; FreeTDS checks the certificate of exactly that
// host (through its configuration file) unless the site trusts any certificate.
TEST(OdbcConnectionString, HostedConnectionRequiresEncryptionAndVerifiesTheCertificate) {
  struct Case {
    bool trust;
    bool verify;
    const char* tls_host;
  };
  // Without trust, the certificate is verified against the hosted host name; with trust, there is
  // no check and no host.
  for (const Case& c : {Case{false, true, "web.example.com"}, Case{true, false, ""}}) {
    const ConnectTarget t = mapConnectionString(
        ConnectionString::parse(hostedConnectionString("pw", "web", "Hosted", "web.example.com",
                                                       "1433", "CRIB1", c.trust)),
        "FreeTDS");
    EXPECT_NE(t.text.find(";Encryption=require;"), std::string::npos) << t.text;
    EXPECT_TRUE(t.encryption_required);
    EXPECT_EQ(t.verify_certificate, c.verify);
    EXPECT_EQ(t.tls_host, c.tls_host);
  }
  // The local connection keeps its behaviour: encryption if the server offers it.
  const ConnectTarget local = mapConnectionString(
      ConnectionString::parse(localConnectionStringSqlLogin("pw", "sa", "Crib", "SRV", "CRIB1")),
      "FreeTDS");
  EXPECT_NE(local.text.find(";Encryption=request;"), std::string::npos) << local.text;
  // The local template does not verify a certificate.
  EXPECT_FALSE(local.verify_certificate);
  EXPECT_EQ(local.tls_host, "");
}

TEST(OdbcConnectionString, KeepsPasswordForMaskingAndReadsTimeouts) {
  const ConnectTarget t = mapConnectionString(
      ConnectionString::parse(
          "Password=topsecret;User ID=sa;Data Source=h;Connect Timeout=3;Command Timeout=30000"),
      "FreeTDS");
  // The password is kept in the target as well as in the text.
  EXPECT_EQ(t.password, "topsecret");
  EXPECT_EQ(t.login_timeout, 3);
  EXPECT_EQ(t.query_timeout, 30000);
  // A server data source is not a SQLite file.
  EXPECT_FALSE(t.sqlite_file);
}

TEST(OdbcConnectionString, RefusesWhatTheDriverCannotTake) {
  // Refused in turn: a port with letters, no data source, a semicolon inside the SQLite path, and
  // a timeout that is not a number.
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
    // The message names the odbc-sqlite:FOLDER form to use instead.
    EXPECT_NE(std::string(e.what()).find("odbc-sqlite:FOLDER"), std::string::npos) << e.what();
  }
}

TEST(OdbcConnectionString, QuotesOnlyWhatNeedsIt) {
  // Plain text needs no braces, even with a space inside.
  EXPECT_EQ(quoteOdbcValue("plain value"), "plain value");
  EXPECT_EQ(quoteOdbcValue(" lead"), "{ lead}");
  // In ODBC braces a } is doubled; a { is not.
  EXPECT_EQ(quoteOdbcValue("a}b{c"), "{a}}b{c}");
  EXPECT_EQ(quoteOdbcValue("x=y"), "{x=y}");
  // FreeTDS reads a braced value verbatim up to the first "};".
  EXPECT_EQ(quoteFreeTdsValue("a}b"), "{a}b}");
  // The braced value ends "}}", which contains no "};", so it is still read whole.
  EXPECT_EQ(quoteFreeTdsValue("ends}"), "{ends}}");
  EXPECT_EQ(quoteFreeTdsValue("a;b"), "{a;b}");
  // "a};b" cannot be braced, since the reader would stop at its "};".
  EXPECT_THROW(quoteFreeTdsValue("a};b"), DatabaseError);
}

}  // namespace
}  // namespace halvyn::db::odbc
