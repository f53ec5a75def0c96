#pragma once

#include "common/db/command.h"
#include "common/db/connection.h"
#include "common/db/dataset.h"

namespace halvyn {

// Local components of the download, bound to the service's local connection.
struct DownloadComponents {
  explicit DownloadComponents(db::Connection& local) : local_(local) {}

 private:
  db::Connection& local_;
};

}  // namespace halvyn
