// Wall-clock date and time. Tests can fix the clock to a given moment.
#pragma once

#include <cstdint>
#include <optional>

namespace ks {

struct DateTime {
  int year = 1970, month = 1, day = 1;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

class Clock {
 public:
  // Seconds since 1970-01-01 UTC (real time unless fixed).
  std::int64_t unix_seconds() const;
  // Milliseconds since 1970-01-01 UTC (whole seconds of the fixed moment when fixed).
  std::int64_t unix_millis() const;
  DateTime local_now() const;
  DateTime utc_now() const;
  // File time: 100-nanosecond intervals since 1601-01-01 UTC.
  std::int64_t file_time_utc() const;
  // Fixes the clock at a moment (unix seconds); nullopt returns to real time.
  void fix(std::optional<std::int64_t> unix_seconds) { fixed_ = unix_seconds; }

 private:
  std::optional<std::int64_t> fixed_;
};

}  // namespace ks
