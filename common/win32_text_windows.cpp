/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code-page calls, and turns error codes
 * into one-line messages.
 */
#include <windows.h>

#include "common/win32_text.h"

namespace halvyn::win32 {

std::wstring toWide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call, made without a buffer, returns the length needed. The second call fills a
  // string of exactly that length.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string fromWide(const wchar_t* utf16, std::size_t length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::string fromWide(const std::wstring& utf16) { return fromWide(utf16.data(), utf16.size()); }

std::string errorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n ? fromWide(buffer, n) : std::string();
  if (buffer) LocalFree(buffer);
  // System messages end with a period and a line break, so code 5's "Access is denied.\r\n"
  // becomes "Access is denied (5)".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "system error";
  return text + " (" + std::to_string(code) + ")";
}

}  // namespace halvyn::win32
