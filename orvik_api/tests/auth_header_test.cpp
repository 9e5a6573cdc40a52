#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvik/api/orvik_api_client.hpp"
#include "test_support.hpp"

namespace orvik::api {
namespace {

using testing::make_client;

config::OrvikClientConfig base_config() {
  config::OrvikClientConfig config;
  config.url = "https://engine.example.test";
  return config;
}

const char* kToolConfig =
    "currentContext: dev\n"
    "contexts:\n"
    "  dev:\n"
    "    server: https://engine.example.test\n"
    "    oidc:\n"
    "      issuer: https://login.example.test\n"
    "      clientId: cli\n"
    "  other: {}\n";

TEST(ProviderChoice, FirstMatchWins) {
  testing::TempDir store;
  testing::write_file(store.path() / "config", kToolConfig);
  const auto environment = testing::with_store(store.path());

  auto empty_token = base_config();
  empty_token.auth_token = "";
  empty_token.oauth_client_id = "app";
  auto token_client = make_client(empty_token, environment);
  EXPECT_EQ(token_client->auth_label(), "static token");
  EXPECT_EQ(token_client->oauth_provider(), nullptr);
  EXPECT_EQ(token_client->stored_credentials(), nullptr);

  auto oauth = base_config();
  oauth.oauth_client_id = "app";
  oauth.oauth_scopes = std::vector<std::string>{"read"};
  auto oauth_client = make_client(oauth, environment);
  EXPECT_EQ(oauth_client->auth_label(), "OAuth");
  ASSERT_NE(oauth_client->oauth_provider(), nullptr);
  EXPECT_EQ(oauth_client->oauth_provider()->oauth_config().client_id, "app");
  EXPECT_EQ(oauth_client->oauth_provider()->oauth_config().scopes, oauth.oauth_scopes);
  EXPECT_EQ(oauth_client->stored_credentials(), nullptr);

  auto stored_client = make_client(base_config(), environment);
  EXPECT_EQ(stored_client->auth_label(), "vedovoda credentials");
  ASSERT_NE(stored_client->stored_credentials(), nullptr);
  EXPECT_EQ(stored_client->stored_credentials()->provider()->context(), "dev");
  EXPECT_EQ(stored_client->stored_credentials()->store_dir(), store.path());

  EXPECT_EQ(make_client(base_config())->auth_label(), "none");
}

TEST(ProviderChoice, AnUnusableStoreSilentlyGivesNone) {
  const char* configs[] = {
      "currentContext: gone\ncontexts:\n  dev: {}\n",  // names no context
      "contexts:\n  dev: {}\n",                        // no current context
      "currentContext: [unclosed\n",                   // does not parse
  };
  for (const char* text : configs) {
    testing::TempDir store;
    testing::write_file(store.path() / "config", text);
    EXPECT_EQ(make_client(base_config(), testing::with_store(store.path()))->auth_label(), "none")
        << text;
  }
}

TEST(ProviderChoice, CreationLogLine) {
  auto config = base_config();
  config.url = "https://user:pw@engine.example.test/";
  config.timeout_seconds = 45;
  config.tls_no_verify = true;
  config.auth_token = "tok";
  EXPECT_EQ(creation_log_line(*make_client(config)),
            "Orvik API client created \u2014 server=https://user:***@engine.example.test/, "
            "timeout=45s, auth=static token, tls_verify=false");
  EXPECT_EQ(creation_log_line(*make_client(base_config())),
            "Orvik API client created \u2014 server=https://engine.example.test, timeout=120s, "
            "auth=none, tls_verify=true");
}

TEST(ResolveAuthHeader, SourcesInOrderEachCheckedAsAHeaderValue) {
  auto configured = base_config();
  configured.auth_token = "Bearer already";
  // An OAuth client with no way to a token: it fails if it is ever asked.
  auto oauth = base_config();
  oauth.oauth_client_id = "app";
  auto bare = base_config();
  bare.auth_token = "no-scheme\ttab";

  const struct {
    config::OrvikClientConfig config;
    std::optional<std::string> override_token;
    std::optional<std::string> header;
    std::string failure;
  } cases[] = {
      {configured, std::nullopt, "Bearer already", ""},
      {bare, std::nullopt, "no-scheme\ttab", ""},
      {configured, "per-call", "per-call", ""},
      {oauth, "", "", ""},
      {configured, "bad\x7f", std::nullopt,
       "Invalid auth token override: failed to parse header value"},
      {oauth, "bad\n", std::nullopt, "Invalid auth token override: failed to parse header value"},
      {[] {
         auto c = base_config();
         c.auth_token = "bad\r";
         return c;
       }(),
       std::nullopt, std::nullopt, "Invalid auth token: failed to parse header value"},
      {base_config(), std::nullopt, std::nullopt, ""},
      {oauth, std::nullopt, std::nullopt,
       "OAuth token acquisition failed: No token endpoint configured: set token_endpoint, "
       "issuer, or authorize_endpoint"},
  };
  for (const auto& c : cases) {
    RequestOverrides overrides;
    overrides.api_token = c.override_token;
    auto header = resolve_auth_header(*make_client(c.config), overrides);
    if (!c.failure.empty()) {
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error().message, c.failure);
      continue;
    }
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(*header, c.header);
  }
}

}  // namespace
}  // namespace orvik::api
