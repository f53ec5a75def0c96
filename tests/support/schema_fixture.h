#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "schema/embedded_databases.h"
#include "tests/support/temp_dir.h"

namespace halvyn::testing {

// The two embedded databases, built in a temporary folder as Crib.db and Hosted.db, reached
// through the data-access layer. The hosted connection names its workstation, which is what
// host_name() returns to the triggers: "WEB" plays the web product, "CRIB1" a site's upload.
class SchemaTest : public ::testing::Test {
 protected:
  void build(const schema::LocalOptions& local = {}, const schema::HostedOptions& hosted = {});

  std::string localPath() const { return dir.file("Crib.db"); }
  std::string hostedPath() const { return dir.file("Hosted.db"); }
  std::unique_ptr<db::Connection> local();
  std::unique_ptr<db::Connection> hosted(const std::string& workstation = "WEB");

  // The rows of a query as text, one string per row with the columns joined by '|'.
  static std::vector<std::string> rows(db::Connection& conn, const std::string& sql);
  static std::string scalar(db::Connection& conn, const std::string& sql);

  TempDir dir;
};

}  // namespace halvyn::testing
