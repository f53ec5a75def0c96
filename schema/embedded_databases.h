#pragma once

#include <string>
#include <vector>

namespace halvyn::schema {

// The local crib database. Its Company row holds the hosted credentials, scrambled with
// halvyn::Crypt, as the configuration program stores them.
struct LocalOptions {
  // The sample cribs, items, bins, employees and history, all marked as already sent. Without
  // it the tables are empty apart from the one Company row that carries the credentials.
  bool sample_data = true;
  std::string hosted_database = "Hosted";  // ASPDataBaseName: the hosted Initial Catalog
  std::string hosted_login = "halvyn";     // ASPLoginName
  std::string hosted_password;             // ASPPassword; empty: a random one is chosen
};

// The hosted database, playing the web product's part.
struct HostedOptions {
  // The same sample rows as the local side, all marked as already applied.
  bool sample_data = true;
  // The triggers that queue Outbox rows for every registered computer but the one whose own
  // connection made the change. They call host_name(), which only the embedded engine
  // provides (see host_name.h); leave them out for a database reached through ODBC. The
  // renumbering procedures then queue no rename rows either.
  bool web_triggers = true;
  // The client computers registered in Control; each gets its own Outbox rows.
  std::vector<std::string> computers = {"CRIB1", "CRIB2"};
};

// Create the database file at `path` with every table, view and procedure, and the options'
// rows. Throws std::runtime_error naming the step that failed; the file already existing is
// such a failure and leaves it untouched. A failed build leaves no file behind. The file is
// readable by its owner only (it holds credentials).
void createLocalDatabase(const std::string& path, const LocalOptions& options = {});
void createHostedDatabase(const std::string& path, const HostedOptions& options = {});

// Names of the tables that both databases share column for column, in creation order. Each
// carries ASPProcessed locally and Processed on the hosted side. Company, ALIAS and Schedules
// are synchronised too but differ between the two sides.
std::vector<std::string> sharedTableNames();

}  // namespace halvyn::schema
