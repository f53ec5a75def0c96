/*
 * Owns ODBC handles and turns failed ODBC calls into DatabaseError exceptions that carry the
 * driver's diagnostics. A Handle allocates under a parent, frees itself on destruction or reset,
 * and on move leaves the source null, so each native handle is freed exactly once. check() reads
 * every diagnostic record of the handle that failed, joins them, and masks the connection's secret
 * before throwing. readDiagnostics goes through api::diagnosticRecord, so message text arrives as
 * UTF-8 on every platform.
 */
#include "common/db/odbc/odbc_handle.h"

#include <utility>

#include "common/db/database_error.h"
#include "common/db/odbc/odbc_platform.h"

namespace halvyn::db::odbc {

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
  if (SQL_SUCCEEDED(rc)) return;
  handle_ = SQL_NULL_HANDLE;
  std::string message = "ODBC: cannot allocate a handle";
  if (parent != SQL_NULL_HANDLE) {
    // The child never came into being, so its diagnostics sit on the parent. A statement's parent
    // is a connection, and any other child here has an environment parent. An environment has a
    // null parent, so its failure carries no driver text.
    const SQLSMALLINT parent_type = type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
    const Diagnostics d = readDiagnostics(parent_type, parent);
    if (!d.text.empty()) message += ": " + d.text;
  }
  throw DatabaseError(message);
}

Handle::~Handle() { reset(); }

// The source is left null, so its destructor frees nothing.
Handle::Handle(Handle&& other) noexcept
    : type_(other.type_), handle_(std::exchange(other.handle_, SQLHANDLE{})) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  // Without this test a self-move would free the very handle it then keeps.
  if (this != &other) {
    reset();
    type_ = other.type_;
    handle_ = std::exchange(other.handle_, SQLHANDLE{});
  }
  return *this;
}

void Handle::reset() noexcept {
  // A default-constructed or moved-from handle is null and has nothing to free.
  if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  handle_ = SQL_NULL_HANDLE;
}

Diagnostics readDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostics out;
  // Records are numbered from 1, and the loop stops at the first call that fails, usually
  // SQL_NO_DATA once the records run out. At most 63 records are read.
  for (SQLSMALLINT i = 1; i < 64; ++i) {
    std::string state, message;
    const SQLRETURN rc = api::diagnosticRecord(type, handle, i, state, message);
    if (!SQL_SUCCEEDED(rc)) break;
    if (out.sqlstate.empty()) out.sqlstate = state;
    if (!out.text.empty()) out.text += "; ";
    out.text += "[" + state + "] " + message;
  }
  return out;
}

std::string maskSecret(std::string text, std::string_view secret) {
  if (secret.size() < 4) return text;
  // The search resumes 4 characters past the match, just after the inserted "****". For example,
  // "pw=abcdef abcdef" with secret "abcdef" becomes "pw=**** abcdef", and the next search from
  // index 7 finds the second copy at index 8.
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4))
    text.replace(at, secret.size(), "****");
  return text;
}

void check(SQLRETURN rc, const Handle& handle, std::string_view what, std::string_view secret,
           bool no_data_ok) {
  if (SQL_SUCCEEDED(rc) || (no_data_ok && rc == SQL_NO_DATA)) return;
  Diagnostics d = readDiagnostics(handle.type(), handle.get());
  // This applies when the driver left no record. For example, rc -2 gives "ODBC call failed with
  // return code -2".
  if (d.text.empty()) d.text = "ODBC call failed with return code " + std::to_string(rc);
  // Masking runs on the joined text, so the secret is hidden in `what` as well as in the driver's
  // words.
  throw DatabaseError(maskSecret(std::string(what) + ": " + d.text, secret), d.sqlstate);
}

}  // namespace halvyn::db::odbc
