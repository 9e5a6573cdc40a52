/*
 * Tests parsing and writing of CivilDate and CivilDateTime. A table of accepted texts is read both
 * as a date and as a date-time, and the written forms are parsed again to show they are stable. A
 * table of refused texts must give one exact message for both types. Separate tests cover Zulu
 * offsets, checked construction from components that names the out-of-range part, and calendar
 * ordering with std::chrono differences.
 */
#include "orvik/value/civil_time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvik::CivilDate;
using orvik::CivilDateTime;

// The accepted table shows compact forms like 20240619 and signed six-digit years such as +002024
// and -000044. A second of 60 is written back as 59, and a space or lowercase t may separate date
// and time. A comma may start the fraction, all-zero fractions are dropped, and a time may stop at
// the hour. A date read as a date-time gets midnight.
struct Accepted {
  // Input text.
  const char* text;
  // Expected CivilDate::to_string output.
  const char* as_date;
  // Expected CivilDateTime::to_string output.
  const char* as_date_time;
};

// Each text read as a date and as a date-time, and written back.
const Accepted kAccepted[] = {
    {"2024-06-19", "2024-06-19", "2024-06-19T00:00:00"},
    {"20240619", "2024-06-19", "2024-06-19T00:00:00"},
    {"2024-02-29", "2024-02-29", "2024-02-29T00:00:00"},
    {"2000-02-29", "2000-02-29", "2000-02-29T00:00:00"},
    {"0001-01-01", "0001-01-01", "0001-01-01T00:00:00"},
    {"0000-01-01", "0000-01-01", "0000-01-01T00:00:00"},
    {"+000000-01-01", "0000-01-01", "0000-01-01T00:00:00"},
    {"+002024-01-01", "2024-01-01", "2024-01-01T00:00:00"},
    {"-000001-01-01", "-000001-01-01", "-000001-01-01T00:00:00"},
    {"-000044-03-15", "-000044-03-15", "-000044-03-15T00:00:00"},
    {"-009999-01-01", "-009999-01-01", "-009999-01-01T00:00:00"},
    {"9999-12-31T23:59:59.999999999", "9999-12-31", "9999-12-31T23:59:59.999999999"},
    {"2024-06-19T23:59:60", "2024-06-19", "2024-06-19T23:59:59"},
    {"2024-06-19 08:30", "2024-06-19", "2024-06-19T08:30:00"},
    {"2024-06-19T08", "2024-06-19", "2024-06-19T08:00:00"},
    {"2024-06-19t08:30:00,25", "2024-06-19", "2024-06-19T08:30:00.25"},
    {"2024-06-19T08:30:00.5", "2024-06-19", "2024-06-19T08:30:00.5"},
    {"2024-06-19T08:30:00.0000015", "2024-06-19", "2024-06-19T08:30:00.0000015"},
    {"2024-06-19T08:30:00.000000000", "2024-06-19", "2024-06-19T08:30:00"},
    {"20240619T083015.123456789", "2024-06-19", "2024-06-19T08:30:15.123456789"},
    {"2024-06-19T0830", "2024-06-19", "2024-06-19T08:30:00"},
    {"20240619T08:30:15", "2024-06-19", "2024-06-19T08:30:15"},
    // Offsets and annotations are read and dropped, never applied.
    {"2024-06-19T08:30:00+02:00", "2024-06-19", "2024-06-19T08:30:00"},
    {"2024-06-19T23:30:00-0530", "2024-06-19", "2024-06-19T23:30:00"},
    {"2024-06-19T08:30:00+05:30:15.5", "2024-06-19", "2024-06-19T08:30:00"},
    {"2024-06-19T08:30:00-05:00[America/New_York]", "2024-06-19", "2024-06-19T08:30:00"},
    {"2024-06-19T08:30:00[!Europe/Paris][u-ca=iso8601][foo=bar-baz]", "2024-06-19",
     "2024-06-19T08:30:00"},
    {"2024-06-19T08:30:00[+05:30]", "2024-06-19", "2024-06-19T08:30:00"},
    {"2024-06-19[u-ca=iso8601]", "2024-06-19", "2024-06-19T00:00:00"},
    {"2024-06-19[UTC]", "2024-06-19", "2024-06-19T00:00:00"},
};

// SCOPED_TRACE names the text, and ASSERT_TRUE stops at the first unreadable one, since later
// lines dereference the result.
TEST(CivilTime, AcceptedTextsAndTheirWrittenForms) {
  for (const Accepted& c : kAccepted) {
    SCOPED_TRACE(c.text);
    auto date = CivilDate::parse(c.text);
    ASSERT_TRUE(date.has_value()) << date.error().message;
    EXPECT_EQ(date->to_string(), c.as_date);
    // The same text read as a date-time; offsets and annotations are dropped here too.
    auto date_time = CivilDateTime::parse(c.text);
    ASSERT_TRUE(date_time.has_value()) << date_time.error().message;
    EXPECT_EQ(date_time->to_string(), c.as_date_time);
    // The written forms are themselves accepted and stable.
    EXPECT_EQ(CivilDate::parse(c.as_date)->to_string(), c.as_date);
    // Written forms must re-parse to themselves, for example "2024-06-19T23:59:59" from the :60
    // input.
    EXPECT_EQ(CivilDateTime::parse(c.as_date_time)->to_string(), c.as_date_time);
  }
}

