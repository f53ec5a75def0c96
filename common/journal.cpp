/*
 * Writes log lines to stderr and adds the journal's priority prefix only when stderr is the
 * systemd journal stream. stderrIsJournal decides this, journalText builds the line, and
 * journalLine sends it.
 */
#include "common/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace halvyn {

bool stderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  // JOURNAL_STREAM holds "device:inode"; any other form means stderr is not the journal.
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

std::string journalText(JournalPriority priority, const std::string& text, bool prefixed) {
  std::string line;
  if (prefixed) line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  // Trailing breaks are dropped so they do not become a trailing blank, and inner ones become
  // spaces: "a\nb\n" at Error gives "<3>a b\n".
  std::string body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  for (char c : body) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line + "\n";
}

void journalLine(JournalPriority priority, const std::string& text) {
  try {
    // This is checked on the first call only, so redirecting stderr later does not change it.
    static const bool prefixed = stderrIsJournal();
    const std::string line = journalText(priority, text, prefixed);
    // One write per line: lines never interleave with another writer's.
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
  } catch (...) {
  }
}

}  // namespace halvyn
