/*
 * Tests the order in which sources fill the configuration record: built-in defaults first, then a
 * file, then environment variables, key by key. The tool's server is consulted only for the URL,
 * and only when no other source gives one. Each test prepares files and variables through the
 * fixture and compares the loaded record or single fields. server_calls_ shows whether the server
 * callback ran.
 */
#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace orvik::config {
namespace {

using testing_support::ConfigFixture;

class LoadPrecedence : public ConfigFixture {};

// server_ is unset here, yet the callback still runs once because no source gave a URL, and the
// default URL stays.
TEST_F(LoadPrecedence, NothingConfiguredGivesTheDefaults) {
  const OrvikClientConfig config = loaded();
  EXPECT_EQ(config, OrvikClientConfig{});
  EXPECT_EQ(config.url, "https://engine.orvik.example.com");
  EXPECT_EQ(config.url.size(), 32u);
  EXPECT_EQ(config.timeout_seconds, 120u);
  EXPECT_FALSE(config.tls_no_verify);
  EXPECT_EQ(server_calls_, 1);
}

TEST_F(LoadPrecedence, FileWithOnlyATenantKeepsEveryOtherDefault) {
  copy_fixture("valid/tenant_only.toml", local_file());
  OrvikClientConfig expected;
  expected.tenant = "acme";
  EXPECT_EQ(loaded(), expected);
}

TEST_F(LoadPrecedence, EveryFieldReadsFromTheFile) {
  copy_fixture("valid/full.toml", local_file());
  const OrvikClientConfig config = loaded();
  EXPECT_EQ(config.url, "https://file.example.com");
  EXPECT_EQ(config.timeout_seconds, 300u);
  EXPECT_EQ(config.auth_token, "file-token");
  EXPECT_EQ(config.tenant, "file-tenant");
  EXPECT_TRUE(config.tls_no_verify);
  EXPECT_EQ(config.oauth_issuer, "https://issuer.example.com");
  EXPECT_EQ(config.oauth_authorize_endpoint, "https://issuer.example.com/authorize");
  EXPECT_EQ(config.oauth_token_endpoint, "https://issuer.example.com/token");
  EXPECT_EQ(config.oauth_client_id, "file-client");
  EXPECT_EQ(config.oauth_client_secret, "file-secret");
  EXPECT_EQ(config.oauth_scopes, (std::vector<std::string>{"read", "write"}));
  // The file's URL means the tool's server need not be asked, so the callback never runs.
  EXPECT_EQ(server_calls_, 0);
}

TEST_F(LoadPrecedence, EngineWrittenAsAListOfAllElevenFields) {
  copy_fixture("valid/as_list.toml", local_file());
  const OrvikClientConfig config = loaded();
  EXPECT_EQ(config.url, "https://list.example.com");
  EXPECT_EQ(config.timeout_seconds, 30u);
  EXPECT_EQ(config.oauth_client_secret, "list-secret");
  EXPECT_EQ(config.oauth_scopes, std::vector<std::string>{"openid"});
}

TEST_F(LoadPrecedence, EnvironmentOverridesTheFileKeyByKey) {
  copy_fixture("valid/full.toml", local_file());
  set_variable("ORVIK_API_TIMEOUT_SECONDS", "60");
  set_variable("ORVIK_API_OAUTH_SCOPES", "[admin]");
  // env-tenant is unquoted text that parses as nothing else, so it stays a string.
  set_variable("ORVIK_API_TENANT", "env-tenant");
  const OrvikClientConfig config = loaded();
  EXPECT_EQ(config.timeout_seconds, 60u);
  // A list replaces the file's list whole.
  EXPECT_EQ(config.oauth_scopes, std::vector<std::string>{"admin"});
  EXPECT_EQ(config.tenant, "env-tenant");
  // Keys with no variable keep the file's values.
  EXPECT_EQ(config.auth_token, "file-token");
  EXPECT_EQ(config.url, "https://file.example.com");
}

TEST_F(LoadPrecedence, ToolServerSuppliesTheUrlOnlyWhenNothingElseDoes) {
  struct Case {
    const char* file;  // fixture copied to orvik.toml, or null
    const char* environment_url;
    std::string expected_url;
    int expected_calls;
  };
  // The server's URL is used only when neither the file nor ORVIK_API_URL gives one, and an
  // environment URL beats the file's.
  const Case cases[] = {
      {nullptr, nullptr, "https://tool.example.com", 1},
      {"valid/tenant_only.toml", nullptr, "https://tool.example.com", 1},
      {"valid/unknown_keys.toml", nullptr, "https://tool.example.com", 1},
      {"valid/full.toml", nullptr, "https://file.example.com", 0},
      {nullptr, "https://env.example.com", "https://env.example.com", 0},
      {"valid/full.toml", "https://env.example.com", "https://env.example.com", 0},
      // Loading does not check the URL; only explicit configurations do.
      {nullptr, "not a url", "not a url", 0},
  };
  for (const auto& c : cases) {
    // Each case starts with no local file, no variables and a zeroed call count, since the fixture
    // keeps them between loads.
    std::filesystem::remove(local_file());
    variables_.clear();
    server_calls_ = 0;
    server_ = "https://tool.example.com";
    if (c.file) copy_fixture(c.file, local_file());
    if (c.environment_url) set_variable("ORVIK_API_URL", c.environment_url);
    const OrvikClientConfig config = loaded();
    EXPECT_EQ(config.url, c.expected_url) << (c.file ? c.file : "-");
    EXPECT_EQ(server_calls_, c.expected_calls) << (c.file ? c.file : "-");
  }
}

TEST_F(LoadPrecedence, ToolServerLeavesEveryOtherFieldAlone) {
  server_ = "https://tool.example.com";
  set_variable("ORVIK_API_TENANT", "acme");
  const OrvikClientConfig config = loaded();
  EXPECT_EQ(config.url, "https://tool.example.com");
  EXPECT_EQ(config.tenant, "acme");
  EXPECT_EQ(config.timeout_seconds, 120u);
}

// Keys and tables that the record does not know are skipped without error, and a file with no
// engine table gives the defaults.
TEST_F(LoadPrecedence, UnknownKeysAndTablesAreIgnored) {
  copy_fixture("valid/unknown_keys.toml", local_file());
  OrvikClientConfig expected;
  expected.tenant = "acme";
  EXPECT_EQ(loaded(), expected);

  copy_fixture("valid/no_engine.toml", local_file());
  EXPECT_EQ(loaded(), OrvikClientConfig{});
}

}  // namespace
}  // namespace orvik::config
