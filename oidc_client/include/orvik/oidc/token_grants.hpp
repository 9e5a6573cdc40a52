#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvik/expected.hpp"
#include "orvik/http/client.hpp"
#include "orvik/oidc/auth_error.hpp"
#include "orvik/oidc/oauth_config.hpp"

namespace orvik::oidc {

struct ClientCredentialsToken {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;  // whole seconds, when the answer gives them
};

struct RefreshedToken {
  std::string access_token;
  std::optional<std::string> refresh_token;  // absent when the answer has none
  std::optional<std::uint64_t> expires_in;   // whole seconds, when the answer gives them
};

// The grants resolve the token URL (resolve_token_endpoint), then POST a
// form to it with "Accept: application/json". A client with a secret
// authenticates by HTTP Basic over its form-encoded id and secret, one
// without by a "client_id" field. A token is taken only from a 200 answer.
// Both run on the calling thread; no failure text holds a token or secret.
// Their requests ask `should_stop` while they wait: when it says stop, the
// grant fails with Interrupted.

// RFC 6749 section 4.4, with the configured scopes joined by blanks.
Expected<ClientCredentialsToken, AuthError> client_credentials_token(
    const OAuthConfig& config, const http::Client& client, const http::StopCheck& should_stop = {});

// RFC 6749 section 6; sends no scope, so the refreshed token keeps the
// scope of the grant it came from.
Expected<RefreshedToken, AuthError> refresh_token(const OAuthConfig& config,
                                                  std::string_view refresh_token,
                                                  const http::Client& client,
                                                  const http::StopCheck& should_stop = {});

}  // namespace orvik::oidc
