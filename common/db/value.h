#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/db/date_time.h"

namespace halvyn::db {

// Money is kept exactly, as SQL Server's money type does: an integer count of 1/10,000 units.
struct Money {
  std::int64_t ten_thousandths = 0;
  static Money fromDouble(double v);
  double toDouble() const;
  // "12.5", "-0.0001", "3" (no trailing zeros).
  std::string toString() const;
  friend bool operator==(const Money&, const Money&) = default;
};

using Blob = std::vector<unsigned char>;

// One database value. NULL reads as empty text, 0, false and day zero.
class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, Money, Text, DateTime, Blob };

  Value() = default;  // NULL
  static Value null() { return Value(); }
  Value(bool v) : data_(v) {}
  Value(int v) : data_(static_cast<std::int64_t>(v)) {}
  Value(std::int64_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(Money v) : data_(v) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(DateTime v) : data_(v) {}
  Value(Blob v) : data_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::Null; }

  // Text form: NULL -> "", booleans "True"/"False", integers in decimal, money and floats
  // without trailing zeros, date-times in DateTime::toIso() form, blobs as their bytes.
  std::string asString() const;
  // Integer form; text must read as a whole number (throws DatabaseError otherwise).
  std::int64_t asInteger() const;
  // Boolean form; numbers are true when not 0, text "true"/"1" (any case) is true.
  bool asBoolean() const;
  double asFloat() const;
  Money asMoney() const;
  // Date-time form; text must read as DateTime::parse accepts, numbers as OLE days.
  DateTime asDateTime() const;

  const std::variant<std::monostate, bool, std::int64_t, double, Money, std::string, DateTime,
                     Blob>&
  data() const {
    return data_;
  }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, Money, std::string, DateTime, Blob>
      data_;
};

}  // namespace halvyn::db
