#pragma once

#include <string>

namespace halvyn {

// Writes an error entry with `text` to the Windows event log (Application, source "Halvyn").
// Never throws; a log that cannot be written is ignored (the exception log has the line).
void writeEventLogError(const std::string& text);

}  // namespace halvyn
