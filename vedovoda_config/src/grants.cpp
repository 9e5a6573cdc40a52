/*
 * Runs the refresh-token and client-credentials grants through oidc and turns each answer into
 * Credentials, with the expiry derived from the answer's expires_in and the caller's now. A failed
 * grant becomes an auth ConfigError carrying the grant's own error.
 */
#include <orvik/oidc/token_grants.hpp>
#include <orvik/vedovoda/grants.hpp>
#include <orvik/vedovoda/refresh.hpp>

#include <string>
#include <utility>
#include <variant>

namespace orvik::vedovoda {

// Passes the configured client secret so the refresh request authenticates the client as well.
Expected<Credentials, ConfigError> refresh_access_token(const OidcConfig& oidc,
                                                        std::string_view refresh_token,
                                                        const http::Client& client, UtcInstant now,
                                                        const http::StopCheck& should_stop) {
  // A confidential client authenticates on refresh too (RFC 6749 section 6):
  // a server that requires it would refuse the grant, and the fallback to
  // client credentials would swap the user's identity for the client's.
  auto answer = oidc::refresh_token(to_oauth_config(oidc, oidc.client_secret), refresh_token,
                                    client, should_stop);
  if (!answer)
    return Unexpected(ConfigError::auth("token refresh failed", std::move(answer.error())));
  auto& token = answer.value();
  Credentials credentials;
  credentials.access_token = std::move(token.access_token);
  // A server that returns no new refresh token leaves the one just used in place, so later
  // refreshes keep working.
  credentials.refresh_token =
      token.refresh_token ? std::move(*token.refresh_token) : std::string(refresh_token);
  credentials.expires_at = expires_at_from(token.expires_in, now);
  return credentials;
}

// Uses the secret given by the caller rather than oidc.client_secret, and sets no refresh token,
// so the result holds only the access token and its expiry.
Expected<Credentials, ConfigError> client_credentials_token(const OidcConfig& oidc,
                                                            std::string_view client_secret,
                                                            const http::Client& client,
                                                            UtcInstant now,
                                                            const http::StopCheck& should_stop) {
  auto answer = oidc::client_credentials_token(to_oauth_config(oidc, std::string(client_secret)),
                                               client, should_stop);
  if (!answer)
    return Unexpected(
        ConfigError::auth("client credentials token exchange failed", std::move(answer.error())));
  auto& token = answer.value();
  Credentials credentials;
  credentials.access_token = std::move(token.access_token);
  credentials.expires_at = expires_at_from(token.expires_in, now);
  return credentials;
}

}  // namespace orvik::vedovoda
