#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "service/Main.h"
#include "tests/support/service_fixture.h"

namespace halvyn::testing {

// A site whose service has done its start-up pass, ready for upload passes: the embedded crib
// and hosted databases without sample rows, so each test sees only the rows it writes. Tables
// a test creates must exist before start() (the table lists are read there).
class UploadSite {
 public:
  UploadSite() : site_(Options()) {}
  explicit UploadSite(ServiceSite::Options options) : site_(std::move(options)) {}

  static ServiceSite::Options Options() {
    ServiceSite::Options options;
    options.sample_data = false;
    return options;
  }

  void start() {
    site_.start();
    ASSERT_TRUE(service().exitCode() == 0 && !service().idle()) << site_.log();
    // Nothing is left pending by the databases' own rows.
    local("Update Company set ASPProcessed = 1");
    // Every cycle after the first starts on a freshly opened local connection (the cycle closes
    // it at its end); start so here, not on statements prepared before the schema upkeep.
    service().LocalConnection.close();
    service().AssignConnection();
  }

  THalvyn& service() { return site_.service(); }
  ServiceSite& site() { return site_; }

  // One upload pass with freshly built hosted working objects, as the cycle runs it.
  void upload() {
    service().resetado();
    service().LocalToServer();
  }

  void local(const std::string& sql) { site_.local()->execute(sql); }
  void hosted(const std::string& sql) { site_.hosted()->execute(sql); }
  std::string localScalar(const std::string& sql) { return site_.localScalar(sql); }
  std::string hostedScalar(const std::string& sql) { return site_.hostedScalar(sql); }
  std::string log() const { return site_.log(); }

  // The crib filter as the cycle sets it from [Sync] CurrentCrib and [Station] StationNo.
  void filterCribs(const std::string& crib_list) {
    service().synchcurrentcrib = true;
    service().currentcrib = crib_list;
  }

 private:
  ServiceSite site_;
};

}  // namespace halvyn::testing
