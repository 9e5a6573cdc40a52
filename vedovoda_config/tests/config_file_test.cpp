/*
 * Tests reading a configuration by the shared YAML rules and loading it from a store directory.
 * summary() flattens a parsed configuration into one line of only the present fields, so each
 * table case compares that line or expects failure. Further tests cover byte-exact context lookup
 * and ordering, and error text that names the field path and position. Depth limits are run on a
 * small stack for both the config and credential readers. Other tests cover how a missing,
 * unreadable or rule-breaking file in the store is reported.
 */
#include <orvik/vedovoda/record_reading.hpp>
#include <orvik/vedovoda/store.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "orvik/test_support/deep_input.hpp"
#include "store_files.hpp"

namespace orvik::vedovoda {
namespace {

using test_support::repeated;
using test_support::run_on_small_stack;
using testing::full_context;
using testing::TempDir;
using testing::write_file;

std::string optional_text(const char* name, const std::optional<std::string>& value) {
  // Gives " name=value" with a leading space, or nothing when absent; an empty string still prints
  // as "name=", which keeps it apart from absence.
  return value ? std::string(" ") + name + "=" + *value : "";
}

// A configuration as one line: only what is present is shown.
std::string summary(const VedovOdaConfig& config) {
  // "no current" is also the whole summary of a configuration with no contexts.
  std::string out = config.current_context ? "current=" + *config.current_context : "no current";
  // Contexts come out in the map's own order, which ContextsAreOrderedByBytes shows is by bytes.
  for (const auto& [name, context] : config.contexts) {
    out += "; " + name + " {" + optional_text("server", context.server) +
           optional_text("tenant", context.default_tenant);
    if (context.oidc) {
      out += " oidc{issuer=" + context.oidc->issuer + " clientId=" + context.oidc->client_id +
             optional_text("secret", context.oidc->client_secret);
      // Absent scopes print nothing while an empty list prints "scopes=[]"; each item is followed
      // by a comma, hence the trailing "," in expected strings.
      if (context.oidc->scopes) {
        out += " scopes=[";
        for (const auto& scope : *context.oidc->scopes) out += scope + ",";
        out += "]";
      }
      out += "}";
    }
    // An auth block with neither field still prints "auth{ }", so an empty mapping stays apart
    // from no auth at all.
    if (context.auth) {
      out += " auth{" + optional_text("token", context.auth->token) +
             optional_text("command", context.auth->token_command) + " }";
    }
    out += " }";
  }
  return out;
}

struct ReadCase {
  const char* name;
  std::string text;
  // The summary of the configuration read, or "fails".
  std::string expected;
};

class ConfigReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConfigReading, ReadsByTheSharedRules) {
  const ReadCase& c = GetParam();
  auto config = read_config(c.text);
  if (c.expected == "fails") {
    EXPECT_FALSE(config.has_value()) << summary(*config);
  } else {
    // The error's display text explains an unexpected failure.
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(summary(*config), c.expected);
  }
}

// Unknown keys at any depth are ignored yet still checked for duplicates and key kinds. Null is
// told apart from an empty mapping, and plain scalars such as 8080 or yes stay text. The root
// mapping counts as a level, so 200 brackets pass the 128 limit while 100 reach only 101.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReading,
    ::testing::Values(
        ReadCase{"Full", full_context,
                 "current=dev; dev { server=https://dev.example tenant=acme oidc{issuer=https://"
                 "id.example clientId=cli secret=s3 scopes=[openid,offline_access,]} auth{ "
                 "token=t command=get-token } }"},
        ReadCase{"Empty", "", "no current"},
        ReadCase{"OnlyComments", "# one\n   \n# two\n", "no current"},
        ReadCase{"Tilde", "~\n", "no current"}, ReadCase{"NullMixedCase", "nUlL\n", "no current"},
        ReadCase{"NullUpper", "NULL", "no current"},
        ReadCase{"EmptyDocumentMarker", "---\n", "no current"},
        ReadCase{"ByteOrderMark",
                 "\xEF\xBB\xBF"
                 "currentContext: dev\n",
                 "current=dev"},
        ReadCase{"SecondDocument", "currentContext: a\n---\ncurrentContext: b\n", "fails"},
        ReadCase{"SecondEmptyDocument", "currentContext: a\n---\n", "fails"},
        ReadCase{"KeyCaseDiffers", "CurrentContext: dev\n", "no current"},
        ReadCase{"UndeclaredEverywhere",
                 "x: 1\ny: [1, {a: b}]\nz: {deep: {deeper: [1]}}\ncontexts:\n  dev:\n"
                 "    extra: [1]\n    oidc: {issuer: i, clientId: c, more: {a: 1}}\n"
                 "    auth: {other: [x]}\n",
                 "no current; dev { oidc{issuer=i clientId=c} auth{ } }"},
        ReadCase{"DuplicateServer", "contexts:\n  dev:\n    server: a\n    server: b\n", "fails"},
        ReadCase{"DuplicateUndeclared", "x: 1\nx: 2\n", "fails"},
        ReadCase{"DuplicateInsideUndeclared", "x: {a: 1, a: 2}\n", "fails"},
        ReadCase{"DuplicateContext", "contexts:\n  dev: {}\n  dev: {}\n", "fails"},
        ReadCase{
            "IssuerAlone",
            "currentContext: ok\ncontexts:\n  ok: {server: s}\n  bad:\n    oidc: {issuer: i}\n",
            "fails"},
        ReadCase{"OidcNull", "contexts:\n  dev:\n    oidc: ~\n", "no current; dev { }"},
        ReadCase{"OidcEmptyMapping", "contexts:\n  dev:\n    oidc: {}\n", "fails"},
        ReadCase{"OidcScalar", "contexts:\n  dev:\n    oidc: yes\n", "fails"},
        ReadCase{"ClientIdNull", "contexts:\n  dev:\n    oidc: {issuer: i, clientId: }\n", "fails"},
        ReadCase{"AuthEmptyMapping", "contexts:\n  dev:\n    auth: {}\n",
                 "no current; dev { auth{ } }"},
        ReadCase{"AuthSequence", "contexts:\n  dev:\n    auth: [a]\n", "fails"},
        ReadCase{"TenantSequence", "contexts:\n  dev:\n    defaultTenant: [a]\n", "fails"},
        ReadCase{"PortAsServer", "contexts:\n  dev:\n    server: 8080\n",
                 "no current; dev { server=8080 }"},
        ReadCase{"BooleanAsText", "currentContext: yes\n", "current=yes"},
        ReadCase{"QuotedEmptyServer", "contexts:\n  dev:\n    server: ''\n",
                 "no current; dev { server= }"},
        ReadCase{"QuotedNullIsText", "currentContext: 'null'\n", "current=null"},
        ReadCase{"ServerWithoutValue", "contexts:\n  dev:\n    server:\n", "no current; dev { }"},
        ReadCase{"LiteralBlockServer", "contexts:\n  dev:\n    server: |\n      a\n      b\n",
                 "no current; dev { server=a\nb\n }"},
        ReadCase{"ScopesWord",
                 "contexts:\n  d:\n    oidc: {issuer: i, clientId: c, scopes: openid}\n", "fails"},
        ReadCase{"ScopesEmpty", "contexts:\n  d:\n    oidc: {issuer: i, clientId: c, scopes: []}\n",
                 "no current; d { oidc{issuer=i clientId=c scopes=[]} }"},
        ReadCase{"ScopesNullItem",
                 "contexts:\n  d:\n    oidc: {issuer: i, clientId: c, scopes: [a, ~]}\n", "fails"},
        ReadCase{"ScopesNestedItem",
                 "contexts:\n  d:\n    oidc: {issuer: i, clientId: c, scopes: [[a]]}\n", "fails"},
        ReadCase{"ContextWithoutValue", "currentContext: dev\ncontexts:\n  dev:\n",
                 "current=dev; dev { }"},
        ReadCase{"ContextsWithoutValue", "contexts:\n", "no current"},
        ReadCase{"ContextsSequence", "contexts: [a]\n", "fails"},
        ReadCase{"ContextScalar", "contexts:\n  dev: word\n", "fails"},
        ReadCase{"DocumentSequence", "- a\n- b\n", "fails"},
        ReadCase{"DocumentWord", "hello\n", "fails"},
        ReadCase{"FlowStyle", "{currentContext: dev, contexts: {dev: {server: x}}}",
                 "current=dev; dev { server=x }"},
        ReadCase{"MappingAsKey", "? {a: 1}\n: x\n", "fails"},
        ReadCase{"SequenceAsKeyInUndeclared", "x:\n  ? [a]\n  : 1\n", "fails"},
        ReadCase{"Alias", "currentContext: &a dev\nx: *a\n", "fails"},
        ReadCase{"NotYaml", "currentContext: [\n", "fails"},
        ReadCase{"TooDeep", "x: " + std::string(200, '[') + std::string(200, ']') + "\n", "fails"},
        ReadCase{"DeepWithinLimit", "x: " + std::string(100, '[') + std::string(100, ']') + "\n",
                 "no current"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigCurrentContext, MatchesNamesByteForByte) {
  // current() matches the name exactly: "Dev" matches neither "dev" nor "Dev2", and once
  // current_context is reset there is nothing to find.
  auto config = read_config("currentContext: Dev\ncontexts:\n  dev: {server: a}\n  Dev2: {}\n");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->current(), nullptr);
  config->current_context = "dev";
  ASSERT_NE(config->current(), nullptr);
  EXPECT_EQ(config->current()->server, "a");
  config->current_context.reset();
  EXPECT_EQ(config->current(), nullptr);
}

TEST(ConfigCurrentContext, ContextsAreOrderedByBytes) {
  auto config = read_config("contexts:\n  b: {}\n  \xC3\xA9: {}\n  B: {}\n  a: {}\n");
  ASSERT_TRUE(config.has_value());
  std::vector<std::string> names;
  for (const auto& entry : config->contexts) names.push_back(entry.first);
  // Byte order puts "B" (0x42) before "a" (0x61), and the name whose first byte is 0xC3 after
  // every ASCII name.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
}

TEST(ConfigParseFailure, NamesWhereTheFileBrokeARule) {
  auto config = read_config("contexts:\n  dev:\n    oidc:\n      issuer: i\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().display(),
            "contexts.dev.oidc: missing field `clientId` at line 4 column 7");
  auto duplicate = read_config("a: 1\na: 2\n");
  ASSERT_FALSE(duplicate.has_value());
  // A duplicate key carries no field path, only the mark of the second "a".
  EXPECT_EQ(duplicate.error().display(), "duplicate key 'a' at line 2 column 1");
}

// Block mappings each indented one space deeper than the one before.
std::string indented_mappings(std::size_t levels) {
  std::string text;
  // Level i carries i spaces, so 5,000 levels hold 12,497,500 spaces plus 15,000 bytes of "a:\n",
  // under the 16 MiB byte limit; 6,000 levels would need about 18 million.
  for (std::size_t i = 0; i < levels; ++i) text += std::string(i, ' ') + "a:\n";
  return text;
}

struct DeepCase {
  const char* name;
  std::string text;
  const char* fault;

