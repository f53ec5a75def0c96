#pragma once

// Private to the ODBC engine: the vendor headers stay inside common/db/odbc/.

#ifdef _WIN32
#include <windows.h>  // the Windows ODBC headers build on its types
#endif
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

namespace halvyn::db::odbc {

// One ODBC handle (environment, connection or statement), freed by its destructor. Moves, never
// copies. A connection handle is not disconnected here: the engine does that first.
class Handle {
 public:
  Handle() = default;
  // Allocates a handle of `type` under `parent` (SQL_NULL_HANDLE for an environment).
  // Throws DatabaseError when the driver manager refuses.
  Handle(SQLSMALLINT type, SQLHANDLE parent);
  ~Handle();
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
  void reset() noexcept;

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// Every diagnostic record of a handle, as "[SQLSTATE] message" lines joined by "; ", and the
// SQLSTATE of the first record.
struct Diagnostics {
  std::string text;
  std::string sqlstate;
};
Diagnostics readDiagnostics(SQLSMALLINT type, SQLHANDLE handle);

// Replaces every occurrence of `secret` in `text` by "****" (secrets shorter than four
// characters are left alone: masking them would garble the driver's words).
std::string maskSecret(std::string text, std::string_view secret);

// Throws DatabaseError carrying the handle's diagnostics when `rc` is neither SQL_SUCCESS nor
// SQL_SUCCESS_WITH_INFO (nor SQL_NO_DATA when `no_data_ok`). `what` names the failed step;
// `secret` is masked out of the text.
void check(SQLRETURN rc, const Handle& handle, std::string_view what, std::string_view secret = {},
           bool no_data_ok = false);

}  // namespace halvyn::db::odbc
