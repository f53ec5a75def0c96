#include "common/crypt.h"

#include <stdexcept>

namespace halvyn {

namespace {

// 255, one down. Every constant turns some printable character into a control character; this
// is the one under which none turns into NUL or a line break, either of which would cut the
// scrambled value short in an INI file, a C string or an SQL text.
constexpr unsigned char kScrambleConstant = 0xFF;

// Windows-1252 bytes 0x80..0x9F. The five bytes that 1252 leaves undefined map to the C1
// control characters of the same number, as Windows' own conversion does, so that a scrambled
// byte landing on one of them still converts back.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t fromCp1252(unsigned char byte) {
  return (byte >= 0x80 && byte <= 0x9F) ? kHighControls[byte - 0x80] : byte;
}

// The 1252 byte of a code point; nothing when the code page cannot represent it.
int toCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == cp) return 0x80 + i;
  }
  return -1;
}

// Decodes one UTF-8 sequence at text[pos] and advances past it; false (having skipped one
// byte) when the sequence is malformed or overlong.
bool decodeUtf8(const std::string& text, size_t& pos, char32_t& cp) {
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  size_t extra = lead < 0x80             ? 0
                 : (lead & 0xE0) == 0xC0 ? 1
                 : (lead & 0xF0) == 0xE0 ? 2
                 : (lead & 0xF8) == 0xF0 ? 3
                                         : 4;
  if (extra == 4 || pos + extra >= text.size()) {
    ++pos;
    return false;
  }
  cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  pos += extra + 1;
  return cp >= kMinimum[extra];
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Converts UTF-8 text to 1252 bytes. Characters outside the code page become '?' (as Windows
// converts them) unless strict, when they are an error.
std::string toBytes(const std::string& text, bool strict) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    int byte = decodeUtf8(text, pos, cp) ? toCp1252(cp) : -1;
    if (byte < 0) {
      if (strict) {
        throw std::invalid_argument(
            "The text holds a character that cannot be stored (only Windows-1252 characters can)");
      }
      byte = '?';
    }
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

std::string fromBytes(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) appendUtf8(text, fromCp1252(static_cast<unsigned char>(c)));
  return text;
}

std::string shift(std::string bytes, unsigned char by) {
  for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) + by);
  return bytes;
}

}  // namespace

std::string Crypt(const std::string& text) {
  return fromBytes(shift(toBytes(text, true), kScrambleConstant));
}

std::string DeCrypt(const std::string& text) {
  return fromBytes(shift(toBytes(text, false), static_cast<unsigned char>(-kScrambleConstant)));
}

}  // namespace halvyn
