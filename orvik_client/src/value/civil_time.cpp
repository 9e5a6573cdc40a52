/*
 * Parses ISO 8601 date and datetime text into CivilDate and CivilDateTime, and formats them back.
 * parse_text consumes one string_view from the front in a fixed order: date, optional time and
 * offset, RFC 9557 annotations, then nothing left over. Offsets and annotations are checked and
 * then dropped, except for a flag that records a Zulu offset. Each step either advances the view
 * or returns an Error, which its callers wrap with within(). CivilDate::from_ymd and
 * CivilDateTime::from_parts check every range before building the chrono values.
 */
#include "orvik/value/civil_time.hpp"

#include <cstdio>
#include <optional>
#include <utility>

// The ISO 8601 reader. Its refusals reach users unchanged, so each failure is
// built as a chain of contexts joined by ": ", outermost first, and every
// piece of input it quotes is escaped the same way.

namespace orvik {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes \xHH for byte `b`. With `upper`, the letters a to f are shifted down by 32 to A to F, so
// 0x1b gives \x1b, or \x1B when upper is set.
void append_hex_escape(std::string& out, unsigned char b, bool upper) {
  out += "\\x";
  char hi = kHex[b >> 4], lo = kHex[b & 0xF];
  if (upper) {
    if (hi >= 'a') hi = static_cast<char>(hi - 32);
    if (lo >= 'a') lo = static_cast<char>(lo - 32);
  }
  out += hi;
  out += lo;
}

// The escape of one ASCII byte: backslash forms for the quotes, the backslash
// and the usual whitespace controls, \xHH for the other non-printables.
void append_ascii_escaped(std::string& out, unsigned char b, bool upper_hex) {
  switch (b) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\'':
      out += "\\'";
      return;
    case '"':
      out += "\\\"";
      return;
    default:
      break;
  }
  // Printable ASCII from 0x20 to 0x7E is copied as it is. Other control bytes, 0x7F and any byte
  // at 0x80 or above go to \xHH: for example 0x07 gives \x07.
  if (b >= 0x20 && b < 0x7F) {
    out += static_cast<char>(b);
  } else {
    append_hex_escape(out, b, upper_hex);
  }
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  // cont() checks the bounds first, so a sequence cut off at the end of `s` gives 0 instead of
  // reading past it.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (at(i) & 0xC0) == 0x80; };
  unsigned char b = at(0);
  // The lead bytes 0xC0 and 0xC1 are left out because they could only encode ASCII in an overlong
  // form.
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b == 0xE0 && at(1) < 0xA0) return 0;   // overlong
    if (b == 0xED && at(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // After F0, a second byte below 0x90 would be an overlong form. After F4, a second byte of
    // 0x90 or more would go past U+10FFFF.
    if (b == 0xF0 && at(1) < 0x90) return 0;
    if (b == 0xF4 && at(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// A piece of input, escaped: well-formed non-ASCII characters stand as
// themselves (C1 controls excepted), stray bytes as \xhh.
std::string escape_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      // NUL gets the short form \0 here, where append_ascii_escaped would have produced \x00.
      if (b == 0) {
        out += "\\0";
      } else {
        append_ascii_escaped(out, b, false);
      }
      s.remove_prefix(1);
      continue;
    }
    std::size_t len = utf8_sequence_length(s);
    if (len == 0) {
      // A byte that does not start a well-formed sequence is escaped on its own, and scanning goes
      // on from the next byte.
      append_hex_escape(out, b, false);
      s.remove_prefix(1);
      continue;
    }
    if (len == 2 && b == 0xC2 && static_cast<unsigned char>(s[1]) < 0xA0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[1]));
      out += buf;
    } else {
      out.append(s.substr(0, len));
    }
    s.remove_prefix(len);
  }
  return out;
}

// quoted() adds double quotes around escape_text(). Inside it, `"` is always escaped as \", so the
// quotes stay balanced.
std::string quoted(std::string_view s) {
  return "\"" + escape_text(s) + "\"";
}

// One offending byte, as it stands after "got".
std::string show_byte(char c) {
  std::string out;
  append_ascii_escaped(out, static_cast<unsigned char>(c), true);
  return out;
}

// One offending byte in double quotes, as it stands after "found".
std::string quote_byte(char c) {
  return "\"" + show_byte(c) + "\"";
}