  // gtest prints only the name, keeping inputs of hundreds of thousands of bytes out of the
  // output.
  friend void PrintTo(const DeepCase& c, std::ostream* out) { *out << c.name; }
};

class DeepNesting : public ::testing::TestWithParam<DeepCase> {};

// Every file of the store is read by the same reader, so the config and a
// credential file stand for all of them. libyaml's parser keeps its nesting
// on a heap stack, the tree is built with one, and the depth limit stops
// both long before memory matters.
TEST_P(DeepNesting, IsAParseFailureNotACrash) {
  const DeepCase& c = GetParam();
  // A reader that nested on the call stack would overflow here, so a crash rather than an error
  // means depth is no longer bounded by the explicit stacks.
  run_on_small_stack([&] {
    auto config = read_config(c.text);
    ASSERT_FALSE(config.has_value());
    EXPECT_NE(config.error().display().find(c.fault), std::string::npos)
        << config.error().display();
    auto credentials = read_credentials(c.text);
    ASSERT_FALSE(credentials.has_value());
    EXPECT_NE(credentials.error().display().find(c.fault), std::string::npos)
        << credentials.error().display();
  });
}

// The text the reader gives for the default max_depth of 128.
constexpr const char* too_deep = "nesting deeper than 128 levels";

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepNesting,
    ::testing::Values(
        DeepCase{"FlowSequences", repeated("[", 100'000) + repeated("]", 100'000), too_deep},
        DeepCase{"UnclosedFlowSequences", repeated("[", 100'000), too_deep},
        DeepCase{"FlowSequencesOnLines", repeated("[\n", 100'000), too_deep},
        DeepCase{"FlowMappingValues", repeated("{a: ", 100'000), too_deep},
        DeepCase{"FlowMappingsInSequences", repeated("[{b: ", 50'000), too_deep},
        DeepCase{"BlockSequences", repeated("- ", 100'000) + "x\n", too_deep},
        // 5,000 levels of growing indentation is as deep as 16 MiB allows.
        DeepCase{"BlockMappings", indented_mappings(5'000), too_deep},
        // Collections as keys are refused at the second level already.
        DeepCase{"FlowMappingKeys", repeated("{", 100'000), "a mapping key must be a scalar"},
        DeepCase{"ExplicitKeys", repeated("? ", 100'000) + "x\n",
                 "a mapping key must be a scalar"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeepNesting, TheLimitItselfReads) {
  // With the root mapping counted, 127 brackets make exactly 128 levels and read, and the contexts
  // key beside them is still taken; 128 brackets make 129 and fail.
  const std::string text =
      "contexts: {dev: {server: s}}\nx: " + repeated("[", 127) + repeated("]", 127) + "\n";
  auto config = read_config(text);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(summary(*config), "no current; dev { server=s }");
  EXPECT_FALSE(read_config("x: " + repeated("[", 128) + repeated("]", 128) + "\n").has_value());
}

TEST(LoadConfigFrom, MissingFileOrDirectoryIsTheEmptyConfiguration) {
  TempDir dir;
  // An existing empty store and a store path that does not exist both give the default
  // configuration.
  for (const auto& store : {dir.path(), dir.path() / "absent"}) {
    auto config = load_config_from(store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(*config, VedovOdaConfig{});
  }
}

TEST(LoadConfigFrom, ReadsTheFile) {
  TempDir dir;
  write_file(dir.path() / "config", full_context);
  auto config = load_config_from(dir.path());
  ASSERT_TRUE(config.has_value()) << config.error().display();
  ASSERT_NE(config->current(), nullptr);
  EXPECT_EQ(config->current()->oidc->client_id, "cli");
}

TEST(LoadConfigFrom, UnreadableFilesAreIoErrorsWithThePath) {
  struct Case {
    const char* name;
    std::string content;  // empty: a directory named "config"
  };
  // A directory in place of the file and byte content that does not read as UTF-8 are both I/O
  // errors, not parse errors; message_text holds only the context, and display adds ": " and the
  // cause.
  for (const Case& c : {Case{"directory", ""}, Case{"latin1", "server: caf\xE9\n"},
                        Case{"utf16", std::string("\xFF\xFE"
                                                  "c\0u\0",
                                                  6)}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "config";
    // Empty content marks the directory case, so this table cannot cover an empty file.
    if (c.content.empty()) {
      std::filesystem::create_directory(path);
    } else {
      write_file(path, c.content);
    }
    auto config = load_config_from(dir.path());
    ASSERT_FALSE(config.has_value());
    EXPECT_TRUE(config.error().is<ConfigError::Io>());
    EXPECT_EQ(config.error().message_text(), "failed to read " + path.string());
    EXPECT_TRUE(config.error().display().starts_with("failed to read " + path.string() + ": "));
  }
}

TEST(LoadConfigFrom, RuleBreaksAreParseErrorsWithThePath) {
  TempDir dir;
  const auto path = dir.path() / "config";
  write_file(path, "currentContext: a\n---\ncurrentContext: b\n");
  auto config = load_config_from(dir.path());
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().is<ConfigError::Parse>());
  EXPECT_EQ(config.error().display(), "failed to parse " + path.string() +
                                          ": a file holds one YAML document, found a second at "
                                          "line 2 column 1");
}

}  // namespace
}  // namespace orvik::vedovoda
