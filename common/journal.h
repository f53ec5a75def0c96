#pragma once

#include <string>

namespace halvyn {

// Lines for the system journal, written to stderr. When stderr is the journal's stream
// (JOURNAL_STREAM names its device and inode, as systemd sets it), each line carries the
// sd-daemon priority prefix "<N>" so the journal files it at that level; on a terminal or in a
// file the line is written plain.
enum class JournalPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Writes one line (line breaks inside become blanks) in a single write; never throws.
void journalLine(JournalPriority priority, const std::string& text);

// The line as it goes to stderr, with or without the prefix.
std::string journalText(JournalPriority priority, const std::string& text, bool prefixed);

// True when stderr is connected to the journal.
bool stderrIsJournal();

}  // namespace halvyn
