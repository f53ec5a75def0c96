#include <windows.h>

#include "common/host_name.h"
#include "common/win32_text.h"

namespace halvyn {

// The NetBIOS name, as Windows shows it (the name the hosted Control table knows).
std::string hostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return {};
  return win32::fromWide(name, size);
}

}  // namespace halvyn