Error fail(std::string message) {
  return Error{std::move(message)};
}

// Errors nest as prefixes. For example, within("year is not valid", fail("x")) has the message
// "year is not valid: x".
Error within(std::string_view context, Error inner) {
  std::string message(context);
  message += ": ";
  message += inner.message;
  return Error{std::move(message)};
}

// Both bounds are inclusive. For example, ("month", 13, 1, 12) gives "parameter 'month' with value
// 13 is not in the required range of 1..=12".
std::string range_text(std::string_view name, std::int64_t value, std::int64_t lo,
                       std::int64_t hi) {
  return "parameter '" + std::string(name) + "' with value " + std::to_string(value) +
         " is not in the required range of " + std::to_string(lo) + "..=" + std::to_string(hi);
}

Expected<void, Error> check_range(std::string_view name, std::int64_t value, std::int64_t lo,
                                  std::int64_t hi) {
  if (value < lo || value > hi) return Unexpected(fail(range_text(name, value, lo, hi)));
  return {};
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool starts_with(std::string_view s, char c) {
  return !s.empty() && s[0] == c;
}

// In the basic form, this is the only sign that another component follows, since there is no
// separator to look for.
bool two_digits_ahead(std::string_view s) {
  return s.size() >= 2 && is_digit(s[0]) && is_digit(s[1]);
}

// Digits only; at most nine of them reach here, so no overflow.
Expected<std::int64_t, Error> parse_digits(std::string_view digits) {
  std::int64_t n = 0;
  for (char c : digits) {
    if (!is_digit(c))
      return Unexpected(fail("invalid digit, expected 0-9 but got " + show_byte(c)));
    n = n * 10 + (c - '0');
  }
  return n;
}

// A fixed-width number such as the month: its width announced in the
// failures ("expected two digit month", "as month (a two digit integer)").
struct Component {
  std::string_view name;        // "month"
  std::string_view range_name;  // the parameter in the range text
  std::string_view missing;     // "expected two digit month, but found end of input"
  std::string_view width;       // "a two digit integer"
  std::string_view invalid;     // "month is not valid"
  // These are inclusive bounds, passed to check_range as they are.
  std::int64_t lo, hi;
};

// Reads exactly `width` bytes as digits and checks their range. `in` is advanced only after both
// steps succeed, so on any failure it is left as it was.
Expected<std::int64_t, Error> parse_component(std::string_view& in, std::size_t width,
                                              const Component& c, bool leap_second = false) {
  // Fewer than `width` bytes left counts as end of input even when some digits are there, so a
  // lone "1" as the month gives the `missing` text.
  if (in.size() < width) return Unexpected(fail(std::string(c.missing)));
  std::string_view digits = in.substr(0, width);
  auto value = parse_digits(digits);
  if (!value) {
    return Unexpected(within("failed to parse " + quoted(digits) + " as " + std::string(c.name) +
                                 " (" + std::string(c.width) + ")",
                             std::move(value).error()));
  }
  std::int64_t v = *value;
  // A leap second is taken as the last second of its minute.
  if (leap_second && v == 60) v = 59;
  if (auto r = check_range(c.range_name, v, c.lo, c.hi); !r) {
    return Unexpected(within(c.invalid, std::move(r).error()));
  }
  in.remove_prefix(width);
  return v;
}

constexpr Component kMonth{"month",
                           "month",
                           "expected two digit month, but found end of input",
                           "a two digit integer",
                           "month is not valid",
                           1,
                           12};
// Day allows 1 to 31 here. The true length of the month is checked later in parse_date_part, once
// year and month are known.
constexpr Component kDay{"day",
                         "day",
                         "expected two digit day, but found end of input",
                         "a two digit integer",
                         "day is not valid",
                         1,
                         31};
constexpr Component kHour{"hour",
                          "hour",
                          "expected two digit hour, but found end of input",
                          "a two digit integer",
                          "hour is not valid",
                          0,
                          23};
constexpr Component kMinute{"minute",
                            "minute",
                            "expected two digit minute, but found end of input",
                            "a two digit integer",
                            "minute is not valid",
                            0,
                            59};
constexpr Component kSecond{"second",
                            "second",
                            "expected two digit second, but found end of input",
                            "a two digit integer",
                            "second is not valid",
                            0,
                            59};
constexpr Component kOffsetHours{"hours",
                                 "hours",
                                 "expected two digit hour after sign, but found end of input",
                                 "a two digit integer",
                                 "offset hours are not valid",
                                 0,
                                 25};
constexpr Component kOffsetMinutes{"minutes",
                                   "minutes",
                                   "expected two digit minute after hours, but found end of input",
                                   "a two digit integer",
                                   "minutes are not valid",
                                   0,
                                   59};
constexpr Component kOffsetSeconds{
    "seconds",
    "seconds",
    "expected two digit second after minutes, but found end of input",
    "a two digit integer",
    "seconds are not valid",
    0,
    59};

// A leading sign requires six digits; otherwise exactly four are read. The four-digit form is not
// range-checked here, and CivilDate::from_ymd later applies kMinYear and kMaxYear to every year.
Expected<int, Error> parse_year(std::string_view& in) {
  if (starts_with(in, '+') || starts_with(in, '-')) {
    bool negative = in[0] == '-';
    std::string_view rest = in.substr(1);
    if (rest.size() < 6) {
      return Unexpected(
          fail("expected six digit year (because of a leading sign), but found end of input"));
    }
    std::string_view digits = rest.substr(0, 6);
    auto value = parse_digits(digits);
    if (!value) {
      return Unexpected(
          within("failed to parse " + quoted(digits) + " as year (a six digit integer)",
                 std::move(value).error()));
    }
    // The range is judged on the digits before the sign is applied.
    if (auto r = check_range("year", *value, CivilDate::kMinYear, CivilDate::kMaxYear); !r) {
      return Unexpected(within("year is not valid", std::move(r).error()));
    }
    // "-000000" is refused, while "+000000" and "0000" both give year 0.
    if (*value == 0 && negative) {
      return Unexpected(
          fail("year zero must be written without a sign or a positive sign, but not a negative "
               "sign"));
    }
    in = rest.substr(6);
    // For example, "-000123" gives -123 and leaves `in` just after the six digits.
    return static_cast<int>(negative ? -*value : *value);
  }
  if (in.size() < 4) {
    return Unexpected(fail(
        "expected four digit year (or leading sign for six digit year), but found end of input"));
  }
  std::string_view digits = in.substr(0, 4);
  auto value = parse_digits(digits);
  if (!value) {
    return Unexpected(
        within("failed to parse " + quoted(digits) + " as year (a four digit integer)",
               std::move(value).error()));
  }
  in.remove_prefix(4);
  return static_cast<int>(*value);
}

// Takes the day from chrono's year_month_day_last, so February follows the leap-year rule: (2024,
// 2) gives 29 and (2023, 2) gives 28. The month passed in has already been checked to lie in
// 1..12.
unsigned last_day_of(int year, unsigned month) {
  using namespace std::chrono;
  return static_cast<unsigned>(
      year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month)))
          .day());
}

