/*
 * Tests the credential text format both ways: read_credentials turns a document into Credentials
 * (an access token plus an optional refresh token and expiry), read_credentials_store reads a map
 * of named contexts of them, and write_credentials writes one back. The reading tests show which
 * inputs fail (empty, null, duplicate keys, two documents, non-scalar values) and which pass, with
 * undeclared keys ignored and key case mattering. The writer tests send the shared awkward values
 * through a write and a read and expect the same text back, check the line count and the quoting
 * style chosen for each value, and check that non-UTF-8 text is refused.
 */
#include <orvik/vedovoda/credentials_writer.hpp>
#include <orvik/vedovoda/record_reading.hpp>
#include <orvik/vedovoda/refresh.hpp>

#include <gtest/gtest.h>

#include "awkward_values.hpp"

#include <algorithm>
#include <chrono>

namespace orvik::vedovoda {
namespace {

// Returns the written text, or an empty string after the EXPECT records the failure, so a caller
// can compare the result directly without checking the write itself.
std::string written(const Credentials& credentials) {
  auto text = write_credentials(credentials);
  EXPECT_TRUE(text.has_value()) << text.error().display();
  return text.has_value() ? *text : std::string();
}

TEST(CredentialsReading, OnlyTheAccessTokenReadsAndWritesBackAsThreeLines) {
  auto credentials = read_credentials("accessToken: abc\n");
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(*credentials, (Credentials{"abc", std::nullopt, std::nullopt}));
  // Absent optional members are written as explicit null lines, so a written file always has all
  // three keys.
  EXPECT_EQ(written(*credentials), "accessToken: abc\nrefreshToken: null\nexpiresAt: null\n");
}

TEST(CredentialsReading, AllThreeMembers) {
  // Keys may come in any order, and an unknown key is passed over even when its value is a
  // sequence.
  auto credentials = read_credentials(
      "expiresAt: 2030-01-01T00:00:00+00:00\nrefreshToken: r\naccessToken: a\nnewerKey: [1]\n");
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(*credentials, (Credentials{"a", "r", "2030-01-01T00:00:00+00:00"}));
}

struct ReadCase {
  const char* name;
  const char* text;
  std::optional<Credentials> expected;  // none: the read fails
};

class CredentialsReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CredentialsReadCases, FollowTheSharedRules) {
  const ReadCase& c = GetParam();
  auto credentials = read_credentials(c.text);
  if (!c.expected) {
    EXPECT_FALSE(credentials.has_value());
  } else {
    ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
    EXPECT_EQ(*credentials, *c.expected);
  }
}

// Each case's name field becomes its test name, so names must be unique identifiers. A bare or
// Null-worded access token fails, but quoted forms keep their text. Numbers stay text, and an
// expiry that is not RFC 3339 is kept as given. The folded block reads "a" and "b" as "a b\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialsReadCases,
    ::testing::Values(
        ReadCase{"EmptyFile", "", std::nullopt}, ReadCase{"OnlyComments", "# x\n", std::nullopt},
        ReadCase{"NullDocument", "~\n", std::nullopt},
        ReadCase{"NullAccessToken", "accessToken:\n", std::nullopt},
        ReadCase{"NullWordAccessToken", "accessToken: Null\n", std::nullopt},
        ReadCase{"QuotedEmptyAccessToken", "accessToken: ''\n", Credentials{"", {}, {}}},
        ReadCase{"QuotedNullAccessToken", "accessToken: \"null\"\n", Credentials{"null", {}, {}}},
        ReadCase{"NumberAsText", "accessToken: 0x1F\nrefreshToken: 1.5e3\n",
                 Credentials{"0x1F", "1.5e3", {}}},
        ReadCase{"KeyCaseDiffers", "AccessToken: abc\n", std::nullopt},
        ReadCase{"UndeclaredKeyIgnored", "accessToken: a\nscope: {x: [1]}\n",
                 Credentials{"a", {}, {}}},
        ReadCase{"NullOptionals", "accessToken: a\nrefreshToken: ~\nexpiresAt: NULL\n",
                 Credentials{"a", {}, {}}},
        ReadCase{"ExpiryNotRfc3339", "accessToken: a\nexpiresAt: 2030-01-01 10:00\n",
                 Credentials{"a", {}, "2030-01-01 10:00"}},
        ReadCase{"DuplicateAccessToken", "accessToken: a\naccessToken: b\n", std::nullopt},
        ReadCase{"DuplicateRefreshToken", "accessToken: a\nrefreshToken: ~\nrefreshToken: ~\n",
                 std::nullopt},
        ReadCase{"TwoDocuments", "accessToken: a\n---\naccessToken: b\n", std::nullopt},
        ReadCase{"SequenceAccessToken", "accessToken: [a]\n", std::nullopt},
        ReadCase{"MappingRefreshToken", "accessToken: a\nrefreshToken: {a: b}\n", std::nullopt},
        ReadCase{"FoldedBlock", "accessToken: >\n  a\n  b\n", Credentials{"a b\n", {}, {}}},
        ReadCase{"DoubleQuotedEscapes", "accessToken: \"a\\tb\\u00e9\"\n",
                 Credentials{"a\tb\xC3\xA9", {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialsReading, MissingAccessTokenIsNamed) {
  auto credentials = read_credentials("");
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().display(), "missing field `accessToken` at line 1 column 1");
}

TEST(CredentialsStoreReading, ContextsAreReadInByteOrder) {
  auto store = read_credentials_store(
      "contexts:\n  b:\n    accessToken: tb\n  a:\n    accessToken: ta\n    refreshToken: r\n"
      "version: 2\n");
  ASSERT_TRUE(store.has_value()) << store.error().display();
  ASSERT_EQ(store->contexts.size(), 2u);
  // contexts is ordered by key, so "a" comes first though it is written second; the unknown
  // version key is ignored.
  EXPECT_EQ(store->contexts.begin()->first, "a");
  EXPECT_EQ(store->contexts.at("a"), (Credentials{"ta", "r", {}}));
  EXPECT_EQ(store->contexts.at("b"), (Credentials{"tb", {}, {}}));
}

TEST(CredentialsStoreReading, EmptyFormsHaveNoContexts) {
  // Empty text, a comment alone, a null document, a null or empty contexts map, and a document
  // without contexts all give an empty store, not an error.
  for (const char* text :
       {"", "# only a comment\n", "~", "contexts:\n", "contexts: {}\n", "x: 1\n"}) {
    auto store = read_credentials_store(text);
    ASSERT_TRUE(store.has_value()) << text << ": " << store.error().display();
    EXPECT_TRUE(store->contexts.empty()) << text;
  }
}

TEST(CredentialsStoreReading, OneBadEntryFailsTheWholeStore) {
  // A null context, a repeated context name, a context without accessToken, or contexts given as a
  // sequence each fail the whole read.
  for (const char* text : {"contexts:\n  a: {accessToken: x}\n  b:\n",
                           "contexts:\n  a: {accessToken: x}\n  a: {accessToken: y}\n",
                           "contexts:\n  a: {refreshToken: x}\n", "contexts: [a]\n"}) {
    EXPECT_FALSE(read_credentials_store(text).has_value()) << text;
  }
}

// Built once, before the tests run, and shared by the writer tests below.
const std::vector<std::string> awkward_values = testing::awkward_values();

TEST(CredentialsWriter, EveryValueReadsBackAsTheSameText) {
  for (const auto& value : awkward_values) {
    const Credentials credentials{value, value, value};
    const std::string text = written(credentials);
    auto back = read_credentials(text);
    ASSERT_TRUE(back.has_value()) << "value [" << value << "]\n" << text << back.error().display();
    EXPECT_EQ(*back, credentials) << "value [" << value << "]\n" << text;
  }
}

TEST(CredentialsWriter, ValuesWithoutLineBreaksGiveExactlyThreeLines) {
  for (const auto& value : awkward_values) {
    // Values with CR or LF are skipped, since they take a block style that spans extra lines.
    if (value.find_first_of("\r\n") != std::string::npos) continue;
    const std::string text = written(Credentials{value, value, value});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_TRUE(text.ends_with("\n")) << text;
    // A line starting with "---" or "%", or a "..." line, would be read as document structure
    // rather than as a value.
    EXPECT_FALSE(text.starts_with("---") || text.starts_with("%")) << text;
    EXPECT_EQ(text.find("\n..."), std::string::npos) << text;
  }
}

TEST(CredentialsWriter, ChoosesTheStyleByTheValue) {
  struct Case {
    std::string value;
    std::string line;
  };
  // A value is written plain only when it cannot be read as null, bool, number or mapping; dates
  // and timestamps stay plain. A multi-line value gets a literal block, with |- when there is no
  // final newline to keep.
  for (const Case& c :
       {Case{"abc.def-ghi_jkl", "accessToken: abc.def-ghi_jkl\n"},
        Case{"null", "accessToken: 'null'\n"}, Case{"", "accessToken: ''\n"},
        Case{"yes", "accessToken: 'yes'\n"}, Case{"1e5", "accessToken: '1e5'\n"},
        Case{".inf", "accessToken: '.inf'\n"}, Case{"a: b", "accessToken: 'a: b'\n"},
        Case{"2024-01-01", "accessToken: 2024-01-01\n"},
        Case{"2024-01-01T10:00:00Z", "accessToken: 2024-01-01T10:00:00Z\n"},
        Case{"2024-01-01 10:00:00.5 +01:00", "accessToken: 2024-01-01 10:00:00.5 +01:00\n"},
        Case{"caf\xC3\xA9", "accessToken: caf\xC3\xA9\n"},
        Case{"one\ntwo", "accessToken: |-\n  one\n  two\n"},
        Case{"one\ntwo\n", "accessToken: |\n  one\n  two\n"}}) {
    EXPECT_TRUE(written(Credentials{c.value, {}, {}}).starts_with(c.line)) << c.value;
  }
}

TEST(CredentialsWriter, KeepsAnExpiryTextItDidNotMake) {
  // None of these is in the form the writer produces, yet each reads back unchanged.
  for (const std::string expiry : {"2030-01-01 10:00", "tomorrow", "2030-01-01T00:00:00"}) {
    auto back = read_credentials(written(Credentials{"a", {}, expiry}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->expires_at, expiry);
  }
}

TEST(CredentialsWriter, AFreshTokensExpiryIsWrittenPlain) {
  using namespace std::chrono;
  // The start is 2026-12-13 09:00:00 UTC plus 123456000 ns; adding 3600 s gives 10:00:00.123456,
  // which is written with a +00:00 offset.
  const UtcInstant obtained{sys_days{year{2026} / December / 13} + hours(9), 123'456'000};
  EXPECT_EQ(written(Credentials{"T", "R", expires_at_from(3600, obtained)}),
            "accessToken: T\nrefreshToken: R\nexpiresAt: 2026-12-13T10:00:00.123456+00:00\n");
}

TEST(CredentialsWriter, RefusesTextThatIsNotUtf8) {
  // A lone \xE9 byte is not a valid UTF-8 sequence, so the write returns an error that carries a
  // message.
  auto text = write_credentials(Credentials{"caf\xE9", {}, {}});
  ASSERT_FALSE(text.has_value());
  EXPECT_FALSE(text.error().message.empty());
}

}  // namespace
}  // namespace orvik::vedovoda