TEST(CivilTime, ComponentsOfAParsedDateTime) {
  // The sign requires a six-digit year; ",25" is a comma decimal fraction of a second.
  auto t = CivilDateTime::parse("-000044-03-15T08:30:00,25");
  ASSERT_TRUE(t.has_value());
  // The year is signed here; month and day compare as unsigned values.
  EXPECT_EQ(t->date().year(), -44);
  EXPECT_EQ(t->date().month(), 3u);
  EXPECT_EQ(t->date().day(), 15u);
  EXPECT_EQ(t->hour(), 8);
  EXPECT_EQ(t->minute(), 30);
  EXPECT_EQ(t->second(), 0);
  // The fraction is kept apart from second(): ",25" gives 250,000,000 nanoseconds.
  EXPECT_EQ(t->subsec_nanosecond(), 250'000'000);
}

// The refused table shows that year, month and day are read in that order. Month and day are first
// range-checked alone, with day in 1..=31, then checked against the real month length: 28 for
// 2023-02 and for 1900-02, 30 for April. Years must lie in -9999..=9999, and "-000000" is refused.
// A tenth fraction digit is left as unparsed input. A critical annotation with an unsupported key
// is refused, and a time zone annotation must come before other annotations.
struct Refused {
  // Input text.
  const char* text;
  // The exact message expected from both parsers.
  const char* message;
};

