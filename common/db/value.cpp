/*
 * Converts between the kinds a Value can hold and handles Money's exact decimal form. Each as*
 * accessor switches on the stored kind. NULL gives the empty or zero form, numbers convert
 * directly, and text or blobs go through asString and a strict parser. That parser throws
 * DatabaseError unless the whole trimmed text parses. Money counts ten-thousandths as an integer:
 * parseMoney reads decimal text exactly, and fromDouble rounds binary values to the nearest
 * ten-thousandth.
 */
#include "common/db/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/db/database_error.h"
#include "common/db/text_util.h"

namespace halvyn::db {
namespace {

std::string floatText(double v) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back to the same double,
  // e.g. 0.1 gives "0.1".
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::optional<std::int64_t> parseWhole(std::string_view text) {
  text = detail::trim(text);
  // from_chars takes no leading '+', so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole trimmed text must be consumed, so "12abc" and "1.5" are rejected, as is empty text.
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size())
    return std::nullopt;
  return v;
}

std::optional<double> parseFloat(std::string_view text) {
  text = detail::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  // from_chars ignores the locale, so '.' is always the decimal point; exponent forms like "1e3"
  // are accepted.
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size())
    return std::nullopt;
  return v;
}

// "-12.34567" -> exact ten-thousandths, the fifth decimal rounding half away from zero.
std::optional<Money> parseMoney(std::string_view text) {
  text = detail::trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t units = 0;
  int decimals = -1, digits = 0;
  bool round_up = false;
  // A second '.' fails the digit check below and rejects the text.
  for (char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    ++digits;
    // Digits after the fourth decimal are not accumulated: only the fifth sets round_up, and later
    // digits are just validated. Trace of "-12.34567": units reach 123456, the 7 sets round_up,
    // and the result is -123457, i.e. -12.3457.
    if (decimals >= 4) {
      if (decimals == 4) round_up = c >= '5';
      ++decimals;
      continue;
    }
    if (__builtin_mul_overflow(units, 10, &units) || __builtin_add_overflow(units, c - '0', &units))
      return std::nullopt;
    if (decimals >= 0) ++decimals;
  }
  // Rejects ".", "-" and empty text; "5." is accepted.
  if (digits == 0) return std::nullopt;
  // Scales to four decimals: "3.5" (decimals 1) gives 35 × 1000 = 35000, and "3" (no point,
  // decimals -1) gives 3 × 10000.
  for (int i = std::max(decimals, 0); i < 4; ++i)
    if (__builtin_mul_overflow(units, 10, &units)) return std::nullopt;
  // Rounding is applied to the magnitude before the sign, so halves round away from zero.
  if (round_up && __builtin_add_overflow(units, 1, &units)) return std::nullopt;
  return Money{negative ? -units : units};
}

[[noreturn]] void conversionError(const std::string& text, const char* kind) {
  throw DatabaseError("'" + text + "' is not a valid " + kind + " value");
}

}  // namespace

Money Money::fromDouble(double v) {
  // Example: 1.23456 × 10000 = 12345.6, which rounds to 12346. The negated test below also rejects
  // NaN.
  const double units = std::round(v * 10000.0);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(std::fabs(units) < 9223372036854775808.0))
    throw DatabaseError("The value " + floatText(v) + " is out of range for money");
  return Money{static_cast<std::int64_t>(units)};
}

double Money::toDouble() const { return static_cast<double>(ten_thousandths) / 10000.0; }

