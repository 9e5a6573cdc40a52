/*
 * Tests how environment variables become configuration keys and values. Names carrying the prefix,
 * in any letter case, map to keys of the engine table. Each value is read with a TOML-like syntax
 * and then checked against the field's type. A table of name and value cases runs through the
 * fixture's load, and each case either checks the resulting record or expects a WrongType error
 * that names the variable. The last test calls read_environment_value directly, to show which
 * texts become lists, tables or numbers and which stay plain text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config_fixture.hpp"
#include "environment_layer.hpp"

namespace orvik::config {
namespace {

using testing_support::ConfigFixture;

class EnvironmentVariables : public ConfigFixture {};

struct ValueCase {
  std::string name;
  std::string value;
  // Checks the record; null when loading must fail.
  std::function<bool(const OrvikClientConfig&)> accepts;
};

// Takes the vector by value so that a braced list such as {} or {"read", "write"} converts at the
// call site.
bool scopes_are(const OrvikClientConfig& c, std::vector<std::string> expected) {
  return c.oauth_scopes == expected;
}

TEST_F(EnvironmentVariables, ValueFormsAreTypedStrictly) {
  // A value that parses as a type other than the field's fails: "1", "yes" and "TRUE" are no
  // booleans, while " false " passes, so blanks are ignored when the text parses.
  // 18446744073709551615 fits an unsigned 64-bit timeout, and one more overflows. Text that parses
  // as nothing, such as an unclosed quote, "[not closed" or "  two words  ", stays a string with
  // its blanks kept.
  const ValueCase cases[] = {
      {"ORVIK_API_TLS_NO_VERIFY", "true", [](auto& c) { return c.tls_no_verify; }},
      {"ORVIK_API_TLS_NO_VERIFY", " false ", [](auto& c) { return !c.tls_no_verify; }},
      {"ORVIK_API_TLS_NO_VERIFY", "1", nullptr},
      {"ORVIK_API_TLS_NO_VERIFY", "yes", nullptr},
      {"ORVIK_API_TLS_NO_VERIFY", "TRUE", nullptr},
      {"ORVIK_API_TIMEOUT_SECONDS", "60", [](auto& c) { return c.timeout_seconds == 60; }},
      {"ORVIK_API_TIMEOUT_SECONDS", "18446744073709551615",
       [](auto& c) { return c.timeout_seconds == UINT64_MAX; }},
      {"ORVIK_API_TIMEOUT_SECONDS", "18446744073709551616", nullptr},
      {"ORVIK_API_TIMEOUT_SECONDS", "-5", nullptr},
      {"ORVIK_API_TIMEOUT_SECONDS", "60.0", nullptr},
      {"ORVIK_API_TIMEOUT_SECONDS", "60s", nullptr},
      {"ORVIK_API_TIMEOUT_SECONDS", "\"60\"", nullptr},
      {"ORVIK_API_TENANT", "123", nullptr},
      {"ORVIK_API_TENANT", "\"123\"", [](auto& c) { return c.tenant == "123"; }},
      {"ORVIK_API_TENANT", "true", nullptr},
      {"ORVIK_API_TENANT", "{a = 1}", nullptr},
      {"ORVIK_API_TENANT", "[acme]", nullptr},
      {"ORVIK_API_TENANT", "", [](auto& c) { return c.tenant == ""; }},
      {"ORVIK_API_TENANT", "  two words  ", [](auto& c) { return c.tenant == "  two words  "; }},
      {"ORVIK_API_TENANT", "\"open", [](auto& c) { return c.tenant == "\"open"; }},
      {"ORVIK_API_TENANT", "\"a\"b\"", [](auto& c) { return c.tenant == "\"a\"b\""; }},
      {"ORVIK_API_URL", "[not closed", [](auto& c) { return c.url == "[not closed"; }},
      {"ORVIK_API_URL", "https://x.example/?a=[1]",
       [](auto& c) { return c.url == "https://x.example/?a=[1]"; }},
      {"ORVIK_API_OAUTH_SCOPES", "[read, write]",
       [](auto& c) {
         return scopes_are(c, {"read", "write"});
       }},
      {"ORVIK_API_OAUTH_SCOPES", "[\"read all\", \"x,y\"]",
       [](auto& c) {
         return scopes_are(c, {"read all", "x,y"});
       }},
      {"ORVIK_API_OAUTH_SCOPES", "[]", [](auto& c) { return scopes_are(c, {}); }},
      {"ORVIK_API_OAUTH_SCOPES", "read", nullptr},
      {"ORVIK_API_OAUTH_SCOPES", "[read, 2]", nullptr},
      {"ORVIK_API_OAUTH_SCOPES", "[read write]", nullptr},
  };
  for (const auto& c : cases) {
    // Assigned, not appended, so each case loads with only its own variable.
    variables_ = {{c.name, c.value}};
    const auto result = load_config();
    const std::string label = c.name + "=" + c.value;
    if (!c.accepts) {
      ASSERT_FALSE(result.has_value()) << label;
      EXPECT_EQ(result.error().kind, ConfigErrorKind::WrongType) << label;
      // Named by key and variable, never by value.
      EXPECT_NE(result.error().message.find(c.name), std::string::npos) << result.error().message;
      continue;
    }
    // gtest evaluates the streamed message only when the assertion fails, that is, only when there
    // is no value and error() is meaningful.
    ASSERT_TRUE(result.has_value()) << label << ": " << result.error().message;
    EXPECT_TRUE(c.accepts(result.value())) << label;
  }
}

TEST_F(EnvironmentVariables, ErrorNamesKeyAndVariableAndHintsAtQuotes) {
  // The unquoted 123 reads as an integer, so the message names the key, the variable and the type
  // that was found, and suggests quotes.
  set_variable("ORVIK_API_TENANT", "123");
  const auto result = load_config();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "invalid configuration: engine.tenant (from ORVIK_API_TENANT) must be a text, not an "
            "integer; to pass it as text, put the value in double quotes");
}

TEST_F(EnvironmentVariables, NamesMatchThePrefixInAnyCase) {
  struct NameCase {
    std::string name;
    bool counts;
  };
  // Blanks around a name are ignored, and prefix letters match in any case. A trailing or doubled
  // dot, an empty part, a missing underscore, a name that nests below oauth, or an unknown field
  // leaves the variable without effect instead of failing the load.
  const NameCase cases[] = {
      {"ORVIK_API_TENANT", true},
      {"orvik_api_tenant", true},
      {"Orvik_Api_Tenant", true},
      {"  ORVIK_API_TENANT\t", true},
      {"ORVIK_API_TENANT_", false},
      {"ORVIK_APITENANT", false},
      {"XORVIK_API_TENANT", false},
      {"ORVIK_API_.TENANT", false},
      {"ORVIK_API_TENANT.", false},
      {"ORVIK_API_OAUTH..TENANT", false},
      {"ORVIK_API_", false},
      {"ORVIK_API_COLOUR", false},
      {"ORVIK_API_OAUTH.TENANT", false},
      // Full Unicode lower-casing turns the Kelvin sign into "k"; only the
      // prefix is compared by ASCII letters alone.
      {"ORVI\xE2\x84\xAA_API_TENANT", false},
  };
  for (const auto& c : cases) {
    variables_ = {{c.name, "\"acme\""}};
    const OrvikClientConfig config = loaded();
    EXPECT_EQ(config.tenant.has_value(), c.counts) << c.name;
  }
  // Past the prefix the name is lower-cased by the full Unicode rules, so the Kelvin sign here
  // still spells the auth_token field.
  variables_ = {
      {"ORVIK_API_AUTH_TO\xE2\x84\xAA"
       "EN",
       "t"}};
  EXPECT_EQ(loaded().auth_token, "t");
}

TEST_F(EnvironmentVariables, DeeperKeysAreIgnoredButCannotHideAWrongField) {
  set_variable("ORVIK_API_OAUTH.EXTRA", "1");
  set_variable("ORVIK_API_", "ignored");
  // A dotted name under a key that the record does not read, and a name with nothing after the
  // prefix, both leave every default in place.
  EXPECT_EQ(loaded(), OrvikClientConfig{});
  // "url.x" makes engine.url a table, which is no text.
  set_variable("ORVIK_API_URL.X", "1");
  const auto result = load_config();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("engine.url"), std::string::npos);
}

TEST_F(EnvironmentVariables, LaterVariableForTheSameKeyWins) {
  // Both names fold to the same key, and the one added later overrides the first.
  set_variable("ORVIK_API_TENANT", "first");
  set_variable("orvik_api_tenant", "second");
  EXPECT_EQ(loaded().tenant, "second");
}

TEST_F(EnvironmentVariables, InvalidUtf8IsReadWithReplacementCharacters) {
  set_variable("ORVIK_API_TENANT",
               "a\xFF"
               "b");
  EXPECT_EQ(loaded().tenant,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(EnvironmentValueSyntax, NestedListsAndTables) {
  using namespace detail;
  // The quoted key "c d" keeps its blank, the bare word for e becomes text, and the variable's
  // origin is copied into nested values, as the check on e shows.
  const LayerValue value = read_environment_value(
      R"({a = [1, "x y", {b = true}], "c d" = -2.5, e = word})", Origin{"ORVIK_API_X", true});
  const LayerTable* table = value.table();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->size(), 3u);
  const auto& list = std::get<LayerList>(find(*table, "a")->data);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::get<Integer>(list[0].data), (Integer{false, 1}));
  EXPECT_EQ(std::get<std::string>(list[1].data), "x y");
  EXPECT_EQ(std::get<bool>(find(*list[2].table(), "b")->data), true);
  EXPECT_EQ(std::get<double>(find(*table, "c d")->data), -2.5);
  EXPECT_EQ(std::get<std::string>(find(*table, "e")->data), "word");
  EXPECT_EQ(find(*table, "e")->origin.description, "ORVIK_API_X");

  // Any text that does not parse completely, whether through a missing bracket, a trailing comma
  // or trailing junk, comes back unchanged as a string.
  for (const std::string incomplete : {"[1, 2", "{a = 1", "[1,]", "{a}", "[1] x", "{= 1}"}) {
    const LayerValue text = read_environment_value(incomplete, Origin{"V", true});
    EXPECT_EQ(std::get<std::string>(text.data), incomplete);
  }
  // Integer stores a sign and a magnitude: -0 becomes non-negative zero, the most negative signed
  // 64-bit value is the lowest accepted, and one below it stays text.
  EXPECT_EQ(std::get<Integer>(read_environment_value("-0", {}).data), (Integer{false, 0}));
  EXPECT_EQ(std::get<Integer>(read_environment_value("-9223372036854775808", {}).data),
            (Integer{true, std::uint64_t{1} << 63}));
  EXPECT_TRUE(
      std::holds_alternative<std::string>(read_environment_value("-9223372036854775809", {}).data));
}

}  // namespace
}  // namespace orvik::config
