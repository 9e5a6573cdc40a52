#include "orvik/config/orvik_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config_fixture.hpp"

namespace orvik::config {
namespace {

using testing_support::ConfigFixture;

class Resolve : public ConfigFixture {
 protected:
  Expected<OrvikClientConfig, ConfigError> resolve_with(const ConfigOptions& options) {
    return resolve(options, environment());
  }
};

TEST_F(Resolve, ArgumentsReplaceLoadedFieldsAndAbsentOnesKeepThem) {
  copy_fixture("valid/full.toml", local_file());
  set_variable("ORVIK_API_TENANT", "env-tenant");
  ConfigOptions options;
  options.timeout_seconds = 5;
  options.tls_no_verify = false;
  options.oauth_scopes = std::vector<std::string>{"one"};
  options.auth_token = "argument-token";
  const auto result = resolve_with(options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->timeout_seconds, 5u);
  EXPECT_FALSE(result->tls_no_verify);
  EXPECT_EQ(result->oauth_scopes, std::vector<std::string>{"one"});
  EXPECT_EQ(result->auth_token, "argument-token");
  // Left out: the loaded value stays; there is no way to clear it.
  EXPECT_EQ(result->tenant, "env-tenant");
  EXPECT_EQ(result->oauth_client_secret, "file-secret");
}

TEST_F(Resolve, ConfigPathChoosesTheFile) {
  copy_fixture("valid/tenant_only.toml", work_ / "conf" / "engine.toml");
  ConfigOptions options;
  options.config_path = "conf/engine.toml";
  const auto result = resolve_with(options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->tenant, "acme");
  options.config_path = "conf/missing.toml";
  EXPECT_EQ(resolve_with(options).error().kind, ConfigErrorKind::FileNotFound);
}

TEST_F(Resolve, FinalUrlIsCheckedButKeptAsWritten) {
  ConfigOptions options;
  options.url = "  HTTPS://Engine.Example.COM:443/base/../x  ";
  const auto result = resolve_with(options);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->url, "  HTTPS://Engine.Example.COM:443/base/../x  ");

  options.url = "engine.example.com/api";
  const auto relative = resolve_with(options);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), (ConfigError{ConfigErrorKind::InvalidUrl,
                                           "Invalid API URL: relative URL without a base"}));
}

TEST_F(Resolve, InvalidUrlFromTheEnvironmentFailsOnlyTheExplicitConfiguration) {
  set_variable("ORVIK_API_URL", "https://exa mple.com");
  EXPECT_TRUE(load_config().has_value());
  EXPECT_EQ(resolve_with({}).error().message, "Invalid API URL: invalid domain character");
  ConfigOptions options;
  options.url = "https://fixed.example.com";
  EXPECT_TRUE(resolve_with(options).has_value());
}

TEST(CheckUrl, GivesTheParserDescriptionAfterTheFixedPrefix) {
  EXPECT_TRUE(check_url("https://engine.example.com"));
  const std::pair<const char*, const char*> cases[] = {
      {"https://", "Invalid API URL: empty host"},
      {"https://x:99999", "Invalid API URL: invalid port number"},
      {"https://1.2.3.999", "Invalid API URL: invalid IPv4 address"},
      {"https://[::g]", "Invalid API URL: invalid IPv6 address"},
      {"https://a<b", "Invalid API URL: invalid domain character"},
      {"https://xn--a.example", "Invalid API URL: invalid international domain name"},
      {"/relative", "Invalid API URL: relative URL without a base"},
  };
  for (const auto& [url, message] : cases) {
    const auto checked = check_url(url);
    ASSERT_FALSE(checked.has_value()) << url;
    EXPECT_EQ(checked.error().message, message);
  }
}

TEST(MaskedRepr, DefaultRecord) {
  EXPECT_EQ(masked_repr(OrvikClientConfig{}),
            "OrvikConfig(url='https://engine.orvik.example.com', timeout_seconds=120, "
            "auth_token=None, tenant=None, tls_no_verify=false, oauth=None)");
}

TEST(MaskedRepr, SecretsNeverShow) {
  OrvikClientConfig config;
  config.url = "https://robot:hunter2@Engine.example.com/x";
  config.auth_token = "tok-123";
  config.tenant = "acme";
  config.tls_no_verify = true;
  config.oauth_client_id = "client";
  config.oauth_client_secret = "client-secret-456";
  const std::string text = masked_repr(config);
  EXPECT_EQ(text,
            "OrvikConfig(url='https://robot:***@Engine.example.com/x', timeout_seconds=120, "
            "auth_token='***', tenant='acme', tls_no_verify=true, oauth=configured)");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_EQ(text.find("client-secret-456"), std::string::npos);
}

TEST(MaskedRepr, OnlyTheClientIdCountsAsOauth) {
  OrvikClientConfig config;
  config.oauth_client_secret = "s";
  config.oauth_issuer = "https://issuer.example.com";
  config.oauth_token_endpoint = "https://issuer.example.com/token";
  EXPECT_TRUE(masked_repr(config).ends_with(", oauth=None)"));
}

}  // namespace
}  // namespace orvik::config