Expected<CivilDate, Error> parse_date_part(std::string_view& in) {
  // The input is quoted before any parsing, so every failure message shows the text as it was when
  // this step began.
  const std::string quoted_input = quoted(in);

  auto year = parse_year(in);
  if (!year)
    return Unexpected(
        within("failed to parse year in date " + quoted_input, std::move(year).error()));
  // The basic form has no separators at all; the extended form has both.
  const bool extended = starts_with(in, '-');
  if (extended) in.remove_prefix(1);

  auto month = parse_component(in, 2, kMonth);
  if (!month) {
    return Unexpected(
        within("failed to parse month in date " + quoted_input, std::move(month).error()));
  }

  // The extended form needs '-' after the month, and the basic form must not have one. "2024-0115"
  // fails with found "1" instead, and "202401-15" fails with the no-separator message.
  if (extended) {
    if (in.empty()) {
      return Unexpected(within("failed to parse separator after month",
                               fail("expected '-' separator, but found end of input")));
    }
    if (in[0] != '-') {
      return Unexpected(
          within("failed to parse separator after month",
                 fail("expected '-' separator, but found " + quote_byte(in[0]) + " instead")));
    }
    in.remove_prefix(1);
  } else if (starts_with(in, '-')) {
    return Unexpected(
        within("failed to parse separator after month",
               fail("expected no separator after month since none was found after the year, "
                    "but found a '-' separator")));
  }

  auto day = parse_component(in, 2, kDay);
  if (!day)
    return Unexpected(
        within("failed to parse day in date " + quoted_input, std::move(day).error()));

  // The day is checked against the real month length only after all three parts have parsed.
  // "2023-02-29" fails as "date parsed from "2023-02-29" is not valid: parameter 'day' with value
  // 29 is not in the required range of 1..=28".
  const unsigned last = last_day_of(*year, static_cast<unsigned>(*month));
  if (static_cast<unsigned>(*day) > last) {
    return Unexpected(within("date parsed from " + quoted_input + " is not valid",
                             fail(range_text("day", *day, 1, last))));
  }
  return CivilDate::from_ymd(*year, static_cast<int>(*month), static_cast<int>(*day));
}

