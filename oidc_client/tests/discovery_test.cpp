#include <gtest/gtest.h>

#include "oauth_server_test.hpp"
#include "orvik/oidc/token_endpoint.hpp"

namespace orvik::oidc {
namespace {

using testing::RefusingPort;

class TokenEndpointResolution : public testing::OAuthServerTest {
 protected:
  // The token URL, or the failure's display text after "error: ".
  static std::string resolve(const OAuthConfig& config) {
    auto result = resolve_token_endpoint(config, *client_);
    if (!result) return "error: " + result.error().display();
    return result.value();
  }

  static OAuthConfig config_with(std::optional<std::string> token_endpoint,
                                 std::optional<std::string> issuer,
                                 std::optional<std::string> authorize_endpoint) {
    OAuthConfig config;
    config.client_id = "confidential-app";
    config.token_endpoint = std::move(token_endpoint);
    config.issuer = std::move(issuer);
    config.authorize_endpoint = std::move(authorize_endpoint);
    return config;
  }
};

TEST_F(TokenEndpointResolution, ConfiguredEndpointsAreTakenAsGivenWithoutARequest) {
  struct Case {
    OAuthConfig config;
    std::string expected;
  };
  const Case cases[] = {
      // The token endpoint wins over an issuer, and its form is not checked.
      {config_with("https://idp.test/token", base(), std::nullopt), "https://idp.test/token"},
      {config_with("not a url", std::nullopt, "https://idp.test/auth"), "not a url"},
      {config_with(std::nullopt, std::nullopt, "https://idp.test/authorize"),
       "https://idp.test/authorize"},
      {config_with(std::nullopt, std::nullopt, std::nullopt),
       "error: No token endpoint configured: set token_endpoint, issuer, or authorize_endpoint"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.config), c.expected);
  EXPECT_TRUE(sent().empty());
}

TEST_F(TokenEndpointResolution, DiscoveryFindsTheTokenEndpointOfTheIssuer) {
  // An issuer wins over an authorize endpoint; trailing slashes collapse into
  // the one before ".well-known", also when blanks the parser strips follow;
  // the issuer's query stays after the path and its fragment is not sent.
  const std::string discovery = "/.well-known/openid-configuration";
  const std::pair<std::string, std::string> cases[] = {
      {base(), discovery},
      {base() + "/", discovery},
      {base() + "///", discovery},
      {"\t" + base() + "/ \n", discovery},
      {base() + "/?realm=a%20b#top", discovery + "?realm=a%20b"},
      {base() + "#top", discovery},
  };
  for (const auto& [issuer, path] : cases) {
    std::size_t before = server().request_count();
    EXPECT_EQ(resolve(config_with(std::nullopt, issuer, "https://idp.test/authorize")),
              base() + "/token");
    auto requests = server().requests_since(before);
    ASSERT_EQ(requests.size(), 1u) << issuer;
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], path);
  }
}

TEST_F(TokenEndpointResolution, DiscoveryReadsTheBodyWhateverTheStatus) {
  EXPECT_EQ(resolve(config_with(std::nullopt, base() + "/faults/not-found", std::nullopt)),
            base() + "/token");
}

TEST_F(TokenEndpointResolution, DiscoveryFailures) {
  const std::string missing =
      "error: OIDC discovery failed: OIDC discovery document missing 'token_endpoint' field";
  for (std::string issuer : {"/faults/numeric", "/faults/array", "/faults/missing"}) {
    EXPECT_EQ(resolve(config_with(std::nullopt, base() + issuer, std::nullopt)), missing) << issuer;
  }

  // The server's 404 page is not JSON.
  std::string html = resolve(config_with(std::nullopt, base() + "/nowhere/", std::nullopt));
  EXPECT_EQ(html.rfind("error: OIDC discovery failed: invalid OIDC discovery response from " +
                           base() + "/nowhere/.well-known/openid-configuration: ",
                       0),
            0u)
      << html;

  RefusingPort refusing;
  std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port());
  std::string unreachable = resolve(config_with(std::nullopt, closed, std::nullopt));
  EXPECT_EQ(unreachable.rfind("error: OIDC discovery failed: failed to reach OIDC issuer at " +
                                  closed + "/.well-known/openid-configuration: ",
                              0),
            0u)
      << unreachable;

  // An issuer that cannot be parsed is not reached either: nothing is put
  // after it (after "http://" the path would read as a host).
  std::string unparsable = resolve(config_with(std::nullopt, "http://[::1", std::nullopt));
  EXPECT_EQ(unparsable.rfind("error: OIDC discovery failed: failed to reach OIDC issuer at "
                             "http://[::1: ",
                             0),
            0u)
      << unparsable;
}

TEST_F(TokenEndpointResolution, FailureTextsMaskThePasswordOfTheIssuer) {
  RefusingPort refusing;
  const std::string hosts[] = {
      "127.0.0.1:" + std::to_string(refusing.port()),             // not reached
      base().substr(std::string("http://").size()) + "/nowhere",  // answers with HTML
  };
  for (const std::string& host : hosts) {
    std::string text =
        resolve(config_with(std::nullopt, "http://alice:hunter2@" + host, std::nullopt));
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("http://alice:***@" + host + "/.well-known/openid-configuration"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace orvik::oidc
