/*
 * Runs client_credentials_token and refresh_token against the shared Python server and checks both
 * the result and the requests the server logged: path, headers, form fields and their order. The
 * fixture builds an OAuthConfig whose issuer is the server, so a grant runs discovery first unless
 * a test clears the issuer or sets token_endpoint. failure() returns the error's display text and
 * checks that no listed secret appears in it. token_request() picks the single POST among the
 * requests sent since SetUp. The cases cover Basic authentication, public clients, refresh, odd
 * answers, unreachable endpoints, configuration errors, cross-origin redirects and stop checks.
 */
#include <gtest/gtest.h>

#include "oauth_server_test.hpp"
#include "orvik/oidc/token_grants.hpp"

namespace orvik::oidc {
namespace {

using testing::RefusingPort;

// The clients registered with the test server.
constexpr const char* kConfidential = "confidential-app";
// The colon, percent sign, space and non-ASCII bytes make sure the Basic header below only matches
// when id and secret are form-encoded before base64.
constexpr const char* kConfidentialSecret = "pa:ss%41 w\xC3\xB6rd";
constexpr const char* kPublic = "public-app";
// The server answers this client without expires_in, as AnswerWithoutLifetimeGivesNone relies on.
constexpr const char* kNoExpiry = "no-expiry-app";

class TokenGrants : public testing::OAuthServerTest {
 protected:
  OAuthConfig config(std::string client_id, std::optional<std::string> secret) const {
    OAuthConfig config;
    config.client_id = std::move(client_id);
    config.client_secret = std::move(secret);
    // With the issuer set, a grant discovers the token URL first; tests override token_endpoint or
    // reset issuer to avoid that.
    config.issuer = base();
    return config;
  }

  static Expected<ClientCredentialsToken, AuthError> client_credentials(const OAuthConfig& config) {
    // Both helpers use the suite's single client_, created in SetUpTestSuite.
    return client_credentials_token(config, *client_);
  }
  static Expected<RefreshedToken, AuthError> refresh(const OAuthConfig& config,
                                                     std::string_view token) {
    return refresh_token(config, token, *client_);
  }

  // The failure's display text; fails the test when there was none, or when
  // it shows a secret of the request.
  template <class T>
  static std::string failure(const Expected<T, AuthError>& result,
                             std::vector<std::string> secrets = {kConfidentialSecret}) {
    // A success fails the test and returns an empty text, so the caller's string comparison also
    // fails.
    if (result) {
      ADD_FAILURE() << "the grant succeeded";
      return {};
    }
    std::string text = result.error().display();
    // The default list holds only the confidential secret; callers add refresh tokens or wrong
    // secrets to check that they are hidden as well.
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    return text;
  }

