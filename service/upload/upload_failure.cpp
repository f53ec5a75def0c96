/*
 * Helpers for the upload's catch blocks. Each one catches what it could raise itself, so trouble
 * while logging or resetting never escapes into the handler.
 */
#include "service/upload/upload_failure.h"

#include "common/exception_log.h"

namespace halvyn {

std::string CurrentRecordId(db::Dataset& rows) noexcept {
  try {
    // "?" when the dataset is closed, past its last row, or has no RecordID field.
    if (!rows.active() || rows.eof()) return "?";
    db::Field* id = rows.findField("RecordID");
    return id ? id->asString() : "?";
  } catch (...) {
    return "?";
  }
}

void UploadFailed(THalvyn& module, const std::string& step, const std::string& message,
                  bool reset) noexcept {
  ExceptionLog::write("Upload " + step, message);
  if (!reset) return;
  try {
    module.ResetCon();
  } catch (...) {
    ExceptionLog::write("Upload " + step, "connection reset failed");
  }
}

std::string CurrentErrorMessage() noexcept {
  try {
    // Rethrows the exception in flight to read its message; with none in flight, this throw calls
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace halvyn