// "." or "," and one to nine digits; further digits are left for the caller.
Expected<std::optional<std::int64_t>, Error> parse_fraction(std::string_view& in) {
  // Without a '.' or ',' there is no fraction, which is not an error, and `in` is left as it is.
  if (!starts_with(in, '.') && !starts_with(in, ',')) return std::optional<std::int64_t>();
  std::string_view rest = in.substr(1);
  std::size_t n = 0;
  while (n < 9 && n < rest.size() && is_digit(rest[n])) ++n;
  if (n == 0) {
    return Unexpected(
        fail("found decimal after seconds component, but did not find any decimal digits after "
             "decimal"));
  }
  // This cannot fail, because the loop above let only digits into these n bytes.
  std::int64_t nanos = *parse_digits(rest.substr(0, n));
  // Scales the digits up to nine places: ".5" gives 500000000 and ".123" gives 123000000.
  for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  in = rest.substr(n);
  return std::optional<std::int64_t>(nanos);
}

// Components that are not given stay 0, so "10" means 10:00:00.000000000.
struct TimeOfDay {
  std::int64_t hour = 0, minute = 0, second = 0, nanosecond = 0;
};

// The hour is required; minute and then second are optional, and a fraction may follow only the
// second. For example "1030", "10:30" and "10:30:15.5" all parse.
Expected<TimeOfDay, Error> parse_time_part(std::string_view& in) {
  const std::string quoted_input = quoted(in);
  TimeOfDay t;

  auto hour = parse_component(in, 2, kHour);
  if (!hour)
    return Unexpected(
        within("failed to parse hour in time " + quoted_input, std::move(hour).error()));
  t.hour = *hour;

  // A ":" after the hour selects the extended form for the whole time; in the
  // basic form a component follows only when two digits do.
  const bool extended = starts_with(in, ':');
  // In the extended form, a missing ':' ends the time. So "10:3015" stops after the minute, and
  // the leftover "15" is later refused as unparsed input.
  auto next_component = [&] {
    if (!extended) return two_digits_ahead(in);
    if (!starts_with(in, ':')) return false;
    in.remove_prefix(1);
    return true;
  };

  if (!next_component()) return t;
  auto minute = parse_component(in, 2, kMinute);
  if (!minute) {
    return Unexpected(
        within("failed to parse minute in time " + quoted_input, std::move(minute).error()));
  }
  t.minute = *minute;

  if (!next_component()) return t;
  // A second of 60 is accepted here and stored as 59.
  auto second = parse_component(in, 2, kSecond, /*leap_second=*/true);
  if (!second) {
    return Unexpected(
        within("failed to parse second in time " + quoted_input, std::move(second).error()));
  }
  t.second = *second;

  // A fraction is looked for only after seconds, so in "10:30.5" the ".5" is left unparsed.
  auto fraction = parse_fraction(in);
  if (!fraction) {
    return Unexpected(within("failed to parse fractional nanoseconds in time " + quoted_input,
                             std::move(fraction).error()));
  }
  t.nanosecond = fraction->value_or(0);
  return t;
}

