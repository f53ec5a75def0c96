/*
 * Gives one SQLite connection the function host_name(). The connection holds its own heap copy of
 * the workstation name; hostName returns it on each call, and deleteName frees it when SQLite
 * drops the function.
 */
#include "schema/host_name.h"

#include <sqlite3.h>

#include <stdexcept>

namespace halvyn::schema {
namespace {

void hostName(sqlite3_context* context, int, sqlite3_value**) {
  const auto* name = static_cast<const std::string*>(sqlite3_user_data(context));
  // SQLITE_TRANSIENT makes SQLite copy the text into the result rather than keep a pointer into
  // the string.
  sqlite3_result_text(context, name->c_str(), static_cast<int>(name->size()), SQLITE_TRANSIENT);
}

void deleteName(void* p) { delete static_cast<std::string*>(p); }

}  // namespace

void registerHostName(sqlite3* db, const std::string& workstation) {
  auto* name = new std::string(workstation);
  // SQLite calls deleteName on failure too, so the string never leaks.
  if (sqlite3_create_function_v2(db, "host_name", 0, SQLITE_UTF8, name, hostName, nullptr, nullptr,
                                 deleteName) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot register host_name(): ") + sqlite3_errmsg(db));
  }
}

}  // namespace halvyn::schema
