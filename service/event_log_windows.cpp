/*
 * Opens the event source for each call, reports the text converted to a wide string as the entry's
 * one string, then closes the source.
 */
#include <windows.h>

#include "common/win32_text.h"
#include "service/event_log.h"

namespace halvyn {

void writeEventLogError(const std::string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, L"Halvyn");
  if (!source) return;
  const std::wstring wide = win32::toWide(text);
  const wchar_t* strings[] = {wide.c_str()};
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace halvyn
