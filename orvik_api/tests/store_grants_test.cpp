#include <gtest/gtest.h>

#include <string>

#include "oauth_test_server.hpp"
#include "orvik/vedovoda/grants.hpp"
#include "test_support.hpp"

namespace orvik::vedovoda {
namespace {

using oidc::testing::OAuthTestServer;
using api::testing::transport;

UtcInstant start() {
  return *parse_rfc3339("2030-06-01T12:00:00Z");
}

TEST(StoreGrants, RefreshKeepsTheSentRefreshTokenWhenTheAnswerHasNone) {
  OidcConfig oidc{OAuthTestServer::shared().base_url(), "public-app", std::nullopt, std::nullopt};
  auto refreshed = refresh_access_token(oidc, "rt-public", *transport(), start());
  ASSERT_TRUE(refreshed) << refreshed.error().display();
  EXPECT_EQ(refreshed->access_token.rfind("at-", 0), 0u);
  EXPECT_EQ(refreshed->refresh_token, "rt-public");
  EXPECT_EQ(refreshed->expires_at, "2030-06-01T12:10:00+00:00");
}

TEST(StoreGrants, ClientCredentialsGiveARecordWithoutRefreshToken) {
  OidcConfig oidc{OAuthTestServer::shared().base_url(), "no-expiry-app", std::nullopt,
                  std::nullopt};
  auto granted = client_credentials_token(oidc, "plain-secret", *transport(), start());
  ASSERT_TRUE(granted) << granted.error().display();
  EXPECT_EQ(granted->refresh_token, std::nullopt);
  // No lifetime in the answer: an hour.
  EXPECT_EQ(granted->expires_at, "2030-06-01T13:00:00+00:00");
}

TEST(StoreGrants, FailuresAreAuthErrorsWithTheirOwnMessages) {
  OidcConfig oidc{OAuthTestServer::shared().base_url(), "confidential-app", std::nullopt,
                  std::nullopt};
  auto refreshed = refresh_access_token(oidc, "rt-unknown-token", *transport());
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().is<ConfigError::Auth>());
  EXPECT_EQ(refreshed.error().message_text(), "token refresh failed");
  EXPECT_EQ(refreshed.error().display().find("rt-unknown-token"), std::string::npos);

  auto granted = client_credentials_token(oidc, "not-the-secret", *transport());
  ASSERT_FALSE(granted);
  EXPECT_TRUE(granted.error().is<ConfigError::Auth>());
  EXPECT_EQ(granted.error().message_text(), "client credentials token exchange failed");
  EXPECT_EQ(granted.error().display().find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace orvik::vedovoda
