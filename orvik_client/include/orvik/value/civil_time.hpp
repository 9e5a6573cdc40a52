#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvik/support/error.hpp"

namespace orvik {

// A calendar date without time of day or zone, in the proleptic Gregorian
// calendar, years -9999 to 9999. Every value that exists is valid: the only
// ways in are the checked factories and the parser.
class CivilDate {
 public:
  static constexpr int kMinYear = -9999;
  static constexpr int kMaxYear = 9999;

  // 1970-01-01.
  constexpr CivilDate() noexcept = default;

  // Fails with the range text of the first component out of range, the day
  // checked against the length of its month: "parameter 'day' with value 30
  // is not in the required range of 1..=29".
  static Expected<CivilDate, Error> from_ymd(int year, int month, int day);
  static Expected<CivilDate, Error> from_chrono(std::chrono::year_month_day ymd);

  // ISO 8601 calendar date in extended or basic form, optionally followed by
  // a time of day, a UTC offset and RFC 9557 annotations, which are read and
  // dropped. Refusals carry the full ": "-joined chain of contexts.
  static Expected<CivilDate, Error> parse(std::string_view text);

  int year() const noexcept { return static_cast<int>(ymd_.year()); }
  unsigned month() const noexcept { return static_cast<unsigned>(ymd_.month()); }
  unsigned day() const noexcept { return static_cast<unsigned>(ymd_.day()); }
  std::chrono::year_month_day to_chrono() const noexcept { return ymd_; }
  std::chrono::sys_days to_sys_days() const noexcept { return std::chrono::sys_days(ymd_); }

  // "2024-06-19"; years below zero as "-" and six digits ("-000044-03-15").
  std::string to_string() const;

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
  friend auto operator<=>(const CivilDate& a, const CivilDate& b) noexcept {
    return a.ymd_ <=> b.ymd_;
  }

 private:
  explicit constexpr CivilDate(std::chrono::year_month_day ymd) noexcept : ymd_(ymd) {}

  std::chrono::year_month_day ymd_{std::chrono::year(1970), std::chrono::January,
                                   std::chrono::day(1)};
};

// A civil date and a time of day to the nanosecond, without zone or offset.
class CivilDateTime {
 public:
  // 1970-01-01T00:00:00.
  constexpr CivilDateTime() noexcept = default;

  // Midnight of `date`.
  explicit constexpr CivilDateTime(CivilDate date) noexcept : date_(date) {}

  // Fails with the range text of the first component out of range
  // ("hour", "minute", "second", "subsec_nanosecond").
  static Expected<CivilDateTime, Error> from_parts(CivilDate date, int hour, int minute, int second,
                                                   std::int64_t subsec_nanosecond = 0);

  // The grammar of CivilDate::parse; without a time part the time is
  // midnight. A numeric offset is dropped, not applied; a Zulu offset is
  // refused.
  static Expected<CivilDateTime, Error> parse(std::string_view text);

  CivilDate date() const noexcept { return date_; }
  int hour() const noexcept;
  int minute() const noexcept;
  int second() const noexcept;
  std::int64_t subsec_nanosecond() const noexcept;
  // Since midnight, in [0, 24h).
  std::chrono::nanoseconds time_of_day() const noexcept { return time_of_day_; }
  std::chrono::sys_time<std::chrono::nanoseconds> to_sys_time() const noexcept {
    return date_.to_sys_days() + time_of_day_;
  }

  // "2024-06-19T15:22:45", then "." and the nanoseconds without trailing
  // zeros when the sub-second part is not zero ("...:45.5").
  std::string to_string() const;

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
  friend auto operator<=>(const CivilDateTime& a, const CivilDateTime& b) noexcept {
    if (auto c = a.date_ <=> b.date_; c != 0) return c;
    return a.time_of_day_ <=> b.time_of_day_;
  }

 private:
  constexpr CivilDateTime(CivilDate date, std::chrono::nanoseconds time_of_day) noexcept
      : date_(date), time_of_day_(time_of_day) {}

  CivilDate date_;
  std::chrono::nanoseconds time_of_day_{0};
};

}  // namespace orvik