// Refused for both a date and a date-time, with the same message.
const Refused kRefused[] = {
    {"2024-13-01",
     "failed to parse month in date \"2024-13-01\": month is not valid: parameter 'month' with "
     "value 13 is not in the required range of 1..=12"},
    {"2024-00-01",
     "failed to parse month in date \"2024-00-01\": month is not valid: parameter 'month' with "
     "value 0 is not in the required range of 1..=12"},
    {"2023-02-29",
     "date parsed from \"2023-02-29\" is not valid: parameter 'day' with value 29 is not in the "
     "required range of 1..=28"},
    {"1900-02-29",
     "date parsed from \"1900-02-29\" is not valid: parameter 'day' with value 29 is not in the "
     "required range of 1..=28"},
    {"2024-04-31T10:00",
     "date parsed from \"2024-04-31T10:00\" is not valid: parameter 'day' with value 31 is not in "
     "the required range of 1..=30"},
    {"2024-06-32",
     "failed to parse day in date \"2024-06-32\": day is not valid: parameter 'day' with value 32 "
     "is not in the required range of 1..=31"},
    {"2024-06-00",
     "failed to parse day in date \"2024-06-00\": day is not valid: parameter 'day' with value 0 "
     "is not in the required range of 1..=31"},
    {"2024-0619",
     "failed to parse separator after month: expected '-' separator, but found \"1\" instead"},
    {"2024-06",
     "failed to parse separator after month: expected '-' separator, but found end of input"},
    {"202406-19",
     "failed to parse separator after month: expected no separator after month since none was "
     "found after the year, but found a '-' separator"},
    {"202",
     "failed to parse year in date \"202\": expected four digit year (or leading sign for six "
     "digit year), but found end of input"},
    {"",
     "failed to parse year in date \"\": expected four digit year (or leading sign for six digit "
     "year), but found end of input"},
    {"+2024",
     "failed to parse year in date \"+2024\": expected six digit year (because of a leading "
     "sign), but found end of input"},
    {"+2024-01-01",
     "failed to parse year in date \"+2024-01-01\": failed to parse \"2024-0\" as year (a six "
     "digit integer): invalid digit, expected 0-9 but got -"},
    {"20x4-01-01",
     "failed to parse year in date \"20x4-01-01\": failed to parse \"20x4\" as year (a four digit "
     "integer): invalid digit, expected 0-9 but got x"},
    {" 2024-06-19",
     "failed to parse year in date \" 2024-06-19\": failed to parse \" 202\" as year (a four "
     "digit integer): invalid digit, expected 0-9 but got  "},
    {"+012024-01-01",
     "failed to parse year in date \"+012024-01-01\": year is not valid: parameter 'year' with "
     "value 12024 is not in the required range of -9999..=9999"},
    {"-010000-01-01",
     "failed to parse year in date \"-010000-01-01\": year is not valid: parameter 'year' with "
     "value 10000 is not in the required range of -9999..=9999"},
    {"-000000-01-01",
     "failed to parse year in date \"-000000-01-01\": year zero must be written without a sign "
     "or a positive sign, but not a negative sign"},
    {"2024-",
     "failed to parse month in date \"2024-\": expected two digit month, but found end of input"},
    {"2024-1a-01",
     "failed to parse month in date \"2024-1a-01\": failed to parse \"1a\" as month (a two digit "
     "integer): invalid digit, expected 0-9 but got a"},
    {"2024-06-",
     "failed to parse day in date \"2024-06-\": expected two digit day, but found end of input"},
    {"2024-06-1\xC3\xA9",
     "failed to parse day in date \"2024-06-1\xC3\xA9\": failed to parse \"1\\xc3\" as day (a two "
     "digit integer): invalid digit, expected 0-9 but got \\xC3"},
    {"2024-06-19 ",
     "failed to parse hour in time \"\": expected two digit hour, but found end of input"},
    {"2024-06-19T8",
     "failed to parse hour in time \"8\": expected two digit hour, but found end of input"},
    {"2024-06-19T24:00",
     "failed to parse hour in time \"24:00\": hour is not valid: parameter 'hour' with value 24 "
     "is not in the required range of 0..=23"},
    {"2024-06-19Tx1",
     "failed to parse hour in time \"x1\": failed to parse \"x1\" as hour (a two digit integer): "
     "invalid digit, expected 0-9 but got x"},
    {"2024-06-19T08:60",
     "failed to parse minute in time \"08:60\": minute is not valid: parameter 'minute' with "
     "value 60 is not in the required range of 0..=59"},
    {"2024-06-19T08:",
     "failed to parse minute in time \"08:\": expected two digit minute, but found end of input"},
    {"2024-06-19T08:30:61",
     "failed to parse second in time \"08:30:61\": second is not valid: parameter 'second' with "
     "value 61 is not in the required range of 0..=59"},
    {"2024-06-19T08:30:",
     "failed to parse second in time \"08:30:\": expected two digit second, but found end of "
     "input"},
    {"2024-06-19T08:30:0a",
     "failed to parse second in time \"08:30:0a\": failed to parse \"0a\" as second (a two digit "
     "integer): invalid digit, expected 0-9 but got a"},
    {"2024-06-19T08:30:00.",
     "failed to parse fractional nanoseconds in time \"08:30:00.\": found decimal after seconds "
     "component, but did not find any decimal digits after decimal"},
    {"2024-06-19T08:30:00.1234567891",
     "parsed value '2024-06-19T08:30:00.123456789', but unparsed input \"1\" remains (expected no "
     "unparsed input)"},
    {"2024-06-19x",
     "parsed value '2024-06-19', but unparsed input \"x\" remains (expected no unparsed input)"},
    {"2024-06-19\"",
     "parsed value '2024-06-19', but unparsed input \"\\\"\" remains (expected no unparsed "
     "input)"},
    {"2024-06-19Z",
     "parsed value '2024-06-19', but unparsed input \"Z\" remains (expected no unparsed input)"},
    {"2024-06-19T08:30Zx",
     "parsed value '2024-06-19T08:30Z', but unparsed input \"x\" remains (expected no unparsed "
     "input)"},
    {"2024-06-19T08:30:00+5",
     "failed to parse hours in UTC numeric offset \"+5\": expected two digit hour after sign, but "
     "found end of input"},
    {"2024-06-19T08:30:00+26:00",
     "failed to parse hours in UTC numeric offset \"+26:00\": offset hours are not valid: "
     "parameter 'hours' with value 26 is not in the required range of 0..=25"},
    {"2024-06-19T08:30:00+05:7",
     "failed to parse minutes in UTC numeric offset \"+05:7\": expected two digit minute after "
     "hours, but found end of input"},
    {"2024-06-19T08:30:00[America/New_York",
     "expected an ']' after parsing an RFC 9557 time zone annotation, but found end of input "
     "instead"},
    {"2024-06-19[]",
     "expected ASCII alphabetic byte (or underscore or period) at the start of an RFC 9557 "
     "annotation or time zone component name, but found \"]\" instead"},
    {"2024-06-19T08:30:00[+05:30:00]",
     "subminute precision for UTC numeric offset \"+05:30:00]\" is not enabled in this context "
     "(must provide only integral minutes)"},
    {"2024-06-19[!u-ca=iso8601]",
     "found unsupported RFC 9557 annotation with key \"u-ca\" with the critical flag ('!') set"},
    {"2024-06-19[UTC][u-ca]",
     "expected an '=' after parsing an RFC 9557 annotation key, but found \"]\" instead"},
    {"2024-06-19[UTC][u-ca=]",
     "expected alphanumeric ASCII byte at the start of an RFC 9557 annotation value, but found "
     "\"]\" instead"},
    {"2024-06-19[u-ca=iso8601][Europe/Paris]",
     "expected lowercase alphabetic byte (or underscore) at the start of an RFC 9557 annotation "
     "key, but found \"E\" instead"},
    {"2024-06-19[u-ca=iso8601][europe/paris]",
     "expected an '=' after parsing an RFC 9557 annotation key, but found / instead (time zone "
     "annotations must come first)"},
};