// A numeric UTC offset: sign, two-digit hours, then optionally minutes and
// (when `subminute`) seconds with a fraction, in extended or basic form.
// Offsets are read to be refused when malformed, never applied.
Expected<void, Error> parse_numeric_offset(std::string_view& in, bool subminute) {
  // Callers come here only on a "+" or "-".
  const std::string quoted_input = quoted(in);
  // This skips the sign, which the caller has already checked. Its value is never used, since the
  // offset is only validated.
  in.remove_prefix(1);

  auto hours = parse_component(in, 2, kOffsetHours);
  if (!hours) {
    return Unexpected(within("failed to parse hours in UTC numeric offset " + quoted_input,
                             std::move(hours).error()));
  }
  // As in parse_time_part, the byte after the hours decides whether the whole offset uses the
  // extended form or the basic form.
  const bool extended = starts_with(in, ':');
  auto next_component = [&] {
    if (!extended) return two_digits_ahead(in);
    if (!starts_with(in, ':')) return false;
    in.remove_prefix(1);
    return true;
  };

  if (!next_component()) return {};
  auto minutes = parse_component(in, 2, kOffsetMinutes);
  if (!minutes) {
    return Unexpected(within("failed to parse minutes in UTC numeric offset " + quoted_input,
                             std::move(minutes).error()));
  }

  if (!subminute) {
    // A ":" here almost surely means seconds were given where they are not
    // allowed; saying so beats "unparsed input".
    if (starts_with(in, ':')) {
      return Unexpected(
          fail("subminute precision for UTC numeric offset " + quoted_input +
               " is not enabled in this context (must provide only integral minutes)"));
    }
    return {};
  }

  if (!next_component()) return {};
  // The seconds and the fraction are read only so that they are consumed. Their values are
  // dropped.
  auto seconds = parse_component(in, 2, kOffsetSeconds);
  if (!seconds) {
    return Unexpected(within("failed to parse seconds in UTC numeric offset " + quoted_input,
                             std::move(seconds).error()));
  }
  auto fraction = parse_fraction(in);
  if (!fraction) {
    return Unexpected(
        within("failed to parse fractional nanoseconds in UTC numeric offset " + quoted_input,
               std::move(fraction).error()));
  }
  return {};
}

// Only Zulu changes the result of parsing. None and Numeric are treated the same by the callers.
enum class Offset { None, Zulu, Numeric };

// Accepts 'Z' or 'z' as Zulu, and '+' or '-' as the start of a numeric offset. Any other byte
// means there is no offset, and that byte is left for the annotations or for the final leftover
// check.
Expected<Offset, Error> parse_offset(std::string_view& in) {
  if (in.empty()) return Offset::None;
  if (in[0] == 'Z' || in[0] == 'z') {
    in.remove_prefix(1);
    return Offset::Zulu;
  }
  if (in[0] != '+' && in[0] != '-') return Offset::None;
  // Offsets after a time may include seconds and a fraction. Offsets inside a zone annotation may
  // not.
  ORVIK_TRY(parse_numeric_offset(in, /*subminute=*/true));
  return Offset::Numeric;
}

// Only ASCII letters count; bytes at 0x80 and above are never alphabetic here.
bool is_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One component of a time zone name: a letter, "_" or "." first, then any
// of those, digits, "+" and "-".
Expected<void, Error> parse_zone_name_component(std::string_view& in) {
  if (in.empty()) {
    return Unexpected(
        fail("expected the start of an RFC 9557 annotation or IANA time zone component name, but "
             "found end of input instead"));
  }
  if (!is_alpha(in[0]) && in[0] != '_' && in[0] != '.') {
    return Unexpected(
        fail("expected ASCII alphabetic byte (or underscore or period) at the start of an RFC 9557 "
             "annotation or time zone component name, but found " +
             quote_byte(in[0]) + " instead"));
  }
  // The scan stops at the first byte outside the allowed set, such as '/', '=' or ']', and leaves
  // that byte for the caller.
  std::size_t n = 1;
  while (n < in.size() && (is_alpha(in[n]) || is_digit(in[n]) || in[n] == '_' || in[n] == '.' ||
                           in[n] == '+' || in[n] == '-')) {
    ++n;
  }
  in.remove_prefix(n);
  return {};
}

Expected<void, Error> parse_zone_annotation_close(std::string_view& in) {
  if (in.empty()) {
    return Unexpected(fail(
        "expected an ']' after parsing an RFC 9557 time zone annotation, but found end of input "
        "instead"));
  }
  if (in[0] != ']') {
    return Unexpected(
        fail("expected an ']' after parsing an RFC 9557 time zone annotation, but found " +
             quote_byte(in[0]) + " instead"));
  }
  in.remove_prefix(1);
  return {};
}

