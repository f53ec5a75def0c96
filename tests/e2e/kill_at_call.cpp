// A preload library for the kill harness: counts the calls into libsqlite3 that touch a
// database (sqlite3_exec, and sqlite3_step when it starts a statement rather than fetches the
// next row of one already running) and kills its own process with SIGKILL just before
// call number HALVYN_KILL_AT_CALL, so that every earlier call has completed and this one has
// not started; the database file and the statement of that call go first to the file
// HALVYN_KILL_NOTE_FILE when set. Without HALVYN_KILL_AT_CALL (or 0) it only counts; at a
// normal exit the count goes to the file HALVYN_CALL_COUNT_FILE when set, and with
// HALVYN_CALL_LOG_FILE every call is listed as it comes. The product code is
// not touched: the harness starts the real service binary with LD_PRELOAD naming this library.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

struct sqlite3;
struct sqlite3_stmt;

namespace {

std::atomic<long> calls{0};

long killAt() {
  static const long at = [] {
    const char* text = std::getenv("HALVYN_KILL_AT_CALL");
    return text ? std::atol(text) : 0L;
  }();
  return at;
}

template <typename Fn>
Fn next(const char* name) {
  void* symbol = ::dlsym(RTLD_NEXT, name);
  if (!symbol) {
    std::fprintf(stderr, "kill_at_call: %s not found\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}

// "file: statement" of a call, as the note and the log show it.
void describe(std::FILE* out, sqlite3* db, const char* sql) {
  using Filename = const char* (*)(sqlite3*, const char*);
  static const Filename filename = next<Filename>("sqlite3_db_filename");
  const char* file = db ? filename(db, "main") : nullptr;
  std::fprintf(out, "%s: %s\n", file ? file : "?", sql ? sql : "?");
}

void writeNote(sqlite3* db, const char* sql) {
  const char* path = std::getenv("HALVYN_KILL_NOTE_FILE");
  if (!path) return;
  if (std::FILE* out = std::fopen(path, "w")) {
    describe(out, db, sql);
    std::fclose(out);
  }
}

// With HALVYN_CALL_LOG_FILE set, every call is listed there with its number.
void logCall(long n, sqlite3* db, const char* sql) {
  static std::FILE* log = [] {
    const char* path = std::getenv("HALVYN_CALL_LOG_FILE");
    return path ? std::fopen(path, "w") : nullptr;
  }();
  if (!log) return;
  std::fprintf(log, "%ld ", n);
  describe(log, db, sql);
  std::fflush(log);
}

// Counts one call; the one numbered HALVYN_KILL_AT_CALL never starts.
void countCall(sqlite3* db, const char* sql) {
  const long n = ++calls;
  logCall(n, db, sql);
  if (n != killAt()) return;
  writeNote(db, sql);
  ::kill(::getpid(), SIGKILL);
}

__attribute__((destructor)) void reportCount() {
  const char* path = std::getenv("HALVYN_CALL_COUNT_FILE");
  if (!path) return;
  if (std::FILE* out = std::fopen(path, "w")) {
    std::fprintf(out, "%ld\n", calls.load());
    std::fclose(out);
  }
}

}  // namespace

extern "C" {

int sqlite3_step(sqlite3_stmt* statement) {
  using Fn = int (*)(sqlite3_stmt*);
  using Sql = const char* (*)(sqlite3_stmt*);
  using Handle = sqlite3* (*)(sqlite3_stmt*);
  static const Fn real = next<Fn>("sqlite3_step");
  static const Sql sql = next<Sql>("sqlite3_sql");
  static const Handle handle = next<Handle>("sqlite3_db_handle");
  using Busy = int (*)(sqlite3_stmt*);
  static const Busy busy = next<Busy>("sqlite3_stmt_busy");
  // A step that fetches the next row of a running statement is not a call of its own.
  if (!busy(statement)) countCall(handle(statement), sql(statement));
  return real(statement);
}

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                 void* context, char** error) {
  using Fn = int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
  static const Fn real = next<Fn>("sqlite3_exec");
  countCall(db, sql);
  return real(db, sql, callback, context, error);
}

}  // extern "C"
