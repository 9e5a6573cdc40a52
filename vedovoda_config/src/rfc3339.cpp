/*
 * Reads and writes RFC 3339 timestamps as UtcInstant, a whole-second UTC time point plus
 * nanoseconds. parse_rfc3339 accepts a date, then T, t or a space, then a time, an optional
 * fraction of up to nine digits, and Z or a numeric offset, and it folds the offset into UTC.
 * format_rfc3339 always writes UTC with +00:00 and writes the fraction in the fewest of three, six
 * or nine digits. It first caps its input at the latest instant that still has a four-digit year.
 */
#include <orvik/vedovoda/rfc3339.hpp>

#include <cstdio>

namespace orvik::vedovoda {
namespace {

using namespace std::chrono;

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  // Signs and spaces are refused: "07" gives 7, and "7:" fails.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

constexpr UtcInstant latest_written() {
  return UtcInstant{sys_days(year(9999) / December / 31) + hours(23) + minutes(59) + seconds(59),
                    999'999'999};
}

}  // namespace

UtcInstant UtcInstant::from(system_clock::time_point time) {
  // Using floor rather than a cast keeps nanoseconds in [0, 1e9) before the epoch too: 0.3 s
  // before it gives seconds -1 and 700000000 ns.
  const auto whole = std::chrono::floor<std::chrono::seconds>(time);
  return UtcInstant{
      std::chrono::sys_seconds(whole),
      static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(time - whole).count())};
}

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDThh:mm:ss is 19 characters.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') {
    // At least one character for the zone must follow the 19, and this length check also keeps the
    // read of text[19] below in range.
    return std::nullopt;
  }
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  // The date.ok() check below refuses days such as February 30 and months of 0 or 13.
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                            day(static_cast<unsigned>(*d))};
  // A second of 60 is a leap second; it counts as the next minute's first.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t fraction = 0;
  if (text[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t count = pos - first;
    // A dot with no digits, or more than nine digits, is refused. After this check digits cannot
    // fail, because every character in the range was just seen to be a digit.
    if (count == 0 || count > 9) return std::nullopt;
    fraction = static_cast<std::uint32_t>(*digits(text, first, count));
    // Scales the fraction to nanoseconds: ".5" reads as 5 with one digit and becomes 500000000.
    for (std::size_t i = count; i < 9; ++i) fraction *= 10;
  }

  // A zone is required, so a text that ends right after its seconds or fraction is refused.
  if (pos >= text.size()) return std::nullopt;
  seconds offset{0};
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    // If om succeeded, pos + 5 is in range, so text[pos + 3] is only read when it exists.
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // An offset of +05:30 gives 19800 s; subtracting it below turns a local 10:00 into 04:30 UTC.
    offset = hours(*oh) + minutes(*om);
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone is refused.
  if (pos != text.size()) return std::nullopt;

  const sys_seconds local = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
  return UtcInstant{local - offset, fraction};
}

std::string format_rfc3339(UtcInstant instant) {
  if (instant > latest_written()) instant = latest_written();
  // Using floor, not a cast, keeps times before the epoch on the right day.
  const sys_days day_start = floor<days>(instant.seconds);
  const year_month_day date(day_start);
  const hh_mm_ss<seconds> time(instant.seconds - day_start);
  char text[64];
  int length = std::snprintf(
      text, sizeof text,
      "%04d-%02u-%02u"
      "T%02d:%02d:%02d",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  std::string out(text, static_cast<std::size_t>(length));
  const std::uint32_t ns = instant.nanoseconds;
  if (ns != 0) {
    // Writes .500 for 500000000 ns, .000123 for 123000 ns, and nine digits otherwise. Zero
    // nanoseconds writes no fraction.
    if (ns % 1'000'000 == 0) {
      length = std::snprintf(text, sizeof text, ".%03u", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      length = std::snprintf(text, sizeof text, ".%06u", ns / 1'000);
    } else {
      length = std::snprintf(text, sizeof text, ".%09u", ns);
    }
    out.append(text, static_cast<std::size_t>(length));
  }
  // The offset is always +00:00, never Z, because the instant is held in UTC.
  out += "+00:00";
  return out;
}

}  // namespace orvik::vedovoda