// The leading time zone annotation, "[Area/City]" or "[+05:30]", with an
// optional critical flag. A first component followed by "=" is a key=value
// annotation instead: the input is then left as it was.
Expected<void, Error> parse_zone_annotation(std::string_view& in) {
  // Without a '[' there is no zone annotation, which is not an error, and `in` is left as it is.
  if (!starts_with(in, '[')) return {};
  std::string_view rest = in.substr(1);
  // The critical flag is accepted here and has no effect on a zone annotation.
  if (starts_with(rest, '!')) rest.remove_prefix(1);
  if (starts_with(rest, '+') || starts_with(rest, '-')) {
    // A numeric offset inside brackets may not have seconds. So "[+05:30:15]" fails with the
    // subminute message.
    ORVIK_TRY(parse_numeric_offset(rest, /*subminute=*/false));
    ORVIK_TRY(parse_zone_annotation_close(rest));
    in = rest;
    return {};
  }
  ORVIK_TRY(parse_zone_name_component(rest));
  // For example, "[u-ca=iso8601]" reads "u-ca" as a first component, sees '=', and returns without
  // moving `in`. parse_key_value_annotation then reads it again from the '['.
  if (starts_with(rest, '=')) return {};
  while (starts_with(rest, '/')) {
    rest.remove_prefix(1);
    ORVIK_TRY(parse_zone_name_component(rest));
  }
  ORVIK_TRY(parse_zone_annotation_close(rest));
  in = rest;
  return {};
}

// Keys allow only lowercase letters, digits, '_' and '-', while values allow letters of either
// case and digits.
bool is_key_char(char c) {
  return c == '_' || c == '-' || is_digit(c) || (c >= 'a' && c <= 'z');
}
bool is_value_char(char c) {
  return is_digit(c) || is_alpha(c);
}

Expected<void, Error> parse_annotation_value(std::string_view& in) {
  if (in.empty()) {
    return Unexpected(
        fail("expected the start of an RFC 9557 annotation value, but found end of input instead"));
  }
  if (!is_value_char(in[0])) {
    return Unexpected(
        fail("expected alphanumeric ASCII byte at the start of an RFC 9557 annotation value, but "
             "found " +
             quote_byte(in[0]) + " instead"));
  }
  std::size_t n = 1;
  while (n < in.size() && is_value_char(in[n])) ++n;
  in.remove_prefix(n);
  return {};
}

// One "[key=value(-value)*]" annotation; returns whether one was there. No
// key is understood, so one flagged critical ("!") is refused.
Expected<bool, Error> parse_key_value_annotation(std::string_view& in) {
  if (!starts_with(in, '[')) return false;
  std::string_view rest = in.substr(1);
  const bool critical = starts_with(rest, '!');
  if (critical) rest.remove_prefix(1);

  if (rest.empty()) {
    return Unexpected(
        fail("expected the start of an RFC 9557 annotation key, but found end of input instead"));
  }
  // So a zone name that appears after the first annotation, such as "[Europe/Paris]", fails here
  // on the uppercase 'E'.
  if (rest[0] != '_' && !(rest[0] >= 'a' && rest[0] <= 'z')) {
    return Unexpected(
        fail("expected lowercase alphabetic byte (or underscore) at the start of an RFC 9557 "
             "annotation key, but found " +
             quote_byte(rest[0]) + " instead"));
  }
  std::size_t n = 1;
  while (n < rest.size() && is_key_char(rest[n])) ++n;
  const std::string_view key = rest.substr(0, n);
  rest.remove_prefix(n);

  if (rest.empty()) {
    return Unexpected(
        fail("expected an '=' after parsing an RFC 9557 annotation key, but found end of input "
             "instead"));
  }
  if (rest[0] != '=') {
    // For example, in "[utc][foo/bar]" the second annotation is read as a key, "foo", and gets
    // this hint about time zone annotations coming first.
    if (rest[0] == '/') {
      return Unexpected(fail(
          "expected an '=' after parsing an RFC 9557 annotation key, but found / instead (time "
          "zone annotations must come first)"));
    }
    return Unexpected(fail("expected an '=' after parsing an RFC 9557 annotation key, but found " +
                           quote_byte(rest[0]) + " instead"));
  }
  rest.remove_prefix(1);

  ORVIK_TRY(parse_annotation_value(rest));
  // Values may be joined by '-', as in "[foo=a-b-c]". Each piece must start with an alphanumeric
  // byte, so an empty piece or a trailing '-' fails.
  while (starts_with(rest, '-')) {
    rest.remove_prefix(1);
    ORVIK_TRY(parse_annotation_value(rest));
  }

  if (rest.empty()) {
    return Unexpected(
        fail("expected an ']' after parsing an RFC 9557 annotation key and value, but found end of "
             "input instead"));
  }
  if (rest[0] != ']') {
    return Unexpected(
        fail("expected an ']' after parsing an RFC 9557 annotation key and value, but found " +
             quote_byte(rest[0]) + " instead"));
  }
  rest.remove_prefix(1);

  // The critical flag is rejected only after the whole annotation has parsed, so a malformed
  // critical annotation reports its syntax error instead.
  if (critical) {
    return Unexpected(fail("found unsupported RFC 9557 annotation with key " + quoted(key) +
                           " with the critical flag ('!') set"));
  }
  in = rest;
  return true;
}

