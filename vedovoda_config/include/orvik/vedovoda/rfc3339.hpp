#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::vedovoda {

// An instant on the UTC time line to the nanosecond, over years 0000 to 9999
// and beyond: wider than one signed 64-bit count of nanoseconds reaches.
struct UtcInstant {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanoseconds = 0;  // below one second

  static UtcInstant from(std::chrono::system_clock::time_point time);
  static UtcInstant now() { return from(std::chrono::system_clock::now()); }

  friend auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

// Reads an RFC 3339 date-time with offset: "T", "t" or a space between date
// and time; up to nine fraction digits; "Z", "z" or "+hh:mm"/"-hh:mm".
// None for anything else, also for dates and times out of range.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// Writes `instant` in UTC with the offset "+00:00". The fraction is left out
// when zero, else written with 3, 6 or 9 digits, the fewest that hold it.
// Years past 9999 are written as 9999-12-31T23:59:59.999999999+00:00.
std::string format_rfc3339(UtcInstant instant);

}  // namespace orvik::vedovoda
