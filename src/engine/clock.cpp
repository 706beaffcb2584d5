/*
 * Gives the time as Unix counts, calendar fields or file time, from the system clock or the fixed
 * moment. The calendar calls go through unix_seconds(), so fix() governs them too.
 */
#include "engine/clock.h"

#include <chrono>
#include <ctime>

namespace ks {

namespace {
// std::tm counts years from 1900 and months from 0: tm_year 100 with tm_mon 0 becomes January
// 2000.
DateTime from_tm(const std::tm& t) {
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}
}  // namespace

std::int64_t Clock::unix_seconds() const {
  if (fixed_) return *fixed_;
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t Clock::unix_millis() const {
  if (fixed_) return *fixed_ * 1000;
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

DateTime Clock::local_now() const {
  const std::time_t t = static_cast<std::time_t>(unix_seconds());
  std::tm tm{};
  localtime_r(&t, &tm);
  return from_tm(tm);
}

DateTime Clock::utc_now() const {
  const std::time_t t = static_cast<std::time_t>(unix_seconds());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return from_tm(tm);
}

std::int64_t Clock::file_time_utc() const {
  // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
  if (fixed_) return (*fixed_ + 11644473600LL) * 10000000LL;
  using namespace std::chrono;
  // Dividing by 100 turns nanoseconds into file-time ticks; the offset in seconds is multiplied by
  // ten million to match.
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return ns / 100 + 11644473600LL * 10000000LL;
}

}  // namespace ks