// At most one zone annotation is read, and only in first place. Then key=value annotations are
// read until no '[' follows.
Expected<void, Error> parse_annotations(std::string_view& in) {
  ORVIK_TRY(parse_zone_annotation(in));
  for (;;) {
    ORVIK_TRY_ASSIGN(bool found, parse_key_value_annotation(in));
    if (!found) return {};
  }
}

struct ParsedText {
  CivilDate date;
  TimeOfDay time;
  // This is set only when a time was parsed, because an offset is read only after a time.
  bool zulu = false;
};

// The whole grammar: date, then optionally a time (and only after it an
// offset), then annotations, then nothing.
Expected<ParsedText, Error> parse_text(std::string_view text) {
  std::string_view in = text;
  ParsedText parsed;
  ORVIK_TRY_ASSIGN(parsed.date, parse_date_part(in));
  // A date and time may be separated by 'T', 't' or a space. Annotations may follow a bare date,
  // as in "2024-01-15[UTC]".
  if (!in.empty() && (in[0] == 'T' || in[0] == 't' || in[0] == ' ')) {
    in.remove_prefix(1);
    ORVIK_TRY_ASSIGN(parsed.time, parse_time_part(in));
    ORVIK_TRY_ASSIGN(Offset offset, parse_offset(in));
    parsed.zulu = offset == Offset::Zulu;
  }
  ORVIK_TRY(parse_annotations(in));
  if (!in.empty()) {
    // `read` is the prefix that was consumed. For "2024-01-15x" the message is "parsed value
    // '2024-01-15', but unparsed input "x" remains (expected no unparsed input)".
    const std::string_view read = text.substr(0, text.size() - in.size());
    return Unexpected(fail("parsed value '" + escape_text(read) + "', but unparsed input " +
                           quoted(in) + " remains (expected no unparsed input)"));
  }
  return parsed;
}

