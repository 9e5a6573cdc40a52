/*
 * Tests the store's token grants against the shared OAuth test server: refreshing an access token,
 * and the client-credentials grant. Each test builds an OidcConfig naming one of the server's
 * clients. It calls the grant with a fresh HTTP transport and, where an expiry is checked, a fixed
 * start instant. It then checks the returned record, the form and headers the server logged for
 * the request, or the error's kind and text.
 */
#include <gtest/gtest.h>

#include <string>

#include "oauth_test_server.hpp"
#include "orvik/vedovoda/grants.hpp"
#include "test_support.hpp"

namespace orvik::vedovoda {
namespace {

using api::testing::transport;
using oidc::testing::OAuthTestServer;

// A fixed instant, so each expiry is an exact string: an answer with a 600 s lifetime gives
// 12:10:00, and the one-hour default gives 13:00:00.
UtcInstant start() {
  return *parse_rfc3339("2030-06-01T12:00:00Z");
}

// The returned record keeps the refresh token that was sent, and expires ten minutes after start.
TEST(StoreGrants, RefreshKeepsTheSentRefreshTokenWhenTheAnswerHasNone) {
  OidcConfig oidc{OAuthTestServer::shared().base_url(), "public-app", std::nullopt, std::nullopt};
  auto refreshed = refresh_access_token(oidc, "rt-public", *transport(), start());
  ASSERT_TRUE(refreshed) << refreshed.error().display();
  EXPECT_EQ(refreshed->access_token.rfind("at-", 0), 0u);
  EXPECT_EQ(refreshed->refresh_token, "rt-public");
  EXPECT_EQ(refreshed->expires_at, "2030-06-01T12:10:00+00:00");
}

TEST(StoreGrants, RefreshAuthenticatesTheClientByItsSecretOrNamesItInTheForm) {
  // The server requires confidential-app to authenticate on the refresh
  // grant and takes public-app by its id alone.
  struct Case {
    OidcConfig oidc;
    std::string refresh_token;
    bool basic;
  };
  const std::string issuer = OAuthTestServer::shared().base_url();
  const Case cases[] = {
      {{issuer, "confidential-app", std::nullopt, api::testing::kConfidentialSecret},
       "rt-confidential",
       true},
      {{issuer, "public-app", std::nullopt, std::nullopt}, "rt-public", false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.oidc.client_id);
    // The server's request count before the grant, so requests_since returns only this case's
    // requests, and the last of them must be the token call.
    const std::size_t before = OAuthTestServer::shared().request_count();
    auto refreshed = refresh_access_token(each.oidc, each.refresh_token, *transport(), start());
    ASSERT_TRUE(refreshed) << refreshed.error().display();
    EXPECT_EQ(refreshed->access_token.rfind("at-", 0), 0u);

    auto sent = OAuthTestServer::shared().requests_since(before);
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent.back()["path"], "/token");
    const auto& form = sent.back()["form"];
    const auto& headers = sent.back()["headers"];
    EXPECT_EQ(form["grant_type"], "refresh_token");
    // Neither client puts a secret or a scope in the form, however it authenticates.
    EXPECT_FALSE(form.contains("client_secret"));
    EXPECT_FALSE(form.contains("scope"));
    // A confidential client goes in a Basic authorization header and leaves its id out of the
    // form; a public one is named by client_id alone.
    if (each.basic) {
      EXPECT_EQ(headers["authorization"].get<std::string>().rfind("Basic ", 0), 0u);
      EXPECT_FALSE(form.contains("client_id"));
    } else {
      EXPECT_FALSE(headers.contains("authorization"));
      EXPECT_EQ(form["client_id"], "public-app");
    }
  }
}

TEST(StoreGrants, ClientCredentialsGiveARecordWithoutRefreshToken) {
  OidcConfig oidc{OAuthTestServer::shared().base_url(), "no-expiry-app", std::nullopt,
                  std::nullopt};
  // A client-credentials record carries no refresh token, whatever the answer's lifetime.
  auto granted = client_credentials_token(oidc, "plain-secret", *transport(), start());
  ASSERT_TRUE(granted) << granted.error().display();
  EXPECT_EQ(granted->refresh_token, std::nullopt);
  // No lifetime in the answer: an hour.
  EXPECT_EQ(granted->expires_at, "2030-06-01T13:00:00+00:00");
}

TEST(StoreGrants, FailuresAreAuthErrorsWithTheirOwnMessages) {
  OidcConfig oidc{OAuthTestServer::shared().base_url(), "confidential-app", std::nullopt,
                  std::nullopt};
  // No start instant is passed here: only the failure is checked.
  auto refreshed = refresh_access_token(oidc, "rt-unknown-token", *transport());
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().is<ConfigError::Auth>());
  EXPECT_EQ(refreshed.error().message_text(), "token refresh failed");
  // The displayed error must not echo the refresh token that was sent; the same holds below for
  // the wrong secret.
  EXPECT_EQ(refreshed.error().display().find("rt-unknown-token"), std::string::npos);

  auto granted = client_credentials_token(oidc, "not-the-secret", *transport());
  ASSERT_FALSE(granted);
  EXPECT_TRUE(granted.error().is<ConfigError::Auth>());
  EXPECT_EQ(granted.error().message_text(), "client credentials token exchange failed");
  EXPECT_EQ(granted.error().display().find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace orvik::vedovoda
