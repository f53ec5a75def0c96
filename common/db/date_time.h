#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvyn::db {

// A calendar date and time of day, to the millisecond, without a time zone (the databases
// store local time). The OLE form counts days since 30 December 1899, the fraction being the
// time of day; "day zero" is that date, on which time-of-day values are stored.
struct DateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;

  // Current local time of this machine.
  static DateTime now();
  // From days since 30 December 1899 (may be negative).
  static DateTime fromOle(double days);
  double toOle() const;

  // Reads "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss[.fff]" and "YYYY-MM-DDThh:mm:ss[.fff]".
  // Returns nothing when the text is not such a date.
  static std::optional<DateTime> parse(std::string_view text);
  // "YYYY-MM-DDThh:mm:ss", with ".fff" only when the milliseconds are not zero. This is the
  // form written into SQL texts and stored by the embedded engine.
  std::string toIso() const;

  // Same date at 00:00:00.000.
  DateTime dateOnly() const;
  // This time of day on 30 December 1899, to the whole second.
  DateTime timeOnDayZero() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace halvyn::db