TEST(CivilTime, RefusedTextsWithExactMessages) {
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.text);
    auto date = CivilDate::parse(c.text);
    // The streamed to_string runs only when the assertion fails, which is when a value was
    // unexpectedly parsed.
    ASSERT_FALSE(date.has_value()) << date->to_string();
    EXPECT_EQ(date.error().message, c.message);
    auto date_time = CivilDateTime::parse(c.text);
    ASSERT_FALSE(date_time.has_value()) << date_time->to_string();
    EXPECT_EQ(date_time.error().message, c.message);
  }
}

// Z is refused even when lowercase or followed by [UTC]. The messages differ only in naming date
// or datetime. This refusal comes only after the whole text is read; "2024-06-19T08:30Zx" in the
// refused table gets the unparsed-input message instead.
TEST(CivilTime, ZuluOffsetIsRefusedWithAMessageNamingTheTarget) {
  for (const char* text : {"2024-06-19T08:30:00Z", "2024-06-19t08:30:00z[UTC]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CivilDate::parse(text).error().message,
              "cannot parse civil date from string with a Zulu offset, parse as a `Timestamp` "
              "and convert to a civil date instead");
    EXPECT_EQ(CivilDateTime::parse(text).error().message,
              "cannot parse civil date from string with a Zulu offset, parse as a `Timestamp` "
              "and convert to a civil datetime instead");
  }
}

TEST(CivilTime, CheckedConstructionNamesTheComponentOutOfRange) {
  // from_ymd checks the day against the month length, so 2024's February 29 passes.
  EXPECT_EQ(CivilDate::from_ymd(2024, 2, 29)->to_string(), "2024-02-29");
  EXPECT_EQ(CivilDate::from_ymd(2023, 2, 29).error().message,
            "parameter 'day' with value 29 is not in the required range of 1..=28");
  EXPECT_EQ(CivilDate::from_ymd(2023, 13, 1).error().message,
            "parameter 'month' with value 13 is not in the required range of 1..=12");
  // Construction uses the same -9999..=9999 year range as parsing.
  EXPECT_EQ(CivilDate::from_ymd(10000, 1, 1).error().message,
            "parameter 'year' with value 10000 is not in the required range of -9999..=9999");

  const CivilDate date = *CivilDate::from_ymd(2025, 1, 31);
  // The fifth argument is nanoseconds: 1,500 ns is written as .0000015, with trailing zeros
  // trimmed.
  EXPECT_EQ(CivilDateTime::from_parts(date, 10, 30, 0, 1'500)->to_string(),
            "2025-01-31T10:30:00.0000015");
  EXPECT_EQ(CivilDateTime::from_parts(date, 24, 0, 0).error().message,
            "parameter 'hour' with value 24 is not in the required range of 0..=23");
  EXPECT_EQ(CivilDateTime::from_parts(date, 0, 60, 0).error().message,
            "parameter 'minute' with value 60 is not in the required range of 0..=59");
  // Second 60 is refused here, though the parser accepts :60 and writes it as 59.
  EXPECT_EQ(CivilDateTime::from_parts(date, 0, 0, 60).error().message,
            "parameter 'second' with value 60 is not in the required range of 0..=59");
  // When omitted, nanoseconds default to 0. One billion is the first value out of range.
  EXPECT_EQ(CivilDateTime::from_parts(date, 0, 0, 0, 1'000'000'000).error().message,
            "parameter 'subsec_nanosecond' with value 1000000000 is not in the required range of "
            "0..=999999999");
}

TEST(CivilTime, OrderAndChronoArithmeticFollowTheCalendar) {
  // The calendar has a year zero, so the last day of year -1 is exactly one day before 0000-01-01.
  const CivilDate a = *CivilDate::parse("-000001-12-31");
  const CivilDate b = *CivilDate::parse("0000-01-01");
  EXPECT_LT(a, b);
  EXPECT_EQ(b.to_sys_days() - a.to_sys_days(), std::chrono::days(1));
  const CivilDateTime x = *CivilDateTime::parse("2024-06-19T23:59:59.999999999");
  const CivilDateTime y = *CivilDateTime::parse("2024-06-20");
  EXPECT_LT(x, y);
  // The last representable instant of a day is 1 ns before the next midnight.
  EXPECT_EQ(y.to_sys_time() - x.to_sys_time(), std::chrono::nanoseconds(1));
}

}  // namespace
