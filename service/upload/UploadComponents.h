#pragma once

#include "common/db/command.h"
#include "common/db/connection.h"
#include "common/db/dataset.h"

namespace halvyn {

// Local components of the upload, bound to the service's local connection.
struct UploadComponents {
  explicit UploadComponents(db::Connection& local) : local_(local) {}

 private:
  db::Connection& local_;
};

}  // namespace halvyn
