#include "schema/embedded_databases.h"

#include <random>
#include <stdexcept>

#include "common/crypt.h"
#include "schema/embedded_sql.h"
#include "schema/procedures.h"
#include "schema/sqlite_file.h"
#include "schema/web_triggers.h"

namespace halvyn::schema {
namespace {

constexpr const char* kSharedTables = "synchronised_tables.sql";

std::string randomPassword() {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device device;
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[pick(device)];
  return password;
}

// Creates the shared tables, then the side's own objects, then gives every shared table the
// side's pending flag as its last column.
void createTables(SqliteFile& db, const std::string& side_file, const std::string& flag) {
  db.exec(embeddedText(kSharedTables), "create the shared tables");
  std::vector<std::string> shared = db.tableNames();
  db.exec(embeddedText(side_file), "run " + side_file);
  for (const std::string& table : shared) {
    db.exec("ALTER TABLE \"" + table + "\" ADD " + flag + " bit NOT NULL DEFAULT 0",
            "add " + flag + " to " + table);
  }
}

// Sample rows start in step with the other side: nothing pending.
void loadSample(SqliteFile& db, const std::string& side_sample, const std::string& flag) {
  db.exec(embeddedText("sample_data.sql"), "load the sample data");
  db.exec(embeddedText(side_sample), "load " + side_sample);
  for (const std::string& table : db.tableNames()) {
    for (const std::string& column : db.columnNames(table)) {
      if (column == flag) {
        db.exec("UPDATE \"" + table + "\" SET " + flag + " = 1", "mark " + table + " in step");
      }
    }
  }
}

// Names the credential, never its value, when it cannot be scrambled.
std::string scrambled(const std::string& text, const std::string& what) {
  try {
    return Crypt(text);
  } catch (const std::exception& e) {
    throw std::runtime_error("store the hosted " + what + ": " + e.what());
  }
}

// The configuration program's form: scrambled, in every Company row; a row is made when the
// sample brought none, as the service cannot start without one. It is marked as sent: the
// credentials are for this site only.
void storeCredentials(SqliteFile& db, const LocalOptions& options) {
  std::string password =
      options.hosted_password.empty() ? randomPassword() : options.hosted_password;
  std::vector<std::string> values = {scrambled(options.hosted_database, "database name"),
                                     scrambled(options.hosted_login, "login"),
                                     scrambled(password, "password")};
  db.run("INSERT INTO Company (ASPProcessed) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM Company)", {},
         "create the Company row");
  db.run("UPDATE Company SET ASPDataBaseName = ?, ASPLoginName = ?, ASPPassword = ?", values,
         "store the hosted credentials");
}

void registerComputers(SqliteFile& db, const std::vector<std::string>& computers) {
  for (const std::string& name : computers) {
    db.run("INSERT INTO Control (ComputerName) VALUES (?)", {name}, "register " + name);
  }
}

}  // namespace

void createLocalDatabase(const std::string& path, const LocalOptions& options) {
  SqliteFile db(path);
  createTables(db, "local.sql", "ASPProcessed");
  installProcedures(db, "procedures/local/");
  if (options.sample_data) loadSample(db, "local_sample.sql", "ASPProcessed");
  storeCredentials(db, options);
  db.commit();
}

void createHostedDatabase(const std::string& path, const HostedOptions& options) {
  SqliteFile db(path);
  createTables(db, "hosted.sql", "Processed");
  installProcedures(db, "procedures/hosted/", options.web_triggers);
  if (options.sample_data) loadSample(db, "hosted_sample.sql", "Processed");
  registerComputers(db, options.computers);
  // Last, so that the sample rows queue nothing.
  if (options.web_triggers) createWebTriggers(db);
  db.commit();
}

std::vector<std::string> sharedTableNames() {
  std::vector<std::string> names;
  std::string text = embeddedText(kSharedTables);
  const std::string marker = "CREATE TABLE ";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    at += marker.size();
    names.push_back(text.substr(at, text.find_first_of(" (", at) - at));
  }
  return names;
}

}  // namespace halvyn::schema
