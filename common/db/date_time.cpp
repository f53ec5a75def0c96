/*
 * Converts between a calendar DateTime and OLE day counts, and parses and prints ISO-like text.
 * fromOle goes through a signed millisecond total since day zero, 1899-12-30, and toOle computes
 * days and a time fraction directly. daysFromCivil and civilFromDays map calendar dates to and
 * from days since 1970-01-01. parse() checks each part in turn: a four-digit year, a month, a day
 * within that month and an optional time. It returns nullopt on any mismatch rather than throwing.
 */
#include "common/db/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace halvyn::db {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Day zero expressed as days since 1970, so subtracting it turns a calendar date into an OLE day
// count.
const std::int64_t kDayZero = daysFromCivil(1899, 12, 30);

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; parse() checks the month before calling this, keeping the table index in
  // range.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` digits at `pos`.
bool readDigits(std::string_view text, std::size_t& pos, int count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "hh:mm[:ss[.fff...]]" from pos to the end of the text.
bool readTime(std::string_view text, std::size_t pos, DateTime& dt) {
  if (!readDigits(text, pos, 2, dt.hour) || !expect(text, pos, ':') ||
      !readDigits(text, pos, 2, dt.minute))
    return false;
  if (pos < text.size() && expect(text, pos, ':')) {
    if (!readDigits(text, pos, 2, dt.second)) return false;
    if (pos < text.size() && expect(text, pos, '.')) {
      int digits = 0, ms = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Digits past the third are consumed but ignored, so ".1239" gives 123 ms, and a short
        // fraction is padded: ".5" gives 500.
        if (digits < 3) ms = ms * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
      }
      if (digits == 0) return false;
      for (int i = digits; i < 3; ++i) ms *= 10;
      dt.millisecond = ms;
    }
  }
  // The whole rest of the text must be consumed, so a trailing "Z" or offset is rejected; a
  // fraction is accepted only after seconds.
  return pos == text.size() && dt.hour < 24 && dt.minute < 60 && dt.second < 60;
}

DateTime fromTotalMs(std::int64_t ms) {
  std::int64_t days = ms / kMsPerDay;
  std::int64_t rest = ms % kMsPerDay;
  // Floor division: a negative total lands on the earlier day with a positive time, so -1 ms gives
  // 1899-12-29 23:59:59.999.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  DateTime dt;
  civilFromDays(days + kDayZero, dt.year, dt.month, dt.day);
  dt.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  dt.second = static_cast<int>(rest % 60);
  rest /= 60;
  dt.minute = static_cast<int>(rest % 60);
  dt.hour = static_cast<int>(rest / 60);
  return dt;
}

}  // namespace

DateTime DateTime::now() {
  const auto tp = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The milliseconds come from the same time point as the seconds above, so the two agree.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000;
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,          tm.tm_hour,
                  tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
}

// OLE dates: the whole part counts days from day zero (negative before it), the fraction is
// the time of day whatever the sign.
DateTime DateTime::fromOle(double days) {
  const double whole = std::trunc(days);
  // The fraction is the time of day whatever the sign: -1.25 gives whole -1 and 21600000 ms, so
  // the total is -64800000 ms and fromTotalMs returns 1899-12-29 06:00.
  std::int64_t ms = std::llround(std::fabs(days - whole) * kMsPerDay);
  std::int64_t day = static_cast<std::int64_t>(whole);
  // Rounding can reach a full day, e.g. 1.9999999999 rounds to 86400000 ms; this carries to day 2
  // at 00:00, moving away from zero to follow the sign.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += days < 0 ? -1 : 1;
  }
  return fromTotalMs(day * kMsPerDay + ms);
}

double DateTime::toOle() const {
  const double days = static_cast<double>(daysFromCivil(year, month, day) - kDayZero);
  const double fraction = (((hour * 60 + minute) * 60 + second) * 1000.0 + millisecond) / kMsPerDay;
  // A negative day count subtracts the fraction, the inverse of fromOle: 1899-12-29 06:00 gives -1
  // - 0.25 = -1.25.
  return days < 0 ? days - fraction : days + fraction;
}

std::optional<DateTime> DateTime::parse(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  DateTime dt;
  std::size_t pos = 0;
  if (!readDigits(text, pos, 4, dt.year) || !expect(text, pos, '-') ||
      !readDigits(text, pos, 2, dt.month) || !expect(text, pos, '-') ||
      !readDigits(text, pos, 2, dt.day))
    return std::nullopt;
  // The month is checked before daysInMonth is called; 2023-02-29 is rejected and 2024-02-29
  // accepted.
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > daysInMonth(dt.year, dt.month))
    return std::nullopt;
  if (pos == text.size()) return dt;
  if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
  if (!readTime(text, pos + 1, dt)) return std::nullopt;
  return dt;
}

std::string DateTime::toIso() const {
  char buf[40];
  // Milliseconds are printed only when non-zero, so a whole second prints without a fraction.
  if (millisecond != 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day, hour,
                  minute, second, millisecond);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                  second);
  return buf;
}

DateTime DateTime::dateOnly() const { return DateTime{year, month, day, 0, 0, 0, 0}; }

// The milliseconds are dropped, and because the result lies on day zero its toOle() is just the
// time fraction, from 0 up to but not including 1.
DateTime DateTime::timeOnDayZero() const { return DateTime{1899, 12, 30, hour, minute, second, 0}; }

}  // namespace halvyn::db