  // The one token request among the requests sent by the test so far.
  nlohmann::json token_request() const {
    nlohmann::json found;
    // Only POST requests count, so discovery requests are skipped; anything but exactly one fails
    // the test, and the last POST found (or null JSON when none was found) is returned.
    int count = 0;
    for (const auto& request : sent()) {
      if (request["method"] == "POST") {
        found = request;
        ++count;
      }
    }
    EXPECT_EQ(count, 1);
    return found;
  }
};

TEST_F(TokenGrants, ClientCredentialsWithSecretAndScopes) {
  OAuthConfig settings = config(kConfidential, kConfidentialSecret);
  // Scopes are joined with a single space into one scope field, as the form check below expects.
  settings.scopes = std::vector<std::string>{"read", "write"};
  auto result = client_credentials(settings);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // rfind(prefix, 0) == 0 tests that the token starts with "at-".
  EXPECT_EQ(result.value().access_token.rfind("at-", 0), 0u);
  EXPECT_EQ(result.value().expires_in, 3600u);

  // The server took the secret from HTTP Basic; the request shows how.
  auto request = token_request();
  EXPECT_EQ(request["path"], "/token");
  EXPECT_EQ(request["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(request["headers"]["accept"], "application/json");
  EXPECT_EQ(request["headers"]["authorization"],
            "Basic Y29uZmlkZW50aWFsLWFwcDpwYSUzQXNzJTI1NDElMjB3JUMzJUI2cmQ=");
  EXPECT_EQ(request["form"],
            nlohmann::json({{"grant_type", "client_credentials"}, {"scope", "read write"}}));
}

TEST_F(TokenGrants, ClientCredentialsWithoutScopesSendsNoScopeField) {
  // An absent scope list and an empty one must both leave out the scope field entirely.
  for (auto scopes : {std::optional<std::vector<std::string>>(),
                      std::optional<std::vector<std::string>>(std::vector<std::string>{})}) {
    // Each iteration takes its own mark; sent() would also include the first iteration's requests.
    std::size_t before = server().request_count();
    OAuthConfig settings = config(kConfidential, kConfidentialSecret);
    settings.scopes = scopes;
    ASSERT_TRUE((client_credentials(settings)).has_value());
    auto requests = server().requests_since(before);
    ASSERT_FALSE(requests.empty());
    // The token request is the last one logged, after discovery.
    EXPECT_EQ(requests.back()["form"], nlohmann::json({{"grant_type", "client_credentials"}}));
  }
}

TEST_F(TokenGrants, AnswerWithoutLifetimeGivesNone) {
  auto result = client_credentials(config(kNoExpiry, "plain-secret"));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_FALSE(result.value().expires_in);
}

TEST_F(TokenGrants, ClientWithoutSecretSendsItsIdInTheForm) {
  // The server allows client credentials to confidential clients only, and
  // says so in a standard error answer.
  std::string text = failure(client_credentials(config(kPublic, std::nullopt)));
  EXPECT_EQ(text.rfind("Failed fetching token: Server returned error response: invalid_client", 0),
            0u)
      << text;
  auto request = token_request();
  EXPECT_FALSE(request["headers"].contains("authorization"));
  EXPECT_EQ(request["form"],
            nlohmann::json({{"grant_type", "client_credentials"}, {"client_id", kPublic}}));
}

TEST_F(TokenGrants, WrongSecretFailsWithTheServersErrorAndNotTheSecret) {
  // Both the raw wrong secret and its percent-encoded form are checked for absence from the text.
  std::string text = failure(client_credentials(config(kConfidential, "wrong:secret")),
                             {"wrong:secret", "wrong%3Asecret"});
  EXPECT_EQ(text.rfind("Failed fetching token: Server returned error response: invalid_client", 0),
            0u)
      << text;
}

TEST_F(TokenGrants, EveryGrantRunsDiscoveryAgain) {
  OAuthConfig settings = config(kConfidential, kConfidentialSecret);
  // Two grants in a row each fetch the discovery document again; no token URL is kept between
  // grants.
  ASSERT_TRUE((client_credentials(settings)).has_value());
  ASSERT_TRUE((client_credentials(settings)).has_value());
  std::vector<std::string> paths;
  for (const auto& request : sent()) paths.push_back(request["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/.well-known/openid-configuration", "/token",
                                             "/.well-known/openid-configuration", "/token"}));
}

TEST_F(TokenGrants, TokenUrlMayComeFromTheAuthorizeEndpoint) {
  OAuthConfig settings = config(kConfidential, kConfidentialSecret);
  // With no issuer, the authorize endpoint is used as the token URL directly, so exactly one
  // request is made and no discovery.
  settings.issuer.reset();
  settings.authorize_endpoint = base() + "/token";
  ASSERT_TRUE((client_credentials(settings)).has_value());
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0]["path"], "/token");
}

TEST_F(TokenGrants, RefreshOfAPublicClient) {
  auto result = refresh(config(kPublic, std::nullopt), "rt-public");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const auto& token = result.value();
  EXPECT_EQ(token.access_token.rfind("at-", 0), 0u);
  // No refresh token in the answer gives none in the result.
  EXPECT_FALSE(token.refresh_token);  // this server keeps refresh tokens of public clients
  EXPECT_EQ(token.expires_in, 600u);

  auto request = token_request();
  EXPECT_FALSE(request["headers"].contains("authorization"));
  EXPECT_EQ(request["form"], nlohmann::json({{"grant_type", "refresh_token"},
                                             {"refresh_token", "rt-public"},
                                             {"client_id", kPublic}}));
}

TEST_F(TokenGrants, RefreshOfAConfidentialClientAuthenticatesIt) {
  // Scopes are never sent on refresh: the new token keeps the old scope.
  OAuthConfig settings = config(kConfidential, kConfidentialSecret);
  settings.scopes = std::vector<std::string>{"read"};
  auto result = refresh(settings, "rt-confidential");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const auto& token = result.value();
  ASSERT_TRUE(token.refresh_token);  // rotated by this server
  EXPECT_EQ(token.refresh_token->rfind("rt-", 0), 0u);
  EXPECT_NE(*token.refresh_token, "rt-confidential");
  EXPECT_EQ(token.expires_in, 3600u);

  auto request = token_request();
  EXPECT_EQ(request["headers"]["authorization"],
            "Basic Y29uZmlkZW50aWFsLWFwcDpwYSUzQXNzJTI1NDElMjB3JUMzJUI2cmQ=");
  EXPECT_EQ(request["form"], nlohmann::json({{"grant_type", "refresh_token"},
                                             {"refresh_token", "rt-confidential"}}));

  // Without its secret the same client is refused; the refresh token is not.
  auto refused = refresh(config(kConfidential, std::nullopt), "rt-confidential");
  ASSERT_FALSE(refused);
  // invalid_grant stays false when the client, not the refresh token, is refused.
  EXPECT_FALSE(refused.error().invalid_grant);
  std::string text = failure(refused, {"rt-confidential"});
  EXPECT_EQ(text.rfind("Failed fetching token: Server returned error response: invalid_client", 0),
            0u)
      << text;
}

TEST_F(TokenGrants, UnknownRefreshTokenIsRefusedWithoutShowingIt) {
  auto refused = refresh(config(kPublic, std::nullopt), "rt-unknown-7f3a");
  ASSERT_FALSE(refused);
  // An unknown refresh token sets invalid_grant, and the text names only the error code.
  EXPECT_TRUE(refused.error().invalid_grant);
  EXPECT_EQ(failure(refused, {"rt-unknown-7f3a"}),
            "Failed fetching token: Server returned error response: invalid_grant");
}

TEST_F(TokenGrants, AnswersThatAreNoTokenAnswers) {
  struct Case {
    std::string path;
    std::string text;
  };
  // Each /faults path returns one malformed answer from the server; /nowhere is an unknown path
  // that gets an HTML error page.
  const Case cases[] = {
      {"/faults/token-201", "Failed fetching token: Failed to parse server response"},
      {"/faults/token-without-access-token",
       "Failed fetching token: Failed to parse server response"},
      {"/faults/token-bad-error", "Failed fetching token: Failed to parse server response"},
      {"/faults/token-empty",
       "Failed fetching token: Other error: Server returned empty response body"},
      {"/faults/token-plain-text",
       "Failed fetching token: Other error: Unexpected response Content-Type: \"text/plain\", "
       "should be application/json"},
      {"/nowhere",
       "Failed fetching token: Other error: Unexpected response Content-Type: \"text/html; "
       "charset=utf-8\", should be application/json"},
  };
  for (const Case& c : cases) {
    OAuthConfig settings = config(kConfidential, kConfidentialSecret);
    // An explicit token_endpoint is used without discovery, although the issuer is still set.
    settings.token_endpoint = base() + c.path;
    EXPECT_EQ(failure(client_credentials(settings)), c.text) << c.path;
    // A refresh against the same endpoint fails with the same text and must not show the refresh
    // token.
    EXPECT_EQ(
        failure(refresh(settings, "rt-confidential"), {kConfidentialSecret, "rt-confidential"}),
        c.text)
        << c.path;
  }
}

TEST_F(TokenGrants, UnreachableTokenEndpoint) {
  RefusingPort refusing;
  OAuthConfig settings = config(kConfidential, kConfidentialSecret);
  // The port is bound but never listens, so the connection is refused and no HTTP answer arrives,
  // which reads as "Request failed".
  settings.token_endpoint = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/token";
  EXPECT_EQ(failure(client_credentials(settings)), "Failed fetching token: Request failed");
}

TEST_F(TokenGrants, FailuresBeforeTheTokenRequestPassThrough) {
  OAuthConfig settings = config(kConfidential, kConfidentialSecret);
  // With no token_endpoint, issuer or authorize_endpoint there is nowhere to send the grant.
  settings.issuer.reset();
  EXPECT_EQ(failure(client_credentials(settings)),
            "No token endpoint configured: set token_endpoint, issuer, or authorize_endpoint");

  // This issuer serves a discovery document without a usable token_endpoint, and the failure text
  // is passed on with a discovery prefix.
  settings.issuer = base() + "/faults/numeric";
  EXPECT_EQ(failure(refresh(settings, "rt-confidential")),
            "OIDC discovery failed: OIDC discovery document missing 'token_endpoint' field");

  // An empty string, a bare path and a host without a scheme all count as relative; port 99999 is
  // out of range.
  const std::pair<std::string, std::string> invalid_urls[] = {
      {"", "relative URL without a base"},
      {"/token", "relative URL without a base"},
      {"token.example", "relative URL without a base"},
      {"http://host:99999/token", "invalid port number"},
  };
  for (const auto& [url, fault] : invalid_urls) {
    // token_endpoint takes precedence over the failing issuer set above, so each case fails on URL
    // parsing alone.
    settings.token_endpoint = url;
    EXPECT_EQ(failure(client_credentials(settings)), "Token endpoint URL is invalid: " + fault);
  }
  // None of them sent a token request.
  for (const auto& request : sent()) EXPECT_NE(request["method"], "POST");
}

// A grant or a discovery redirected to another origin fails there and then:
// the grant's secret or refresh token is not sent again to it, nor is a
// document or token of it taken. The other origin is this server named
// "localhost", so every request that reached it is among those it recorded.
TEST_F(TokenGrants, RequestsFollowRedirectsWithinTheirOriginOnly) {
  // The port is whatever follows the last colon of the base URL.
  const std::string port = base().substr(base().rfind(':') + 1);
  // "localhost" reaches the same server under another origin, so any request that followed the
  // redirect would be logged with that Host header.
  const std::string other = "http://localhost:" + port;
  // The expected wording when a redirect leaves the origin: the URL that redirected, both origins,
  // and that nothing was sent to the other.
  const auto refused = [&](const std::string& url) {
    return "error following redirect for url (" + url + "): redirected from " + base() +
           " to another origin, " + other +
           "; this request follows redirects within its origin only, and nothing was sent to "
           "the other";
  };
  struct Case {
    std::optional<std::string> issuer, token_endpoint;
    bool refresh;
    std::string failure;  // empty: the grant succeeds
  };
  const Case cases[] = {
      {std::nullopt, base() + "/redirect/307/other/token", false,
       "Failed fetching token: Other error: " + refused(base() + "/redirect/307/other/token")},
      {std::nullopt, base() + "/redirect/308/other/token", true,
       "Failed fetching token: Other error: " + refused(base() + "/redirect/308/other/token")},
      {std::nullopt, base() + "/redirect/302/other/token", false,
       "Failed fetching token: Other error: " + refused(base() + "/redirect/302/other/token")},
      {base() + "/redirect/307/other", std::nullopt, true,
       "OIDC discovery failed: failed to reach OIDC issuer at " + base() +
           "/redirect/307/other/.well-known/openid-configuration: " +
           refused(base() + "/redirect/307/other/.well-known/openid-configuration")},
      {std::nullopt, base() + "/redirect/307/same/token", true, ""},
      {std::nullopt, base() + "/redirect/308/same/token", false, ""},
      {base() + "/redirect/301/same", std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    OAuthConfig settings = config(kConfidential, kConfidentialSecret);
    settings.issuer = c.issuer;
    settings.token_endpoint = c.token_endpoint;
    // A mark per case, so each case checks only its own requests.
    const std::size_t before = server().request_count();
    std::string outcome;
    if (c.refresh) {
      const auto refreshed = refresh(settings, "rt-confidential");
      outcome = refreshed ? "" : failure(refreshed, {kConfidentialSecret, "rt-confidential"});
    } else {
      const auto granted = client_credentials(settings);
      outcome = granted ? "" : failure(granted);
    }
    EXPECT_EQ(outcome, c.failure);
    const auto requests = server().requests_since(before);
    for (const auto& request : requests)
      EXPECT_NE(request["headers"]["host"], "localhost:" + port) << request.dump();
    if (!c.failure.empty()) {
      // A refused redirect leaves only the first request logged: the token request, or the
      // discovery request in the issuer case.
      EXPECT_EQ(requests.size(), 1u) << c.failure;
    }
  }
}

TEST_F(TokenGrants, AGrantItsCallStoppedIsInterruptedAndSendsNothing) {
  // Stopped at discovery, and at the token request itself.
  OAuthConfig discovered = config(kPublic, std::nullopt);
  OAuthConfig direct = discovered;
  direct.issuer.reset();
  direct.token_endpoint = base() + "/token";
  // A StopCheck built from an empty function and then stopped counts as stopped before any request
  // starts.
  const http::StopCheck stopped(std::function<bool()>{});
  stopped.stop();
  // discovered would stop at discovery, while direct would stop at the token request itself.
  for (const OAuthConfig& settings : {discovered, direct}) {
    const auto granted = client_credentials_token(settings, *client_, stopped);
    const auto refreshed = refresh_token(settings, "rt-public", *client_, stopped);
    ASSERT_FALSE(granted.has_value());
    ASSERT_FALSE(refreshed.has_value());
    for (const AuthError& error : {granted.error(), refreshed.error()}) {
      EXPECT_TRUE(error.interrupted()) << error.display();
      EXPECT_EQ(error.display(), "request interrupted");
    }
  }
  // Stopping before each step means the server logged nothing in this test.
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace orvik::oidc