// The value must be below 100; for example 7 gives "07" and 45 gives "45".
std::string two_digits(unsigned v) {
  return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

// ---- CivilDate ---------------------------------------------------------------

Expected<CivilDate, Error> CivilDate::from_ymd(int year, int month, int day) {
  // The month is checked before last_day_of uses it, so an out-of-range month never reaches the
  // chrono month length.
  ORVIK_TRY(check_range("year", year, kMinYear, kMaxYear));
  ORVIK_TRY(check_range("month", month, 1, 12));
  ORVIK_TRY(check_range("day", day, 1, last_day_of(year, static_cast<unsigned>(month))));
  return CivilDate(std::chrono::year_month_day(std::chrono::year(year),
                                               std::chrono::month(static_cast<unsigned>(month)),
                                               std::chrono::day(static_cast<unsigned>(day))));
}

// A chrono date is checked again here: year_month_day can hold dates that are not valid, such as
// February 30, and those are refused by the day check in from_ymd.
Expected<CivilDate, Error> CivilDate::from_chrono(std::chrono::year_month_day ymd) {
  return from_ymd(static_cast<int>(ymd.year()),
                  static_cast<int>(static_cast<unsigned>(ymd.month())),
                  static_cast<int>(static_cast<unsigned>(ymd.day())));
}

// Only the date is kept. Any time and any numeric offset are checked by parse_text and then
// dropped, but a Zulu offset is refused.
Expected<CivilDate, Error> CivilDate::parse(std::string_view text) {
  ORVIK_TRY_ASSIGN(ParsedText parsed, parse_text(text));
  if (parsed.zulu) {
    return Unexpected(
        fail("cannot parse civil date from string with a Zulu offset, parse as a `Timestamp` and "
             "convert to a civil date instead"));
  }
  return parsed.date;
}

std::string CivilDate::to_string() const {
  std::string out;
  const int y = year();
  char buf[16];
  // Years of zero or more are padded to four digits, and negative years are written as '-' and six
  // digits. For example, 2024 gives "2024" and -44 gives "-000044", which matches the forms
  // parse_year accepts.
  if (y >= 0) {
    std::snprintf(buf, sizeof buf, "%04d", y);
  } else {
    std::snprintf(buf, sizeof buf, "-%06d", -y);
  }
  out += buf;
  out += '-';
  out += two_digits(month());
  out += '-';
  out += two_digits(day());
  return out;
}

// ---- CivilDateTime -----------------------------------------------------------

Expected<CivilDateTime, Error> CivilDateTime::from_parts(CivilDate date, int hour, int minute,
                                                         int second,
                                                         std::int64_t subsec_nanosecond) {
  // The second must be in 0..59. The parser has already turned a leap second of 60 into 59.
  ORVIK_TRY(check_range("hour", hour, 0, 23));
  ORVIK_TRY(check_range("minute", minute, 0, 59));
  ORVIK_TRY(check_range("second", second, 0, 59));
  ORVIK_TRY(check_range("subsec_nanosecond", subsec_nanosecond, 0, 999'999'999));
  // All parts are summed into one count of nanoseconds since midnight. The accessors below take it
  // apart again.
  return CivilDateTime(date, std::chrono::hours(hour) + std::chrono::minutes(minute) +
                                 std::chrono::seconds(second) +
                                 std::chrono::nanoseconds(subsec_nanosecond));
}

// Date-only text gives midnight, because TimeOfDay defaults every part to 0. A numeric offset is
// accepted and ignored.
Expected<CivilDateTime, Error> CivilDateTime::parse(std::string_view text) {
  ORVIK_TRY_ASSIGN(ParsedText parsed, parse_text(text));
  if (parsed.zulu) {
    return Unexpected(
        fail("cannot parse civil date from string with a Zulu offset, parse as a `Timestamp` and "
             "convert to a civil datetime instead"));
  }
  const TimeOfDay& t = parsed.time;
  return from_parts(parsed.date, static_cast<int>(t.hour), static_cast<int>(t.minute),
                    static_cast<int>(t.second), t.nanosecond);
}

int CivilDateTime::hour() const noexcept {
  return static_cast<int>(std::chrono::floor<std::chrono::hours>(time_of_day_).count());
}

int CivilDateTime::minute() const noexcept {
  // Total minutes modulo 60. For example, 10:30:15 is 630 minutes, and 630 % 60 gives 30.
  return static_cast<int>(std::chrono::floor<std::chrono::minutes>(time_of_day_).count() % 60);
}

int CivilDateTime::second() const noexcept {
  return static_cast<int>(std::chrono::floor<std::chrono::seconds>(time_of_day_).count() % 60);
}

std::int64_t CivilDateTime::subsec_nanosecond() const noexcept {
  // The remainder of the nanosecond count modulo 10^9 is the part below one second.
  return time_of_day_.count() % 1'000'000'000;
}

// Writes the date, then 'T' and hh:mm:ss. A fraction is added only when one is present, with
// trailing zeros removed.
std::string CivilDateTime::to_string() const {
  std::string out = date_.to_string();
  out += 'T';
  out += two_digits(static_cast<unsigned>(hour()));
  out += ':';
  out += two_digits(static_cast<unsigned>(minute()));
  out += ':';
  out += two_digits(static_cast<unsigned>(second()));
  if (const std::int64_t nanos = subsec_nanosecond(); nanos != 0) {
    char buf[16];
    // The fraction is padded to nine digits and then trimmed: 500000000 gives ".5", and 1500 gives
    // ".000001500", trimmed to ".0000015".
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out;
}

}  // namespace orvik
