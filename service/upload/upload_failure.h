#pragma once

#include <exception>
#include <string>

#include "common/db/dataset.h"
#include "service/Main.h"

namespace halvyn {

// The RecordID of the dataset's current row as text, "?" when there is none (for log lines).
std::string CurrentRecordId(db::Dataset& rows) noexcept;

// Writes a failed upload step to the exception log ("Upload <step>") and, when reset is true,
// performs the connection reset. Never throws.
void UploadFailed(THalvyn& module, const std::string& step, const std::string& message,
                  bool reset = true) noexcept;

// The message of the exception in flight (inside a catch block).
std::string CurrentErrorMessage() noexcept;

}  // namespace halvyn
