// A preload library for the kill harness. It counts the calls into libsqlite3 that touch a
// database: sqlite3_exec, and sqlite3_step when it starts a statement (not when it fetches the
// next row of one already running). Environment:
//   HALVYN_KILL_AT_CALL=N     SIGKILL to its own process just before call N, so every earlier
//                             call has completed and this one has not started
//   HALVYN_KILL_NOTE_FILE     the killing call's description goes there first
//   HALVYN_CALL_COUNT_FILE    the count of calls goes there at a normal exit
//   HALVYN_CALL_LOG_FILE      every call goes there as it comes: "N r|w file: statement" on
//                             one line ("w": the call can change a database or end a
//                             transaction; only after one of those can a kill find the
//                             databases in a state of their own)
// The product code is not touched: the harness starts the real service binary with LD_PRELOAD
// naming this library.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

struct sqlite3;
struct sqlite3_stmt;

namespace {

std::atomic<long> calls{0};

template <typename Fn>
Fn next(const char* name) {
  void* symbol = ::dlsym(RTLD_NEXT, name);
  if (!symbol) {
    std::fprintf(stderr, "kill_at_call: %s not found\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}

long killAt() {
  static const long at = [] {
    const char* text = std::getenv("HALVYN_KILL_AT_CALL");
    return text ? std::atol(text) : 0L;
  }();
  return at;
}

// BEGIN, COMMIT, END, ROLLBACK, SAVEPOINT, RELEASE: read-only to SQLite, but a commit is
// where the changes before it become lasting.
bool controlsTransaction(const char* sql) {
  if (!sql) return false;
  while (*sql == ' ' || *sql == '\n' || *sql == '\t' || *sql == '\r') ++sql;
  for (const char* word : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"}) {
    std::size_t i = 0;
    while (word[i] && std::toupper(static_cast<unsigned char>(sql[i])) == word[i]) ++i;
    if (!word[i]) return true;
  }
  return false;
}

// "file: statement" on one line.
void describe(std::FILE* out, sqlite3* db, const char* sql) {
  using Filename = const char* (*)(sqlite3*, const char*);
  static const Filename filename = next<Filename>("sqlite3_db_filename");
  const char* file = db ? filename(db, "main") : nullptr;
  std::fprintf(out, "%s: ", file ? file : "?");
  for (const char* c = sql ? sql : "?"; *c; ++c)
    std::fputc(*c == '\n' || *c == '\r' ? ' ' : *c, out);
  std::fputc('\n', out);
}

void writeNote(sqlite3* db, const char* sql) {
  const char* path = std::getenv("HALVYN_KILL_NOTE_FILE");
  if (!path) return;
  if (std::FILE* out = std::fopen(path, "w")) {
    describe(out, db, sql);
    std::fclose(out);
  }
}

void logCall(long n, bool writes, sqlite3* db, const char* sql) {
  static std::FILE* log = [] {
    const char* path = std::getenv("HALVYN_CALL_LOG_FILE");
    return path ? std::fopen(path, "w") : nullptr;
  }();
  if (!log) return;
  std::fprintf(log, "%ld %c ", n, writes ? 'w' : 'r');
  describe(log, db, sql);
  std::fflush(log);
}

// Counts one call; the one numbered HALVYN_KILL_AT_CALL never starts.
void countCall(bool writes, sqlite3* db, const char* sql) {
  const long n = ++calls;
  logCall(n, writes, db, sql);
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
  using Test = int (*)(sqlite3_stmt*);
  static const Fn real = next<Fn>("sqlite3_step");
  static const Sql sql = next<Sql>("sqlite3_sql");
  static const Handle handle = next<Handle>("sqlite3_db_handle");
  static const Test busy = next<Test>("sqlite3_stmt_busy");
  static const Test readonly = next<Test>("sqlite3_stmt_readonly");
  if (!busy(statement)) {
    const char* text = sql(statement);
    countCall(!readonly(statement) || controlsTransaction(text), handle(statement), text);
  }
  return real(statement);
}

// Counted as a write: its text may hold any statement.
int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                 void* context, char** error) {
  using Fn = int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
  static const Fn real = next<Fn>("sqlite3_exec");
  countCall(true, db, sql);
  return real(db, sql, callback, context, error);
}

}  // extern "C"