std::string Money::toString() const {
  const bool negative = ten_thousandths < 0;
  // The magnitude is taken as unsigned so that the most negative count negates without overflow.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(ten_thousandths)
                                           : static_cast<std::uint64_t>(ten_thousandths);
  std::string out = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  // Adding 10000 keeps leading zeros: 5 gives "10005" and then "0005", which is printed as 0.0005;
  // 125000 gives fraction "5000", trimmed to "5", so "12.5".
  std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string Value::asString() const {
  switch (kind()) {
    case Kind::Null:
      return {};
    case Kind::Bool:
      return std::get<bool>(data_) ? "True" : "False";
    case Kind::Int:
      return std::to_string(std::get<std::int64_t>(data_));
    case Kind::Float:
      return floatText(std::get<double>(data_));
    case Kind::Money:
      return std::get<Money>(data_).toString();
    case Kind::Text:
      return std::get<std::string>(data_);
    case Kind::DateTime:
      return std::get<DateTime>(data_).toIso();
    case Kind::Blob: {
      const auto& b = std::get<Blob>(data_);
      return std::string(b.begin(), b.end());
    }
  }
  return {};
}

std::int64_t Value::asInteger() const {
  switch (kind()) {
    case Kind::Null:
      return 0;
    case Kind::Bool:
      return std::get<bool>(data_) ? 1 : 0;
    case Kind::Int:
      return std::get<std::int64_t>(data_);
    case Kind::Float:
      // llround rounds halves away from zero, e.g. 2.5 gives 3.
      return std::llround(std::get<double>(data_));
    case Kind::Money:
      return std::llround(std::get<Money>(data_).toDouble());
    case Kind::DateTime:
      // The cast truncates toward zero, dropping the fraction of the OLE day.
      return static_cast<std::int64_t>(std::get<DateTime>(data_).toOle());
    case Kind::Text:
    case Kind::Blob: {
      const std::string text = asString();
      if (auto v = parseWhole(text)) return *v;
      conversionError(text, "integer");
    }
  }
  return 0;
}

bool Value::asBoolean() const {
  switch (kind()) {
    case Kind::Null:
      return false;
    case Kind::Bool:
      return std::get<bool>(data_);
    case Kind::Int:
      return std::get<std::int64_t>(data_) != 0;
    case Kind::Float:
      return std::get<double>(data_) != 0.0;
    case Kind::Money:
      return std::get<Money>(data_).ten_thousandths != 0;
    case Kind::DateTime:
      return std::get<DateTime>(data_).toOle() != 0.0;
    case Kind::Text:
    case Kind::Blob: {
      const std::string full = asString();
      const std::string_view text = detail::trim(full);
      // Only "true" in any case and "1" read as true; any other text, e.g. "yes" or "2", reads
      // false, and this path never throws.
      return detail::equalsNoCase(text, "true") || text == "1";
    }
  }
  return false;
}

double Value::asFloat() const {
  switch (kind()) {
    case Kind::Null:
      return 0.0;
    case Kind::Bool:
      return std::get<bool>(data_) ? 1.0 : 0.0;
    case Kind::Int:
      return static_cast<double>(std::get<std::int64_t>(data_));
    case Kind::Float:
      return std::get<double>(data_);
    case Kind::Money:
      return std::get<Money>(data_).toDouble();
    case Kind::DateTime:
      return std::get<DateTime>(data_).toOle();
    case Kind::Text:
    case Kind::Blob: {
      const std::string text = asString();
      if (auto v = parseFloat(text)) return *v;
      conversionError(text, "floating point");
    }
  }
  return 0.0;
}

Money Value::asMoney() const {
  switch (kind()) {
    case Kind::Null:
      return Money{};
    case Kind::Bool:
      return Money{std::get<bool>(data_) ? 10000 : 0};
    case Kind::Int:
      return Money{std::get<std::int64_t>(data_) * 10000};
    case Kind::Float:
      return Money::fromDouble(std::get<double>(data_));
    case Kind::Money:
      return std::get<Money>(data_);
    case Kind::DateTime:
      return Money::fromDouble(std::get<DateTime>(data_).toOle());
    case Kind::Text:
    case Kind::Blob: {
      const std::string text = asString();
      // The exact decimal parse comes first, so "0.1" becomes exactly 1000 ten-thousandths; the
      // float fallback takes forms such as "1e3" that parseMoney rejects.
      if (auto v = parseMoney(text)) return *v;
      if (auto f = parseFloat(text)) return Money::fromDouble(*f);
      conversionError(text, "currency");
    }
  }
  return Money{};
}

DateTime Value::asDateTime() const {
  switch (kind()) {
    case Kind::Null:
      return DateTime{};
    case Kind::DateTime:
      return std::get<DateTime>(data_);
    case Kind::Text:
    case Kind::Blob: {
      const std::string text = asString();
      if (auto v = DateTime::parse(text)) return *v;
      conversionError(text, "date and time");
    }
    default:
      // Bool, Int, Float and Money go through asFloat and are read as OLE days, e.g. Int 2 is read
      // as 2.0 days.
      return DateTime::fromOle(asFloat());
  }
}

}  // namespace halvyn::db
