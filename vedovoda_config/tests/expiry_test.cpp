/*
 * Tests the RFC 3339 parser and formatter, the expiry check on stored credentials, the building of
 * an expiry text from a lifetime, and the mapping of an OIDC block to an OAuth configuration.
 * Instants are built by at() as whole seconds of system time plus a separate nanosecond count, so
 * fractional parts are compared exactly. Formatting is checked as a round trip through the parser.
 * The expiry tests feed text through the parser, so text that does not parse shows up as not
 * expired.
 */
#include <orvik/vedovoda/refresh.hpp>
#include <orvik/vedovoda/rfc3339.hpp>
#include <orvik/vedovoda/store.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace orvik::vedovoda {
namespace {

using namespace std::chrono;

// Keeps the nanoseconds apart from the seconds, so half a second past noon is at(day, hours(12),
// 500'000'000).
UtcInstant at(sys_days day, seconds time_of_day, std::uint32_t nanoseconds = 0) {
  return UtcInstant{day + time_of_day, nanoseconds};
}

const sys_days new_year_2030 = sys_days(year(2030) / January / 1);

// One parser input and the instant it must give, or nullopt when the text must be refused.
struct ParseCase {
  const char* text;
  std::optional<UtcInstant> expected;
};

TEST(Rfc3339, ReadsTheForms) {
  const UtcInstant noon = at(new_year_2030, hours(12));
  for (const ParseCase& c : {
           // Offsets are subtracted to reach UTC, so 13:30 at +01:30 and 23:00 of the day before
           // at -13:00 both land on noon, and 11:59:60 also reads as noon. Refused: a missing
           // offset or seconds, an empty or ten-digit fraction, an offset without a colon or
           // minutes, +24:00, a trailing space, 29 February 2029, 31 April, hour 24, minute 60, a
           // one-digit month and a signed year.
           ParseCase{"2030-01-01T12:00:00Z", noon},
           ParseCase{"2030-01-01t12:00:00z", noon},
           ParseCase{"2030-01-01 12:00:00+00:00", noon},
           ParseCase{"2030-01-01T13:30:00+01:30", noon},
           ParseCase{"2030-01-01T07:00:00-05:00", noon},
           ParseCase{"2029-12-31T23:00:00-13:00", noon},
           ParseCase{"2030-01-01T12:00:00.5Z", at(new_year_2030, hours(12), 500'000'000)},
           ParseCase{"2030-01-01T12:00:00.000000001Z", at(new_year_2030, hours(12), 1)},
           ParseCase{"2030-01-01T12:00:00.123456789+00:00",
                     at(new_year_2030, hours(12), 123'456'789)},
           ParseCase{"2028-02-29T00:00:00Z", at(sys_days(year(2028) / February / 29), hours(0))},
           ParseCase{"2030-01-01T11:59:60Z", noon},
           ParseCase{"0001-01-01T00:00:00Z", at(sys_days(year(1) / January / 1), hours(0))},
           ParseCase{"9999-12-31T23:59:59Z", at(sys_days(year(9999) / December / 31),
                                                hours(23) + minutes(59) + seconds(59))},
           ParseCase{"", std::nullopt},
           ParseCase{"2030-01-01", std::nullopt},
           ParseCase{"2030-01-01T12:00:00", std::nullopt},
           ParseCase{"2030-01-01T12:00Z", std::nullopt},
           ParseCase{"2030-01-01X12:00:00Z", std::nullopt},
           ParseCase{"2030-01-01T12:00:00.Z", std::nullopt},
           ParseCase{"2030-01-01T12:00:00.1234567891Z", std::nullopt},
           ParseCase{"2030-01-01T12:00:00+0100", std::nullopt},
           ParseCase{"2030-01-01T12:00:00+01", std::nullopt},
           ParseCase{"2030-01-01T12:00:00+24:00", std::nullopt},
           ParseCase{"2030-01-01T12:00:00Z ", std::nullopt},
           ParseCase{"2030-13-01T12:00:00Z", std::nullopt},
           ParseCase{"2029-02-29T12:00:00Z", std::nullopt},
           ParseCase{"2030-04-31T12:00:00Z", std::nullopt},
           ParseCase{"2030-01-01T24:00:00Z", std::nullopt},
           ParseCase{"2030-01-01T12:60:00Z", std::nullopt},
           ParseCase{"2030-1-01T12:00:00Z", std::nullopt},
           ParseCase{"+2030-01-01T12:00:00Z", std::nullopt},
       }) {
    // Streaming the text names the failing case in the output.
    EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
  }
}

TEST(Rfc3339, WritesTheFewestFractionDigitsThatHoldTheInstant) {
  // Fraction digits come in groups of three, so 500 ms prints as .500 and 123456 µs as .123456,
  // and zero nanoseconds print no fraction. The offset is written as +00:00, never Z.
  const seconds time = hours(8) + minutes(5) + seconds(9);
  for (const auto& [nanoseconds, text] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0, "2030-01-01T08:05:09+00:00"},
           {500'000'000, "2030-01-01T08:05:09.500+00:00"},
           {1'000'000, "2030-01-01T08:05:09.001+00:00"},
           {123'456'000, "2030-01-01T08:05:09.123456+00:00"},
           {1'000, "2030-01-01T08:05:09.000001+00:00"},
           {123'456'789, "2030-01-01T08:05:09.123456789+00:00"},
           {1, "2030-01-01T08:05:09.000000001+00:00"}}) {
    const UtcInstant instant = at(new_year_2030, time, nanoseconds);
    EXPECT_EQ(format_rfc3339(instant), text);
    // Each written text must parse back to the same instant, the nine-digit case included.
    EXPECT_EQ(parse_rfc3339(text), instant);
  }
}

