#pragma once

#include <string>

namespace halvyn {

// Scrambling of stored passwords and hosted credentials. Text is UTF-8 in the program; it is
// converted to Windows-1252 bytes, each byte raised (Crypt) or lowered (DeCrypt) by one constant
// modulo 256, and converted back. Length in characters is kept; "" stays "".
// DeCrypt(Crypt(t)) == t for every text that Windows-1252 can represent.
//
// Crypt throws std::invalid_argument when the text holds a character that Windows-1252 cannot
// represent (it would not come back). DeCrypt never throws: such characters, and malformed
// UTF-8, read as '?', as the Windows conversion gives them.
std::string Crypt(const std::string& text);
std::string DeCrypt(const std::string& text);

}  // namespace halvyn
