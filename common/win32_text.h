#pragma once

#include <string>

namespace halvyn::win32 {

// The Windows API speaks UTF-16; the programs keep text as UTF-8.
std::wstring toWide(const std::string& utf8);
std::string fromWide(const std::wstring& utf16);
std::string fromWide(const wchar_t* utf16, std::size_t length);

// The system's message for a Win32 error code, on one line, with the code.
std::string errorText(unsigned long code);

}  // namespace halvyn::win32