TEST(IsExpired, ThirtyWholeSecondsMustRemain) {
  // Now is a quarter second past noon, so exactly 30 s ahead is 12:00:30.250. Less than 30 s left
  // counts as expired. An absent expiry, or one that does not parse, counts as not expired.
  const UtcInstant now = at(new_year_2030, hours(12), 250'000'000);
  struct Case {
    std::optional<std::string> expires_at;
    bool expired;
  };
  for (const Case& c : {
           Case{std::nullopt, false},
           Case{"2030-01-01T12:00:30.750+00:00", false},  // 30.5 s left
           Case{"2030-01-01T12:00:30.250Z", false},       // exactly 30 s
           Case{"2030-01-01T12:00:30.150Z", true},        // 29.9 s
           Case{"2030-01-01T13:00:30.150+01:00", true},   // the same instant
           Case{"2030-01-01T12:00:00Z", true},            // 0.25 s ago
           Case{"2029-12-31T00:00:00Z", true},
           Case{"2031-01-01T00:00:00Z", false},
           Case{"9999-12-31T23:59:59Z", false},
           Case{"2030-01-01T12:00:00", false},  // no offset: does not parse
           Case{"soon", false},
           Case{"", false},
       }) {
    // Only expires_at differs between the cases.
    EXPECT_EQ(is_expired(Credentials{"t", std::nullopt, c.expires_at}, now), c.expired)
        << c.expires_at.value_or("(absent)");
  }
}

TEST(IsExpired, UsesTheSystemClockByDefault) {
  // With no instant given, the system clock is read. A lifetime of 0 expires at once, inside the
  // 30 s margin, while an absent lifetime gives an hour ahead.
  EXPECT_TRUE(is_expired(Credentials{"t", std::nullopt, expires_at_from(0)}));
  EXPECT_FALSE(is_expired(Credentials{"t", std::nullopt, expires_at_from(std::nullopt)}));
}

TEST(ExpiresAtFrom, AddsTheLifetimeOrAnHour) {
  // An absent lifetime means 3600 s, and the 123 ms of now are kept. 366 days from 1 January 2030
  // reach 2 January 2031, since 2030 has 365 days. The largest uint64 lifetime is clamped to the
  // last nanosecond of year 9999.
  const UtcInstant now = at(new_year_2030, hours(12), 123'000'000);
  EXPECT_EQ(expires_at_from(std::nullopt, now), "2030-01-01T13:00:00.123+00:00");
  EXPECT_EQ(expires_at_from(0, now), "2030-01-01T12:00:00.123+00:00");
  EXPECT_EQ(expires_at_from(86400 * 366, now), "2031-01-02T12:00:00.123+00:00");
  EXPECT_EQ(expires_at_from(60, at(new_year_2030, hours(0))), "2030-01-01T00:01:00+00:00");
  EXPECT_EQ(expires_at_from(std::numeric_limits<std::uint64_t>::max(), now),
            "9999-12-31T23:59:59.999999999+00:00");
}

TEST(ExpiresAtFrom, ReadsBackAsTheInstantItNames) {
  // The live clock gives an arbitrary sub-second part, and the round trip shows formatting drops
  // none of it.
  const UtcInstant now = UtcInstant::now();
  const auto text = expires_at_from(90, now);
  EXPECT_TRUE(text.ends_with("+00:00")) << text;
  UtcInstant expected = now;
  expected.seconds += seconds(90);
  EXPECT_EQ(parse_rfc3339(text), expected);
}

// Issuer, client id and scopes are copied and both endpoints stay unset. The block's own
// clientSecret is never used: only a secret passed as the second argument reaches client_secret.
TEST(ToOAuthConfig, TakesTheBlocksIdentityAndTheGivenSecretOnly) {
  const OidcConfig oidc{"https://id.example", "cli", std::vector<std::string>{"openid", "x"},
                        "block-secret"};
  const auto without = to_oauth_config(oidc);
  EXPECT_EQ(without.client_id, "cli");
  EXPECT_EQ(without.issuer, "https://id.example");
  EXPECT_EQ(without.token_endpoint, std::nullopt);
  EXPECT_EQ(without.authorize_endpoint, std::nullopt);
  EXPECT_EQ(without.client_secret, std::nullopt);
  EXPECT_EQ(without.scopes, oidc.scopes);

  const auto with = to_oauth_config(OidcConfig{"i", "c", std::nullopt, std::nullopt}, "given");
  EXPECT_EQ(with.client_secret, "given");
  EXPECT_EQ(with.scopes, std::nullopt);
}

}  // namespace
}  // namespace orvik::vedovoda
