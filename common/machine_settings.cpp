/*
 * Converts the lastpolled OLE date between a double and 16 hex digits that hold its bytes in
 * little-endian order.
 */
#include "common/machine_settings.h"

#include <bit>
#include <cstdint>
#include <cstdlib>

namespace halvyn {

std::string lastpolledHex(double ole_days) {
  auto bits = std::bit_cast<std::uint64_t>(ole_days);
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  // Each pass writes the lowest remaining byte, high digit first, so 1.0 gives "000000000000F03F".
  for (int i = 0; i < 8; ++i, bits >>= 8) {
    hex += digits[(bits >> 4) & 0xF];
    hex += digits[bits & 0xF];
  }
  return hex;
}

std::optional<double> lastpolledFromHex(const std::string& hex) {
  if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  std::uint64_t bits = 0;
  // Pair 7 is read first and ends up in the highest byte, which undoes lastpolledHex's order.
  for (int i = 7; i >= 0; --i) {
    bits =
        (bits << 8) | std::strtoul(hex.substr(static_cast<size_t>(i) * 2, 2).c_str(), nullptr, 16);
  }
  return std::bit_cast<double>(bits);
}

}  // namespace halvyn
